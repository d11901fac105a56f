#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

// The program's hook handlers and status-line wrapper in Claude Code's own settings.json.
namespace hooks {

using Value = util::json::Value;
using Path = std::filesystem::path;

// Whether the program's hook handlers (or its status line) stand in Claude Code's settings.
enum class InstallState { Installed, NotInstalled, Error };

std::string_view to_string(InstallState state);

// Marks every command of ours; the hook server checks the token it carries.
inline constexpr std::string_view token_header = "X-Mirevane-Token";

// The hook events a handler of ours is installed on, in the order they are added.
inline constexpr std::array<std::string_view, 14> installed_events = {
    "SessionStart", "SessionEnd",         "UserPromptSubmit",  "PreToolUse",
    "PostToolUse",  "PostToolUseFailure", "PermissionRequest", "PermissionDenied",
    "Notification", "SubagentStart",      "SubagentStop",      "PreCompact",
    "Stop",         "StopFailure"};

inline constexpr std::string_view no_claude_folder = "Couldn't find Claude Code's settings folder";

// ---- Claude Code's settings.json ----

// Equal as JSON values: the order of object members doesn't count.
bool same(const Value& a, const Value& b);

// The document with its members in the file's order; a missing file reads as an empty object, a
// link to nothing as a file that can't be read. A repeated key, bad UTF-8 or nesting past the
// reader's limit is not valid JSON.
util::Result<Value> read_settings(const Path& path);

// The steps of a save, so tests can make one of them fail. Rename comes before the file in place is
// compared with the one read, Swap after that comparison, just before the new file takes its place,
// and Check after it, while the file it displaced is looked at; PutBack comes before each move that
// puts a displaced file back when it wasn't the one read.
enum class SaveStep { Write, Sync, Rename, Swap, Check, PutBack };
// Answers an errno value to fail `step` of the save that replaces `target` with, or 0.
using SaveFault = std::function<int(SaveStep step, const Path& target)>;

// An edit of the document as read: the new document, or an error that leaves the file alone. The
// numbers of `before` that keep the text they were read with are kept numbers
// (util::json::is_kept_number): moved or copied as they are, they are written as they were read.
using Change = std::function<util::Result<Value>(const Value& before)>;

// Reads settings.json, makes `change` and writes the result when it differs from what was read:
// a backup first (settings.json.mirevane-bak, kept while it still holds the owner's status line),
// then settings.json.mirevane-tmp synced and renamed over the file and the folder synced. Just
// before the rename the file must still be the one read, same file and same bytes; when someone
// else saved it meanwhile, it is read again and changed again, a few times, so their save is never
// lost. Both files keep the file's permission bits, except that the group's and others' read bits
// go once the hook token is written into either; a new file is owner-only. A link is written
// through to its target. Numbers keep the text they were read with wherever the change puts them. A
// document whose text would pass the read limit is refused, or, with `Oversize::OneLine`, written
// on one line when that fits, so what only takes our own things out is never refused for its size.
// On failure the file is as it was.
enum class Oversize { Refuse, OneLine };
util::Result<void> write_settings(const Path& settings, const Change& change, const SaveFault& fault = {},
                                  Oversize oversize = Oversize::Refuse);

// ---- hook handlers ----

// The command Claude Code runs on each hook event. The token must be ASCII letters and digits.
util::Result<std::string> hook_command(std::string_view token, std::uint16_t port);
Value handler(const std::string& command);
// A handler whose command is text naming the token header.
bool is_ours(const Value& handler);
bool has_ours(const Value& document);
// Every handler of ours with the event whose list holds it.
std::vector<std::pair<std::string, Value>> find_ours(const Value& document);

util::Result<void> install(const Path& settings, const std::string& command, const SaveFault& fault = {});
util::Result<void> remove(const Path& settings, const SaveFault& fault = {});

// The start-up check: the hooks state, logging any failure. Writes only to bring handlers of ours
// that are already there up to date with `command` (asked for only then).
InstallState check(const std::optional<Path>& settings, bool switch_on,
                   const std::function<util::Result<std::string>()>& command);

// ---- the status-line wrapper ----

// The folder as the wrapper names it inside single quotes. A backslash turns into "/" only where
// it separates folders; elsewhere bash would read it as one, so such a folder is refused.
util::Result<std::string> bash_path(const Path& folder);
util::Result<std::string> status_command(std::string_view token, std::uint16_t port, const Path& config_folder,
                                         bool chain);
// "type", "command", then the base's other members in its order.
Value status_line_object(const std::string& command, const std::optional<Value>& base);
// A "statusLine" object whose command names the token header and /status.
bool is_wrapper(const Value& status_line);
// The owner's line: any "statusLine" object that isn't the wrapper.
bool is_owner_line(const Value& status_line);
// The folder (in bash form) the wrapper keeps its saved original in: none when it names none.
util::Result<std::optional<std::string>> saved_original_dir(const Value& status_line);

util::Result<void> save_original(const Path& folder, const std::optional<Value>& line);
// A saved line is read only from a regular file, never through a link. Its numbers keep their texts
// (util::json::is_kept_number), so a line moved or put back is written as it was saved.
util::Result<std::optional<Value>> read_original(const Path& folder);
bool backup_holds_owner_line(const Value& backup, const Value& current);

util::Result<void> install_status_line(const Path& settings, const Path& config_folder, std::string_view token,
                                       std::uint16_t port, const SaveFault& fault = {});

struct Removal {
    util::Result<void> outcome;
    bool found = false;  // a status line of ours was there
};
Removal remove_status_line(const Path& settings, const Path& config_folder, const SaveFault& fault = {});

// The start-up check of the status line, logging any failure.
InstallState check_status_line(const std::optional<Path>& settings, const std::optional<Path>& config_folder,
                               bool switch_on, const std::function<std::string()>& token, std::uint16_t port);

}  // namespace hooks
