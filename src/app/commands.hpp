#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace commands {

using Json = shell::Json;
using Reply = std::function<void(util::Result<Json>)>;
// A command body runs on the main thread and answers at once.
using Handler = std::function<util::Result<Json>(shell::App&, const shell::Invocation&)>;
// An asynchronous command answers later, from any thread, through `reply` (called once).
using AsyncHandler = std::function<void(shell::App&, const shell::Invocation&, Reply reply)>;

class Table {
public:
    void add(std::string name, Handler handler);
    void add_async(std::string name, AsyncHandler handler);
    const Handler* find(std::string_view name) const;
    const AsyncHandler* find_async(std::string_view name) const;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
    std::map<std::string, AsyncHandler, std::less<>> async_handlers_;
};

// The program's whole command table.
const Table& table();

// Every event the core emits, each named by the module that emits it.
const std::vector<std::string_view>& emitted_events();

// The one handler of every command the pages call: looks the name up (names are exact,
// letter case included) and runs its body; an unknown name is refused.
void dispatch(shell::App& app, const shell::Invocation& call, Reply reply);

// The rejection text for an argument that can't be read: names the key and the command,
// then the reader's message. The readers built on these two are in commands_args.hpp.
util::Error bad_argument(std::string_view command, std::string_view key, std::string_view message);

// The argument `key` of a call, or the rejection when it is missing.
util::Result<const Json*> argument(const shell::Invocation& call, std::string_view key);

// Each module adds its commands, in commands_<module>.cpp.
void add_settings_commands(Table& table);
void add_agents_commands(Table& table);
void add_usage_commands(Table& table);
void add_weather_commands(Table& table);
void add_rates_commands(Table& table);
void add_upnext_commands(Table& table);
void add_media_commands(Table& table);
void add_volume_commands(Table& table);
void add_system_commands(Table& table);
void add_network_commands(Table& table);
void add_focus_commands(Table& table);
void add_hover_commands(Table& table);
void add_desk_commands(Table& table);
void add_hotkey_commands(Table& table);
void add_updates_commands(Table& table);
void add_wallpaper_commands(Table& table);
void add_windows_commands(Table& table);

}  // namespace commands
