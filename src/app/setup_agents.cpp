#include "app/setup.hpp"

namespace app {

void setup_agents(SetupContext&) {}

}  // namespace app
