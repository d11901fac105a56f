#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/rect.hpp"

namespace shell {
class App;
}
namespace platform {
class Displays;
}

namespace desk {

// True while edit mode is on.
inline std::atomic<bool> EDITING{false};

// One connected monitor.
struct Display {
    std::string id;          // the monitor's device interface path; what the `display` setting stores
    platform::Rect monitor;  // virtual-screen device pixels
    platform::Rect work;     // without the taskbar
    bool primary = false;
    bool operator==(const Display&) const = default;
};

// The connected monitors in enumeration order.
std::vector<Display> displays(const platform::Displays& facility);

// Turns edit mode on or off and answers whether it is on afterwards; emits `editing`
// only when the mode changed. Main thread.
bool set_edit_mode(shell::App& app, bool on);

}  // namespace desk
