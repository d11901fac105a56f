#include "app/commands.hpp"

#include "util/json.hpp"
#include "util/thread.hpp"

namespace commands {

void Table::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

void Table::add_async(std::string name, AsyncHandler handler) { async_handlers_[std::move(name)] = std::move(handler); }

const Handler* Table::find(std::string_view name) const {
    const auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

const AsyncHandler* Table::find_async(std::string_view name) const {
    const auto it = async_handlers_.find(name);
    return it == async_handlers_.end() ? nullptr : &it->second;
}

const Table& table() {
    static const Table whole = [] {
        Table t;
        add_settings_commands(t);
        add_agents_commands(t);
        add_feeds_commands(t);
        add_upnext_commands(t);
        add_surface_commands(t);
        return t;
    }();
    return whole;
}

void dispatch(shell::App& app, const shell::Invocation& call, Reply reply) {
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

util::Error bad_argument(std::string_view command, std::string_view key, std::string_view message) {
    return util::Error{"The command `" + std::string(command) + "` can't read its argument `" + std::string(key) +
                       "`: " + std::string(message)};
}

util::Result<const Json*> argument(const shell::Invocation& call, std::string_view key) {
    if (call.args.is_object()) {
        const auto it = call.args.find(key);
        if (it != call.args.end()) return &*it;
    }
    return bad_argument(call.command, key, "it is missing");
}

}  // namespace commands
