#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wallpaper/packs.hpp"

namespace app {

// The pack table compiled into the program, in its stored order.
std::vector<wallpaper::PackImage> embedded_packs();

}  // namespace app
