#include "app/setup.hpp"

namespace app {

util::Result<void> setup_feeds(SetupContext&) { return {}; }

}  // namespace app
