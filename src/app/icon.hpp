#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace app {

// What a window icon needs: 4 bytes a pixel (red, green, blue, alpha), rows top first.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The resource id of the executable's icon group.
inline constexpr int icon_resource_id = 32512;

// The large-icon size a system reports; on this machine there is no such metric.
inline constexpr int standin_large_icon_size = 32;

// The executable's icon group as compiled in: an .ico file whose images are PNG.
std::span<const std::uint8_t> embedded_icon();

// The notification icon as compiled in: a PNG of 128 x 128 px.
std::span<const std::uint8_t> embedded_toast_icon();

// The image of exactly `size` px square in an .ico file, as its stored bytes.
util::Result<std::span<const std::uint8_t>> icon_image(std::span<const std::uint8_t> ico, int size);

// A PNG of at most 256 x 256 px, decoded to straight-alpha RGBA.
util::Result<Icon> decode_png(std::span<const std::uint8_t> png);

// The icon windows get when they set none, at the system's large-icon size (below 1 counts
// as 32), made from the compiled-in icon group; none when anything about it fails.
std::optional<Icon> default_window_icon(int large_icon_size);

}  // namespace app
