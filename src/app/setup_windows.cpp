#include "app/setup.hpp"

namespace app {

util::Result<void> setup_windows(SetupContext&) { return {}; }

}  // namespace app
