/*
 * Puts the layer on its display's work area and, in the window order, between the shell window and
 * every application window. Window::read snapshots a window's facts, and is_app rejects hidden,
 * minimised, cloaked, shell-class, tool or no-activate windows and one overlay by title.
 * keep_below_apps uses is_app while walking the order between the layer and the shell window.
 * follow limits how often a layer that won't stay put is moved back, place sets the position with
 * one retry, and target picks the rectangle.
 */
#include "desk.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "desk/shared.hpp"
#include "util/diag.hpp"

// Where the layer goes: on its display's work area, and in the window order just below the
// applications.
namespace desk {
namespace {

constexpr std::string_view system_overlay_title = "Doderad iviviv";
// Four classes, one more than is_taskbar_or_desktop accepts, so a Shell_SecondaryTrayWnd window is
// never an application yet doesn't count as taskbar or desktop in foreground handling.
constexpr std::array<std::string_view, 4> shell_classes{"Shell_SecondaryTrayWnd", "Shell_TrayWnd", "Progman",
                                                        "WorkerW"};

}  // namespace

bool is_taskbar_or_desktop(std::string_view class_name) {
    return class_name == "Shell_TrayWnd" || class_name == "Progman" || class_name == "WorkerW";
}

Window Window::read(const platform::WindowStack& stack, platform::WindowHandle window) {
    auto facts = stack.read(window);
    return Window{std::move(facts.class_name),
                  std::move(facts.title),
                  facts.ex_style,
                  facts.visible,
                  facts.minimised,
                  facts.cloaked};
}

// Any one of the checks rules a window out; a window passing all of them counts as an application.
bool Window::is_app(const Window& w) {
    if (!w.visible || w.minimised || w.cloaked) return false;
    if (std::find(shell_classes.begin(), shell_classes.end(), w.class_name) != shell_classes.end()) return false;
    if (w.ex_style & (platform::ex_toolwindow | platform::ex_noactivate)) return false;
    return w.title != system_overlay_title;
}

// The first walk goes down from the layer to the shell window, reading at most walk_limit windows
// and noting whether an application sits in between. over_apps is checked only after that walk,
// right before any move, so a peek or edit mode begun during the walk still keeps the layer over
// the apps.
void keep_below_apps(platform::WindowStack& stack, platform::WindowHandle layer) {
    const auto shell = stack.shell_window();
    if (shell == platform::no_window) return;

    bool reached = false;
    bool app_between = false;
    std::size_t read = 0;
    for (auto w = stack.next(layer); w != platform::no_window && read < walk_limit; w = stack.next(w)) {
        if (w == shell) {
            reached = true;
            break;
        }
        ++read;
        if (!app_between && Window::is_app(Window::read(stack, w))) app_between = true;
    }
    if (over_apps()) return;

    if (!reached) {
        // Below the desktop, or too far above it to tell: just above the shell window.
        (void)stack.insert_after(layer, stack.previous(shell));
        return;
    }
    // No application between the layer and the shell window means the layer is already below them
    // all.
    if (!app_between) return;
    read = 0;
    // Walks up from the shell window and puts the layer right after the lowest application, or
    // after the walk_limit-th window read. Reaching the layer itself ends the walk without a move.
    for (auto w = stack.previous(shell); w != platform::no_window && w != layer; w = stack.previous(w)) {
        ++read;
        if (Window::is_app(Window::read(stack, w)) || read == walk_limit) {
            (void)stack.insert_after(layer, w);
            return;
        }
    }
}

// With most_moves 3: a mismatch answers true on calls 1 to 3. Call 4 logs once, moving the count
// to 5, and later calls answer false until the window lands on target or the target changes,
// either of which resets the count. An unreadable current rect counts as a mismatch.
bool follow(Placement& p, const std::optional<platform::Rect>& current, const platform::Rect& target) {
    constexpr std::uint32_t most_moves = 3;
    if (current && *current == target) {
        p.moves = 0;
        p.remembered = target;
        return false;
    }
    if (p.remembered != target) {
        p.remembered = target;
        p.moves = 0;
    }
    if (p.moves <= most_moves) ++p.moves;
    if (p.moves <= most_moves) return true;
    if (p.moves == most_moves + 1) {
        util::diag("The window didn't stay on its display after " + std::to_string(most_moves) +
                   " moves; leaving it until the display or its layout changes.");
        ++p.moves;  // printed once
    }
    return false;
}

// If the rect read back differs, or can't be read, the position is set once more without showing.
void place(platform::WindowStack& stack, platform::WindowHandle window, const platform::Rect& rect, bool show) {
    stack.set_position(window, rect, show);
    if (stack.rect(window) != rect) stack.set_position(window, rect, false);
}

// When the work area equals the monitor, the rect is one pixel shorter so the layer never covers
// its whole monitor: a work area of 0,0,1920,1080 becomes 0,0,1920,1079. The subtraction is done
// in 64 bits.
platform::Rect target(const Rects& rects) {
    platform::Rect out = rects.work;
    if (rects.work == rects.monitor) out.bottom = static_cast<std::int32_t>(std::int64_t{out.bottom} - 1);
    return out;
}

}  // namespace desk
