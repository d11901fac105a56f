#include "app/setup.hpp"

namespace app {

void setup_surface(SetupContext&) {}

}  // namespace app
