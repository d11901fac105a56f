#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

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

// The one handler of every command the pages call: looks the name up (names are exact,
// letter case included) and runs its body; an unknown name is refused.
void dispatch(shell::App& app, const shell::Invocation& call, Reply reply);

// The rejection text for an argument that can't be read: names the key and the command,
// then the reader's message.
util::Error bad_argument(std::string_view command, std::string_view key, std::string_view message);

// The argument `key` of a call, or the rejection when it is missing.
util::Result<const Json*> argument(const shell::Invocation& call, std::string_view key);

// Each area adds its commands; defined beside the area's setup step.
void add_settings_commands(Table& table);
void add_agents_commands(Table& table);
void add_feeds_commands(Table& table);
void add_upnext_commands(Table& table);
void add_surface_commands(Table& table);

}  // namespace commands
