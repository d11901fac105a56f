/*
 * Builds the list of steps a settings change runs, in push order. `feed_step` adapts a module
 * function that takes its own state and the applied settings into a change step. That step looks
 * up the state in the app and does nothing when the app manages none.
 */
#include "app/setup_steps.hpp"

#include "app/setup_agents.hpp"
#include "desk.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "network.hpp"
#include "rates.hpp"
#include "shell/app.hpp"
#include "system.hpp"
#include "upnext.hpp"
#include "usage.hpp"
#include "volume.hpp"
#include "weather.hpp"

namespace app {
namespace {

// A web feed restarts from its cache and wakes its thread when its part of the record changed.
template <class State>
settings::ChangeStep feed_step(void (*settings_changed)(State&, const settings::Settings&)) {
    return [settings_changed](shell::App& app, const settings::Settings&, settings::Settings& applied) {
        // The unnamed second argument is ignored; the feed sees only the applied settings.
        if (auto state = app.try_state<State>()) settings_changed(*state, applied);
    };
}

void choose_wallpaper(shell::App&, settings::Store& store, const settings::Look& look) {
    // Runs after a change, handing the new look to the wallpaper request when one is installed.
    if (store.services().want_wallpaper) store.services().want_wallpaper(look);
}

}  // namespace

settings::Steps settings_steps() {
    settings::Steps steps;
    // Push order is run order, so a new step goes at its place in this list.
    steps.change.push_back(hover::settings_changed);
    steps.change.push_back(desk::fullscreen_changed);
    steps.change.push_back(hotkey::settings_changed);
    steps.change.push_back(desk::display_changed);
    steps.change.push_back(claude_agents_changed);
    steps.change.push_back(claude_status_line_changed);
    steps.change.push_back(claude_privacy_changed);
    steps.change.push_back(feed_step(usage::settings_changed));
    steps.change.push_back(media::settings_changed);
    steps.change.push_back(volume::settings_changed);
    steps.change.push_back(sysload::settings_changed);
    steps.change.push_back(network::settings_changed);
    steps.change.push_back(feed_step(weather::settings_changed));
    steps.change.push_back(feed_step(rates::settings_changed));
    steps.change.push_back(feed_step(upnext::settings_changed));
    steps.after.push_back(choose_wallpaper);
    return steps;
}

}  // namespace app
