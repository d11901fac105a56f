/*
 * Decides each tick whether the layer should be shown, or hidden because another window fills its
 * display, and steadies that decision. is_full_screen combines the system's notification state
 * with a top-down walk of the window order (find_filling_window) and a check of the foreground
 * window. decide turns that answer and edit mode into a Show, Hide or None change kept in a
 * Visibility: a flip needs two ticks in a row, and too many flips impose a hold. hidden_line and
 * describe_window build the log line written when the layer is hidden.
 */
#include "desk.hpp"

#include <algorithm>
#include <string>

#include "desk/shared.hpp"
#include "util/diag.hpp"

// Hiding the layer while an application runs full screen, without flickering.
namespace desk {

// Inclusive on every edge, so a rect exactly equal to the monitor counts as covering it.
bool covers(const platform::Rect& outer, const platform::Rect& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

std::optional<platform::WindowHandle> find_filling_window(const platform::WindowStack& stack,
                                                          platform::WindowHandle layer, const platform::Rect& monitor) {
    std::size_t seen = 0;
    // Returns the topmost application window covering the monitor. The layer is skipped but still
    // counts toward walk_limit, because continue runs the increment. Maximised windows are passed
    // over even when their rect covers the monitor.
    for (auto w = stack.top_window(); w != platform::no_window && seen < walk_limit; w = stack.next(w), ++seen) {
        if (w == layer) continue;
        const auto rect = stack.rect(w);
        if (!rect || !covers(*rect, monitor) || stack.maximised(w)) continue;
        if (Window::is_app(Window::read(stack, w))) return w;
    }
    return std::nullopt;
}

std::string describe_window(const platform::WindowStack& stack, platform::WindowHandle window) {
    // An unreadable rect is described as an empty rect at 0,0. Widths and heights are computed in
    // 64 bits so the subtraction cannot overflow the rect's own type.
    const auto rect = stack.rect(window).value_or(platform::Rect{});
    return stack.read(window).class_name + " at " + std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
           std::to_string(std::int64_t{rect.right} - rect.left) + "x" +
           std::to_string(std::int64_t{rect.bottom} - rect.top) + (stack.maximised(window) ? ", maximized" : "");
}

bool is_full_screen(const platform::WindowStack& stack, platform::WindowHandle layer, const platform::Rect& monitor) {
    // State 4 hides outright, and states 2 and 3 hide only when an application window covers the
    // monitor. With any other or no state, only the foreground check below decides.
    const auto state = stack.notification_state();
    if (state == 4) return true;
    if ((state == 2 || state == 3) && find_filling_window(stack, layer, monitor)) return true;

    const auto front = stack.foreground();
    if (front == platform::no_window || front == layer || stack.maximised(front)) return false;
    if (is_taskbar_or_desktop(stack.read(front).class_name)) return false;
    const auto rect = stack.rect(front);
    return rect && covers(*rect, monitor);
}

std::string hidden_line(const platform::WindowStack& stack, platform::WindowHandle layer,
                        const platform::Rect& monitor) {
    // -1 in the line stands for a state that couldn't be read.
    const auto filling = find_filling_window(stack, layer, monitor);
    return "Hidden: Windows says " + std::to_string(stack.notification_state().value_or(-1)) +
           " (2 busy, 3 D3D, 4 presentation); in front: " + describe_window(stack, stack.foreground()) +
           "; filling this display: " + (filling ? describe_window(stack, *filling) : std::string("none"));
}

// Example with the layer shown and full_screen true: the first call makes debounce 1 and returns
// None, the second flips to hidden. One tick of a matching answer resets debounce, so a one-tick
// flicker changes nothing. Edit mode shows the layer at once, ignoring debounce, hold and history.
Change decide(Visibility& v, bool editing, bool full_screen) {
    constexpr std::uint32_t ticks_to_change = 2;
    constexpr std::uint64_t window_ticks = 60;
    constexpr std::size_t changes_to_hold = 5;
    constexpr std::uint64_t hold_ticks = 300;

    ++v.tick;
    if (editing) {
        v.debounce = 0;
        if (v.shown) return Change::None;
        v.shown = true;
        return Change::Show;
    }
    const bool want = !full_screen && v.tick >= v.hold_until;
    if (want == v.shown) {
        v.debounce = 0;
        return Change::None;
    }
    if (++v.debounce < ticks_to_change) return Change::None;
    v.debounce = 0;
    v.shown = want;
    // Keeps only flips from the last 60 ticks: at tick 100, ticks 41 to 100 stay and 40 goes.
    std::erase_if(v.history, [&](std::uint64_t t) { return v.tick - t > window_ticks - 1; });
    v.history.push_back(v.tick);
    if (v.history.size() < changes_to_hold) return v.shown ? Change::Show : Change::Hide;

    util::diag("Shown and hidden " + std::to_string(changes_to_hold) + " times in " + std::to_string(window_ticks) +
               " s; staying hidden for " + std::to_string(hold_ticks) + " s.");
    // The fifth flip within that window hides the layer until, say, tick 120 + 300 = 420. Until
    // then want stays false even when nothing is full screen.
    v.hold_until = v.tick + hold_ticks;
    v.history.clear();
    v.shown = false;
    return Change::Hide;
}

}  // namespace desk
