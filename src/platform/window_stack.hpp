#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/rect.hpp"
#include "util/result.hpp"

namespace platform {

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
};

}  // namespace platform
