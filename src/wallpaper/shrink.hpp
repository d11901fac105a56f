#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace wallpaper {

// The most a decoded picture may take in memory.
inline constexpr std::uint64_t decode_memory_limit = 512ull * 1024 * 1024;

// A smaller copy of a JPEG, PNG, WebP or BMP picture that fits a limit x limit square, turned
// upright by its recorded orientation: a PNG when it has transparent pixels, else a JPEG at
// quality 90. None when the upright picture fits already; the error text names the failing step.
// No state: any thread.
util::Result<std::optional<std::vector<std::uint8_t>>> shrink(std::span<const std::uint8_t> bytes, std::uint32_t limit);

}  // namespace wallpaper
