#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/displays.hpp"
#include "platform/rect.hpp"
#include "util/json.hpp"

namespace shell {
class App;
}

namespace desk {

// True while edit mode is on.
inline std::atomic<bool> EDITING{false};

// One connected monitor: its id (the device interface path the `display` setting stores),
// its monitor and work rectangles in virtual-screen device pixels, and the primary flag.
using Display = platform::Monitor;

// The connected monitors in enumeration order.
std::vector<Display> displays(const platform::Displays& facility);

// Turns edit mode on or off and answers whether it is on afterwards; emits `editing`
// only when the mode changed. Main thread.
inline constexpr std::string_view editing_event = "editing";
bool set_edit_mode(shell::App& app, bool on);

// One display as the settings page lists it.
struct DisplayInfo {
    std::string id;
    std::optional<std::string> name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;
    std::string position;  // "primary", "left", "right", "above" or "below"
    bool connected = true;
    bool operator==(const DisplayInfo&) const = default;
};

util::json::Value to_json(const std::vector<DisplayInfo>& list);

// Stable: primary first, then by left edge, then by top edge.
void display_order(std::vector<Display>& displays);

// Where `rect` lies relative to the primary display's rectangle: "primary" when they are
// equal, else "left", "right", "above" or "below" by the larger offset of the centres.
std::string position_of(const platform::Rect& rect, const platform::Rect& primary);

// The answer of get_displays from the monitors, the name table and the saved `display`
// setting; a name table that couldn't be read is one line on standard error.
std::vector<DisplayInfo> display_list(std::vector<Display> displays, const platform::NameTable& names,
                                      const std::optional<std::string>& saved);

// A display's two rectangles.
struct Rects {
    platform::Rect monitor;
    platform::Rect work;
    bool operator==(const Rects&) const = default;
};

// The chosen display's rectangles: the first display whose id equals `chosen` byte for byte;
// without one, the display that holds the point (0, 0), else the primary; none when the list
// offers neither.
std::optional<Rects> display_rects(const std::vector<Display>& displays, const std::optional<std::string>& chosen);

// Where the layer goes on a display: its work area, one pixel shorter when the work area is
// the whole monitor, so the layer never exactly covers it.
platform::Rect target(const Rects& rects);

}  // namespace desk
