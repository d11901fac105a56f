#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/displays.hpp"
#include "platform/rect.hpp"
#include "util/result.hpp"

namespace platform {

// The system's desktop wallpaper object: per display an image path, and for the desktop a
// position (0 center, 1 tile, 2 stretch, 3 fit, 4 fill, 5 span) and a background colour
// (0x00BBGGRR). Owned by one thread at a time. Errors carry the system's text.
class DesktopWallpaper {
public:
    virtual ~DesktopWallpaper() = default;
    virtual util::Result<std::uint32_t> monitor_count() = 0;
    // A display's id by index; none when the id isn't text.
    virtual util::Result<std::optional<std::string>> monitor_id(std::uint32_t index) = 0;
    // Fails, or answers an empty rectangle, for a display that isn't attached.
    virtual util::Result<Rect> monitor_rect(const std::string& id) = 0;
    // The image shown on a display; empty for none.
    virtual util::Result<std::string> wallpaper(const std::string& id) = 0;
    virtual util::Result<std::int32_t> position() = 0;
    virtual util::Result<std::uint32_t> background() = 0;
    // On one display, or on every display when `id` is none.
    virtual util::Result<void> set_wallpaper(const std::optional<std::string>& id, const std::string& path) = 0;
    virtual util::Result<void> set_position(std::int32_t position) = 0;
    virtual util::Result<void> set_background(std::uint32_t colour) = 0;
    // The desktop without any image (the system parameter's empty wallpaper).
    virtual util::Result<void> clear_wallpaper() = 0;
    // The rectangle around every display, in virtual-screen device pixels.
    virtual Rect virtual_screen() = 0;
};

// Creates the object; an error when the system can't.
using MakeDesktopWallpaper = std::function<util::Result<std::unique_ptr<DesktopWallpaper>>()>;

// The connected monitors, each with its id chosen.
using ListMonitors = std::function<std::vector<Monitor>()>;

// The stand-in keeps each display's image, the position and the colour in "wallpaper.json" in
// `folder` (none: nothing is kept and every change fails), over the monitors `monitors` lists.
MakeDesktopWallpaper make_desktop_wallpaper(const std::optional<std::filesystem::path>& folder,
                                            const ListMonitors& monitors);

}  // namespace platform
