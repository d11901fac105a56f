#include "desk.hpp"

#include "hover.hpp"
#include "platform/displays.hpp"
#include "shell/app.hpp"

namespace desk {

std::vector<Display> displays(const platform::Displays& facility) {
    std::vector<Display> out;
    for (auto& m : facility.monitors()) out.push_back(Display{std::move(m.id), m.monitor, m.work, m.primary});
    return out;
}

bool set_edit_mode(shell::App& app, bool on) {
    const auto hover = app.try_state<hover::Hover>();
    if (hover) hover->state.lock()->editing = on;
    const bool was = EDITING.exchange(on);
    if (on) {
        // FIXME: the peek and the layer's z-order belong to the desk thread, not built yet;
        // ending a peek and bringing the layer over the apps are left out until then.
        if (hover) {
            hover->state.lock()->active = true;
            hover->changed.notify_all();
        }
        if (was) return EDITING.load();
    } else if (!was) {
        return EDITING.load();
    }
    // FIXME: turning edit mode off puts the layer back below the apps once the desk thread exists.
    shell::emit_or_log(app, "editing", on);
    return EDITING.load();
}

}  // namespace desk
