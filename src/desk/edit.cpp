#include "desk.hpp"

#include "hover.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"

// Edit mode: the layer over the applications and taking the mouse until it ends.
namespace desk {

bool set_edit_mode(shell::App& app, bool on) {
    const auto hover = app.try_state<hover::Hover>();
    if (hover) hover->state.lock()->editing = on;
    const bool was = EDITING.exchange(on);
    const auto desk = app.try_state<Desk>();
    const auto layer = LAYER.load();
    if (on) {
        OVER_APPS.lock()->reset();
        if (desk && layer != platform::no_window) {
            if (auto done = desk->windows->insert_after(layer, platform::no_window); done)
                desk->windows->set_visible(layer, true);
            else
                util::diag("Bringing the layer over the apps for edit mode failed: " + done.error().text);
        }
        if (hover) hover::set_active(*hover, true);
        if (was) return EDITING.load();
    } else {
        if (!was) return EDITING.load();
        if (desk && layer != platform::no_window) keep_below_apps(*desk->windows, layer);
        nudge(Nudge::Foreground);
    }
    shell::emit_or_log(app, editing_event, on);
    return EDITING.load();
}

void keep_hidden(const Ticker& t, platform::WindowStack& stack, hover::Hover* hover) {
    if (t.visibility.shown) return;
    // Read before edit mode: one turned on meanwhile showed the layer after setting the flag.
    const bool visible = stack.read(t.layer).visible;
    const bool taking = hover && hover->state.lock()->active;
    if ((!visible && !taking) || EDITING.load()) return;
    if (visible) stack.set_visible(t.layer, false);
    if (taking) hover::set_active(*hover, false);
}

}  // namespace desk
