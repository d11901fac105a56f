/*
 * Routes each call from the pages to a command body through one table, built the first time it is
 * needed from every module's add function. A name is either synchronous, answered by dispatch from
 * the handler's result, or asynchronous, handed the reply to call later. dispatch refuses
 * arguments the shell couldn't read before any body runs. A synchronous body's answer replaces a
 * preset failure only if the body returns.
 */
#include "app/commands.hpp"

#include "agents.hpp"
#include "desk.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "network.hpp"
#include "rates.hpp"
#include "settings.hpp"
#include "system.hpp"
#include "updates.hpp"
#include "upnext.hpp"
#include "usage.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"
#include "volume.hpp"
#include "wallpaper.hpp"
#include "weather.hpp"

namespace commands {

// A second add under the same name replaces the earlier handler. The two maps are separate; if a
// name sat in both, dispatch would run the synchronous one.
void Table::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

void Table::add_async(std::string name, AsyncHandler handler) { async_handlers_[std::move(name)] = std::move(handler); }

// The map's std::less<> comparator lets a string_view be looked up without building a std::string.
const Handler* Table::find(std::string_view name) const {
    const auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

const AsyncHandler* Table::find_async(std::string_view name) const {
    const auto it = async_handlers_.find(name);
    return it == async_handlers_.end() ? nullptr : &it->second;
}

const Table& table() {
    // A function-local static is built once, with thread-safe initialization; every later call
    // returns the same table.
    static const Table whole = [] {
        Table t;
        for (const auto add :
             {add_settings_commands, add_agents_commands, add_usage_commands, add_weather_commands, add_rates_commands,
              add_upnext_commands, add_media_commands, add_volume_commands, add_system_commands, add_network_commands,
              add_focus_commands, add_hover_commands, add_desk_commands, add_hotkey_commands, add_updates_commands,
              add_wallpaper_commands, add_windows_commands})
            add(t);
        return t;
    }();
    return whole;
}

const std::vector<std::string_view>& emitted_events() {
    static const std::vector<std::string_view> all{
        settings::look_event, desk::editing_event, hotkey::event_name,  agents::event_name, usage::event_name,
        weather::event_name,  rates::event_name,   upnext::event_name,  wallpaper::event,   media::event_name,
        volume::event_name,   sysload::event_name, network::event_name, hover::event_name,  updates::event};
    return all;
}

void dispatch(shell::App& app, const shell::Invocation& call, Reply reply) {
    // Unreadable arguments are refused only for known names, so an unknown name still gets the
    // no-such-command answer.
    const bool known = table().find(call.command) || table().find_async(call.command);
    if (known && call.unreadable) {
        // The settings record arrives as a value, so its refusal names no place in a text.
        const std::string_view message = call.command == "set_settings"
                                             ? util::json::without_position(call.unreadable->message)
                                             : std::string_view(call.unreadable->message);
        reply(bad_argument(call.command, call.unreadable->key, message));
        return;
    }
    if (const auto* handler = table().find(call.command)) {
        // Stays the answer if the body doesn't return, so reply is still called once.
        util::Result<Json> answer = util::Error{"command " + call.command + " failed"};
        util::guarded_call("A command", [&] { answer = (*handler)(app, call); });
        reply(std::move(answer));
        return;
    }
    if (const auto* handler = table().find_async(call.command)) {
        (*handler)(app, call, std::move(reply));
        return;
    }
    reply(util::Error{"There's no command named `" + call.command + "`"});
}

}  // namespace commands
