/*
 * Registers the settings commands. get_look answers the look reconciled from the store.
 * set_settings and reset_settings first confirm that the store and every state a change touches
 * can be found. Then set_settings parses its argument and applies it, reset_settings resets, and
 * each answers the serialized result. StatesOf walks a list of state types paired with their keys
 * and reports the first one that is missing.
 */
#include "app/commands_args.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "agents.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "network.hpp"
#include "rates.hpp"
#include "settings.hpp"
#include "system.hpp"
#include "upnext.hpp"
#include "usage.hpp"
#include "volume.hpp"
#include "weather.hpp"

namespace commands {
namespace {

// Shared by all three commands, so each finds the same store.
constexpr std::string_view store_key = "store";

util::Result<Json> get_look(shell::App& app, const shell::Invocation& call) {
    auto store = state<settings::Store>(app, store_key, call);
    if (!store) return store.error();
    return settings::reconcile_look(app, **store).serialize();
}

// A settings change reaches every one of these states; a missing one rejects the call
// before anything is applied.
template <class... T>
struct StatesOf {
    // The keys line up with T by position; the array's size is fixed at sizeof...(T).
    static util::Result<void> find(const shell::App& app, const shell::Invocation& call,
                                   const std::array<std::string_view, sizeof...(T)>& keys) {
        std::size_t at = 0;
        util::Result<void> found;
        ((found = found ? present<T>(app, keys[at++], call) : found), ...);
        return found;
    }

    template <class U>
    static util::Result<void> present(const shell::App& app, std::string_view key, const shell::Invocation& call) {
        // The state found is dropped at once; only whether it could be found matters here.
        if (auto held = state<U>(app, key, call); !held) return held.error();
        return {};
    }
};

util::Result<std::shared_ptr<settings::Store>> change_states(shell::App& app, const shell::Invocation& call) {
    auto store = state<settings::Store>(app, store_key, call);
    if (!store) return store.error();
    using States = StatesOf<agents::Hub, usage::Poller, media::Media, volume::Mixer, sysload::Monitor, network::Lookout,
                            weather::Station, rates::Exchange, upnext::Agenda, hover::Hover, hotkey::Shortcut>;
    // The keys pair with the type list above by position, so a new state needs both a type and a
    // key in the same place.
    if (auto found = States::find(app, call,
                                  {"hub", "poller", "media", "mixer", "monitor", "lookout", "station", "exchange",
                                   "agenda", "hover", "shortcut"});
        !found)
        return found.error();
    return store;
}

util::Result<Json> set_settings(shell::App& app, const shell::Invocation& call) {
    auto store = change_states(app, call);
    if (!store) return store.error();
    auto value = argument(call, "settings");
    if (!value) return value.error();
    // Read over the defaults; a failure rejects the call before anything is applied.
    auto record = settings::Settings::from_value(**value);
    // The parse message is wrapped as an invalid-argument rejection that names the command and the
    // settings key.
    if (!record) return bad_argument(call.command, "settings", record.error().text);
    // Only reached after every state and the argument have passed, so apply never starts on a call
    // that would be rejected.
    return settings::apply(app, **store, *record).serialize();
}

util::Result<Json> reset_settings(shell::App& app, const shell::Invocation& call) {
    auto store = change_states(app, call);
    if (!store) return store.error();
    return settings::reset(app, **store).serialize();
}

}  // namespace

void add_settings_commands(Table& table) {
    table.add("get_look", get_look);
    table.add("set_settings", set_settings);
    table.add("reset_settings", reset_settings);
}

}  // namespace commands
