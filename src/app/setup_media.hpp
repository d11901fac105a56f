#pragma once

#include "app/setup.hpp"

namespace app {

// Now playing and volume: their states and their threads.
util::Result<void> setup_media(SetupContext& context);

}  // namespace app
