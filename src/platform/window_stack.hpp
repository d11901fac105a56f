#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/rect.hpp"
#include "util/result.hpp"

namespace platform {

// A point in device pixels.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// A top-level window; 0 is none.
using WindowHandle = std::uint64_t;
inline constexpr WindowHandle no_window = 0;

// Extended style bits the desktop rules look at.
inline constexpr std::uint32_t ex_transparent = 0x20;
inline constexpr std::uint32_t ex_toolwindow = 0x80;
inline constexpr std::uint32_t ex_layered = 0x80000;
inline constexpr std::uint32_t ex_noactivate = 0x08000000;

// What can be read of a window; a window that is gone reads as all empty.
struct WindowFacts {
    std::string class_name;  // at most 63 UTF-16 units, invalid units replaced
    std::string title;       // likewise
    std::uint32_t ex_style = 0;
    bool visible = false;
    bool minimised = false;
    bool cloaked = false;  // false when the query fails
    bool operator==(const WindowFacts&) const = default;
};

// The desktop's top-level windows in z-order, and the system's view of what is in front.
class WindowStack {
public:
    virtual ~WindowStack() = default;
    virtual WindowHandle shell_window() const = 0;
    virtual WindowHandle top_window() const = 0;
    // The window below (next) or above (previous) `window`; none at either end.
    virtual WindowHandle next(WindowHandle window) const = 0;
    virtual WindowHandle previous(WindowHandle window) const = 0;
    virtual WindowFacts read(WindowHandle window) const = 0;
    virtual bool maximised(WindowHandle window) const = 0;
    virtual std::optional<Rect> rect(WindowHandle window) const = 0;
    virtual WindowHandle foreground() const = 0;
    // The user notification state (2 busy, 3 full-screen 3-D, 4 presentation, ...); none
    // when the query fails.
    virtual std::optional<int> notification_state() const = 0;
    // Puts `window` directly below `after`, or at the top when `after` is none, without
    // moving, sizing or activating it.
    virtual util::Result<void> insert_after(WindowHandle window, WindowHandle after) = 0;
    // Moves and sizes `window` without touching its z-order or activating it, showing it
    // when `show`. Failures are the caller's to ignore: the next tick tries again.
    virtual void set_position(WindowHandle window, const Rect& rect, bool show) = 0;
    // Shows `window` without activating it, or hides it.
    virtual void set_visible(WindowHandle window, bool visible) = 0;
    // Replaces the extended style and refreshes the frame; failures are ignored.
    virtual void set_ex_style(WindowHandle window, std::uint32_t ex_style) = 0;
    // The top-level window under a point of the virtual screen; none when there is none.
    virtual WindowHandle window_at(std::int32_t x, std::int32_t y) const = 0;
    // Where the client area's top-left corner lies on the virtual screen.
    virtual std::optional<Point> client_origin(WindowHandle window) const = 0;
    // Calls `changed` with the new foreground window whenever another program's window comes to the
    // front; the call may come from any thread. Answers false when changes can't be watched.
    virtual bool watch_foreground(std::function<void(WindowHandle)> changed) = 0;
};

// The pointer as the system reports it.
class Pointer {
public:
    virtual ~Pointer() = default;
    // On the virtual screen; none when it can't be read.
    virtual std::optional<Point> position() const = 0;
    // The primary button (the right one when the buttons are swapped) is held.
    virtual bool primary_down() const = 0;
};

// The desktop's facilities, and the program's own layer window among the windows.
struct Desktop {
    std::shared_ptr<WindowStack> windows;
    std::shared_ptr<Pointer> pointer;
};

// The stand-in simulates the desktop described by "desktop.json" in `folder` (re-read when it
// changes) and reports what the program did in "desktop-state.json" beside it; `layer` is the
// program's layer window, which it places at the top of the windows.
Desktop make_desktop(const std::optional<std::filesystem::path>& folder, WindowHandle layer);

}  // namespace platform
