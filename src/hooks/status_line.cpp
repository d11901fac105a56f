/*
 * Puts a wrapper status line into the settings file. The wrapper sends the status JSON it reads on
 * stdin to a local HTTP endpoint in the background and, when chained, also pipes that JSON to the
 * owner's earlier command, saved as a script. install_status_line edits the settings through
 * write_settings. keep_saved_line and save_original store the owner's line in the config folder
 * first, then status_command and status_line_object build the wrapper. remove_status_line restores
 * the owner's line from the saved folders or the settings backup, and deletes the saved files only
 * after the write succeeds. check_status_line rebuilds the expected wrapper and reinstalls it when
 * it differs.
 */
#include <system_error>

#include "hooks.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/utf8.hpp"

namespace hooks {
namespace fs = std::filesystem;

namespace {

// saved_script holds only the owner's command string, run by bash when chained. saved_line holds
// the whole statusLine object, or JSON null when there was none.
constexpr std::string_view saved_script = "statusline-original.sh";
constexpr std::string_view saved_line = "statusline-original.json";
// Appended to the whole settings path, extension included, to name the backup file.
constexpr std::string_view backup_suffix = ".mirevane-bak";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Empty when there is no string "command", so the substring tests in callers simply fail.
std::string command_of(const Value& status_line) {
    const auto command = status_line.find("command");
    if (command == status_line.end() || !command->is_string()) return {};
    return command->get<std::string>();
}

// The value may be of any JSON type; callers check whether it is an object.
std::optional<Value> status_line_of(const Value& document) {
    if (!document.is_object()) return std::nullopt;
    const auto line = document.find("statusLine");
    if (line == document.end()) return std::nullopt;
    return *line;
}

util::Error unknown_form() {
    return util::Error{"Mirevane's status line names its saved original in a way it doesn't know"};
}

// Only the two saved names, and only regular files: never a link or what it leads to.
void remove_saved(const Path& folder) {
    // symlink_status doesn't follow links. A missing file makes the status call fail, which skips
    // the remove, and a not-found error is then not reported.
    for (const std::string_view name : {saved_line, saved_script}) {
        const Path path = folder / name;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (!error && !fs::is_regular_file(status)) {
            util::diag("Couldn't remove " + path.string() + ": it isn't a regular file");
            continue;
        }
        if (!error) fs::remove(path, error);
        if (error && error != std::errc::no_such_file_or_directory)
            util::diag("Couldn't remove " + path.string() + ": " + error.message());
    }
}

// Appends without the object's own search for the key, which `base` can't hold twice.
void append(Value& object, const std::string& key, const Value& item) {
    // emplace_back puts each key at the back, so the result starts with "type" and "command",
    // followed by base's other keys in their order.
    object.get_ref<Value::object_t&>().Container::emplace_back(key, item);
}

// The saved line for a wrapper of ours already in the file: answers whether the new one chains.
util::Result<bool> keep_wrappers_line(const Value& wrapper, const Path& config_folder, const std::string& folder) {
    // A parse failure of the wrapper's own command stops the install instead of guessing where its
    // saved line is.
    const auto named = saved_original_dir(wrapper);
    if (!named) return named.error();
    if (!*named) {
        // An unchained wrapper: whatever is saved belongs to no line in the file.
        const auto saved = read_original(config_folder);
        // The saved line already reads as null, so there is nothing to clear. An object or an
        // unreadable file is overwritten with null, and the script is removed.
        if (saved && !*saved) return false;
        if (auto cleared = save_original(config_folder, std::nullopt); !cleared) return cleared.error();
        return false;
    }
    // The wrapper already names this folder in bash form, so it keeps chaining to what is saved
    // here.
    if (**named == folder) return true;
    // The config folder moved since: the saved line comes along.
    const auto moved = read_original(Path(**named));
    if (!moved)
        return util::Error{moved.error().text + ", so the status line can't be moved to " + config_folder.string()};
    if (auto saved = save_original(config_folder, *moved); !saved) return saved.error();
    return moved->has_value();
}

// Saves the owner's line in the config folder before the wrapper goes in (`folder` is its bash
// form); answers whether the wrapper chains to it.
util::Result<bool> keep_saved_line(const std::optional<Value>& present, const Path& config_folder,
                                   const std::string& folder) {
    // An owner's line must be a command: "type", when present, must equal "command", and "command"
    // must be a string. No line saves null and removes any stale script.
    if (present && is_wrapper(*present)) return keep_wrappers_line(*present, config_folder, folder);
    if (present) {
        const auto type = present->find("type");
        if (type != present->end() && *type != "command")
            return util::Error{"Claude Code's status line isn't a command"};
        const auto command = present->find("command");
        if (command == present->end() || !command->is_string())
            return util::Error{"Claude Code's status line has no command"};
    }
    if (auto saved = save_original(config_folder, present); !saved) return saved.error();
    // Chains exactly when an owner's line existed.
    return present.has_value();
}

// Where the wrapper's saved line may be: the folder it names, then the config folder.
std::vector<Path> candidate_folders(const Value& status_line, const Path& config_folder) {
    std::vector<Path> out;
    const auto named = saved_original_dir(status_line);
    const auto own = bash_path(config_folder);
    // The named folder is added only when it differs from the config folder's bash form, so the
    // same files aren't read and removed twice. An unparsable command adds nothing.
    if (named && *named && !(own && **named == *own)) out.emplace_back(**named);
    out.push_back(config_folder);
    return out;
}

Path backup_of(const Path& settings) {
    Path backup = settings;
    backup += std::string(backup_suffix);
    return backup;
}

// The owner's line from the first candidate whose saved line reads, else from the backup; none
// removes the status line. `note` gets the line that says a fallback was taken.
std::optional<Value> owners_line(const std::vector<Path>& candidates, const Path& backup,
                                 std::optional<std::string>& note) {
    std::string errors;
    for (const Path& folder : candidates) {
        // The first folder that reads wins, and a saved null also ends the search. In that case
        // nullopt removes the status line and no note is set.
        auto saved = read_original(folder);
        if (saved) return std::move(*saved);
        errors += (errors.empty() ? "" : "; ") + saved.error().text;
    }
    // The fallback takes the backup's status line only when it is an object that isn't our
    // wrapper.
    if (const auto text = util::read_file(backup)) {
        if (const auto document = util::json::parse_keeping_texts(*text)) {
            const auto line = status_line_of(*document);
            if (line && is_owner_line(*line)) {
                note = errors + "; putting back Claude Code's status line from settings.json.mirevane-bak.";
                return *line;
            }
        }
    }
    // errors joins each folder's read failure with "; " ahead of the fallback message.
    note = errors + ", and the backup has no status line of the owner's; removing Mirevane's status line.";
    return std::nullopt;
}

void log_check_failure(const std::string& error) { util::diag("Checking Mirevane's status line failed: " + error); }

}  // namespace

util::Result<std::string> bash_path(const Path& folder) {
    // Where a backslash doesn't separate folders, bash would still read it as "/" once turned.
    constexpr bool backslash_separates = Path::preferred_separator == '\\';
    const std::string text = folder.string();
    // The status line quotes the path in single quotes, so a quote can't be escaped there; invalid
    // UTF-8 and stray backslashes are refused as well.
    if (!util::utf8::valid(text) || (!backslash_separates && contains(text, "\\")))
        return util::Error{text + " isn't a path the status line can name"};
    if (contains(text, "'")) return util::Error{text + " has a single quote in it, which the status line can't quote"};
    std::string out = text;
    // Example: "C:\cfg\" becomes "C:/cfg". The size check keeps a lone "/" as it is.
    for (char& c : out)
        if (c == '\\') c = '/';
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

util::Result<std::string> status_command(std::string_view token, std::uint16_t port, const Path& config_folder,
                                         bool chain) {
    auto post = hook_command(token, port);
    if (!post) return post.error();
    // $( ) drops trailing newlines, so a sentinel x is appended and then stripped to keep the
    // input exact. The curl post runs in the background with a one-second limit and all output
    // discarded, so the status line is not held up.
    std::string out =
        "mv=$(cat; printf x); mv=${mv%x}; { printf '%s' \"$mv\" | curl -s -m 1 --noproxy '*' -o "
        "/dev/null -H 'Content-Type: application/json' -H '" +
        std::string(token_header) + ": " + std::string(token) +
        "' --data-binary @- http://127.0.0.1:" + std::to_string(port) + "/status; } >/dev/null 2>&1 &";
    if (!chain) return out;
    const auto folder = bash_path(config_folder);
    if (!folder) return folder.error();
    // The chained script gets the same input, and its output becomes what the status line shows.
    return out + " printf '%s' \"$mv\" | bash '" + *folder + "/" + std::string(saved_script) + "'";
}

Value status_line_object(const std::string& command, const std::optional<Value>& base) {
    Value out = Value::object();
    append(out, "type", "command");
    append(out, "command", command);
    if (base && base->is_object())
        for (const auto& [key, item] : base->items())
            if (key != "type" && key != "command") append(out, key, item);
    return out;
}

// Recognition rests only on the token header name and "/status" appearing in the command.
bool is_wrapper(const Value& status_line) {
    if (!status_line.is_object()) return false;
    const std::string command = command_of(status_line);
    return contains(command, token_header) && contains(command, "/status");
}

bool is_owner_line(const Value& status_line) { return status_line.is_object() && !is_wrapper(status_line); }

// Parses the tail that status_command writes, " bash '<folder>/statusline-original.sh'". A command
// without the script name is unchained and gives no folder. Any other shape is an error.
util::Result<std::optional<std::string>> saved_original_dir(const Value& status_line) {
    const std::string command = command_of(status_line);
    if (!contains(command, saved_script)) return std::optional<std::string>();
    const auto at = command.rfind(" bash '");
    if (at == std::string::npos) return unknown_form();
    // 7 is the length of " bash '". rfind takes the last occurrence, the one status_command
    // appends.
    const std::string rest = command.substr(at + 7);
    const std::string tail = "/" + std::string(saved_script) + "'";
    if (rest.size() <= tail.size() || rest.compare(rest.size() - tail.size(), tail.size(), tail) != 0)
        return unknown_form();
    std::string folder = rest.substr(0, rest.size() - tail.size());
    if (contains(folder, "'")) return unknown_form();
    return std::optional<std::string>(std::move(folder));
}

util::Result<void> save_original(const Path& folder, const std::optional<Value>& line) {
    const auto failed = [&](const std::string& error) {
        return util::Error{"Couldn't save Claude Code's status line in " + folder.string() + ": " + error};
    };
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) return failed(made.message());
    const Path script = folder / saved_script;
    // The script is written only for a line with a string command. Otherwise it is removed, so a
    // later chain can't run a stale command.
    if (line && line->is_object() && line->contains("command") && (*line)["command"].is_string()) {
        if (auto saved = util::save_atomic(script, (*line)["command"].get<std::string>(), util::Access::OwnerOnly);
            !saved)
            return failed(saved.error().text);
    } else {
        std::error_code error;
        fs::remove(script, error);
        if (error && error != std::errc::no_such_file_or_directory) return failed(error.message());
    }
    const Value saved = line ? *line : Value(nullptr);
    // Never more than read_original reads back.
    const auto text = util::json::file_text(saved, util::file_size_limit);
    if (!text) return failed(std::string(saved_line) + ": " + text.error().text);
    if (auto written = util::save_atomic(folder / saved_line, *text, util::Access::OwnerOnly); !written)
        return failed(written.error().text);
    return {};
}

util::Result<std::optional<Value>> read_original(const Path& folder) {
    const Path path = folder / saved_line;
    // Links aren't followed. An object is the saved line, null means none, and anything else is an
    // error.
    const auto text = util::read_file(path, {.follow_links = false});
    if (!text) return util::Error{"Couldn't read " + path.string() + ": " + text.error().text};
    const auto value = util::json::parse_keeping_texts(*text);
    if (value && value->is_object()) return std::optional<Value>(*value);
    if (value && value->is_null()) return std::optional<Value>();
    return util::Error{path.string() + " isn't a saved status line"};
}

bool backup_holds_owner_line(const Value& backup, const Value& current) {
    const auto kept = status_line_of(backup);
    const auto now = status_line_of(current);
    // True only when the backup still has an owner's line and the current settings hold our
    // wrapper.
    return kept && is_owner_line(*kept) && now && is_wrapper(*now);
}

util::Result<void> install_status_line(const Path& settings, const Path& config_folder, std::string_view token,
                                       std::uint16_t port, const SaveFault& fault) {
    // The config folder is checked first, so a folder the wrapper can't name fails before anything
    // is saved.
    const auto folder = bash_path(config_folder);
    if (!folder) return folder.error();
    return write_settings(
        settings,
        [&](const Value& before) -> util::Result<Value> {
            if (!before.is_object()) return util::Error{"Claude Code's settings.json isn't a JSON object"};
            const auto present = status_line_of(before);
            if (present && !present->is_object())
                return util::Error{"\"statusLine\" in Claude Code's settings.json isn't an object"};
            const auto chain = keep_saved_line(present, config_folder, *folder);
            if (!chain) return chain.error();
            const auto wrapper = status_command(token, port, config_folder, *chain);
            if (!wrapper) return wrapper.error();
            Value after = before;
            // The owner's other keys are carried onto the wrapper.
            after["statusLine"] = status_line_object(*wrapper, present);
            return after;
        },
        fault);
}

Removal remove_status_line(const Path& settings, const Path& config_folder, const SaveFault& fault) {
    // Set by the last try of the edit, the one whose result stands.
    bool found = false;
    std::vector<Path> candidates;
    std::optional<std::string> note;
    auto written = write_settings(
        settings,
        [&](const Value& before) -> util::Result<Value> {
            // write_settings may run the edit more than once, so each run starts from cleared
            // results.
            found = false;
            candidates.clear();
            note.reset();
            const auto present = status_line_of(before);
            // Returning before unchanged leaves the settings as they were when no wrapper is
            // present.
            if (!present || !is_wrapper(*present)) return before;
            found = true;
            candidates = candidate_folders(*present, config_folder);
            Value after = before;
            const auto owner = owners_line(candidates, backup_of(settings), note);
            if (owner)
                after["statusLine"] = *owner;
            else
                after.erase("statusLine");
            return after;
        },
        fault, Oversize::OneLine);
    if (!written) return {written.error(), found};
    if (note) util::diag(*note);
    // Saved files are removed only after the settings were written, so a failed write still has
    // them to restore from.
    for (const Path& folder : candidates) remove_saved(folder);
    return {{}, found};
}

InstallState check_status_line(const std::optional<Path>& settings, const std::optional<Path>& config_folder,
                               bool switch_on, const std::function<std::string()>& token, std::uint16_t port) {
    const auto failed = [](const std::string& error) {
        log_check_failure(error);
        return InstallState::Error;
    };
    if (!settings) return failed(std::string(no_claude_folder));
    const auto document = read_settings(*settings);
    if (!document) return failed(document.error().text);
    const auto present = status_line_of(*document);
    if (!present || !is_wrapper(*present)) return InstallState::NotInstalled;
    // With the switch off or no config folder, any wrapper counts as installed and is not
    // compared.
    if (!switch_on || !config_folder) return InstallState::Installed;

    const auto named = saved_original_dir(*present);
    if (!named) return failed(named.error().text);
    // The token is read once, so the comparison and the reinstall use the same value.
    const std::string current_token = token();
    const auto wrapper = status_command(current_token, port, *config_folder, named->has_value());
    if (!wrapper) return failed(wrapper.error().text);
    // A changed token, port or chain makes the rebuilt object differ, which reinstalls the
    // wrapper.
    if (same(status_line_object(*wrapper, present), *present)) return InstallState::Installed;
    if (auto installed = install_status_line(*settings, *config_folder, current_token, port); !installed)
        return failed(installed.error().text);
    return InstallState::Installed;
}

}  // namespace hooks
