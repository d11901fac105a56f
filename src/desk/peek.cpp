#include "desk.hpp"

#include <utility>

#include "desk/shared.hpp"
#include "util/diag.hpp"

// The peek: the layer over the applications for a while, ended early by a press or another
// window in front.
namespace desk {

std::optional<std::chrono::steady_clock::time_point> take_peek() {
    auto peek = OVER_APPS.lock();
    return std::exchange(*peek, std::nullopt);
}

bool over_apps() {
    if (EDITING.load()) return true;
    return OVER_APPS.lock()->has_value();
}

bool expire_peek(std::chrono::steady_clock::time_point now) {
    auto peek = OVER_APPS.lock();
    if (!*peek || **peek > now) return false;
    peek->reset();
    return true;
}

void on_foreground(platform::WindowStack& stack, platform::WindowHandle layer, platform::WindowHandle window,
                   const Nudger& nudge) {
    if (!SHOWN.load()) return;
    // The taskbar or the desktop in front leaves a peek running: keep_below_apps obeys it.
    if (!is_taskbar_or_desktop(stack.read(window).class_name) && !take_peek()) return;
    keep_below_apps(stack, layer);
    nudge(Nudge::Foreground);
}

void peek_toggle(platform::WindowStack& stack, platform::WindowHandle layer, std::chrono::steady_clock::time_point now,
                 const Nudger& nudge) {
    {
        auto peek = OVER_APPS.lock();
        if (EDITING.load() || !SHOWN.load()) return;
        if (!*peek) {
            *peek = now + peek_length;
            peek.unique_lock().unlock();
            if (auto done = stack.insert_after(layer, platform::no_window); !done)
                util::diag("Bringing the layer over the apps for a peek failed: " + done.error().text);
            return;
        }
        peek->reset();
    }
    keep_below_apps(stack, layer);
    nudge(Nudge::Foreground);
}

}  // namespace desk
