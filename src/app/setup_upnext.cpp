#include "app/setup.hpp"

namespace app {

util::Result<void> setup_upnext(SetupContext&) { return {}; }

}  // namespace app
