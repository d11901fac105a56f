#include "app/setup.hpp"

namespace app {

util::Result<void> setup_settings(SetupContext&) { return {}; }

}  // namespace app
