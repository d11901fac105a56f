/*
 * Builds the command Claude Code runs on each hook event and finds, adds or takes out the handlers
 * that carry it, recognising them by the token header in their command text. Installing and
 * removing both hand an edit to write_settings: installing strips every handler of ours and then
 * appends one fresh group per installed event, while removing strips them and drops whatever lists
 * and "hooks" object that leaves empty. The start-up check reads the settings, counts our handlers
 * per event and rewrites them through install only when they aren't exactly one current handler on
 * each installed event.
 */
#include <algorithm>

#include "hooks.hpp"
#include "util/diag.hpp"

namespace hooks {
namespace {

// The token ends up between single quotes in the shell command, so only ASCII letters and digits
// are let through; an empty token is refused.
bool plain_token(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool is_installed(std::string_view event) {
    return std::find(installed_events.begin(), installed_events.end(), event) != installed_events.end();
}

// Takes our handlers out of one member of "hooks"; answers whether the member itself goes.
// While installing, the lists of the installed events stay even when emptied.
bool strip_ours(const std::string& event, Value& member, bool installing) {
    if (!member.is_array()) return false;
    Value kept = Value::array();
    bool dropped = false;
    for (Value& group : member) {
        const auto list = group.is_object() ? group.find("hooks") : group.end();
        // A group that isn't an object with a non-empty "hooks" list can't hold a handler of ours
        // and is kept as it is.
        if (!group.is_object() || list == group.end() || !list->is_array() || list->empty()) {
            kept.push_back(std::move(group));
            continue;
        }
        Value others = Value::array();
        for (Value& handler : *list)
            if (!is_ours(handler)) others.push_back(std::move(handler));
        // A group whose every handler was ours is dropped whole rather than left with an empty
        // list.
        if (others.empty()) {
            dropped = true;
            continue;
        }
        *list = std::move(others);
        kept.push_back(std::move(group));
    }
    member = std::move(kept);
    // For example, [{"hooks":[ours]}] on "Stop" empties to []: removing, the member goes;
    // installing, it stays so our new group lands in it. A member that was already [] never goes,
    // since nothing was dropped.
    return dropped && member.empty() && !(installing && is_installed(event));
}

// Strips every member of the "hooks" object, dropping the members that go. Rebuilt rather than
// erased member by member, which would search the object once for each.
void strip_all(Value& hooks, bool installing) {
    Value kept = Value::object();
    auto& members = kept.get_ref<Value::object_t&>();
    for (auto& [event, member] : hooks.get_ref<Value::object_t&>())
        if (!strip_ours(event, member, installing)) members.Container::emplace_back(event, std::move(member));
    hooks = std::move(kept);
}

void log_check_failure(const std::string& error) { util::diag("Checking Mirevane's hooks failed: " + error); }

// Only the installed events are checked, because with_ours pushes into exactly those lists; other
// members may have any shape.
util::Result<void> check_shape(const Value& document) {
    if (!document.is_object()) return util::Error{"Claude Code's settings.json isn't a JSON object"};
    const auto hooks = document.find("hooks");
    if (hooks == document.end()) return {};
    if (!hooks->is_object()) return util::Error{"\"hooks\" in Claude Code's settings.json isn't an object"};
    for (const std::string_view event : installed_events) {
        const auto member = hooks->find(std::string(event));
        if (member != hooks->end() && !member->is_array())
            return util::Error{"\"hooks." + std::string(event) + "\" in Claude Code's settings.json isn't a list"};
    }
    return {};
}

// The document with our handlers replaced by one group per installed event.
util::Result<Value> with_ours(const Value& before, const std::string& command) {
    if (auto shape = check_shape(before); !shape) return shape.error();
    Value after = before;
    if (!after.contains("hooks")) after["hooks"] = Value::object();
    Value& hooks = after["hooks"];
    strip_all(hooks, true);
    for (const std::string_view event : installed_events) {
        Value& list = hooks[std::string(event)];
        // A missing event reads as null through operator[]; check_shape has already refused any
        // present one that isn't a list.
        if (list.is_null()) list = Value::array();
        Value group = Value::object();
        group["hooks"] = Value::array({handler(command)});
        list.push_back(std::move(group));
    }
    return after;
}

// The document without our handlers; any other shape is left as it is.
Value without_ours(const Value& before) {
    Value after = before;
    if (!after.is_object()) return after;
    const auto hooks = after.find("hooks");
    if (hooks == after.end() || !hooks->is_object()) return after;
    // An already empty "hooks" object is left; one that stripping empties is erased.
    const bool had_members = !hooks->empty();
    strip_all(*hooks, false);
    if (had_members && hooks->empty()) after.erase("hooks");
    return after;
}

}  // namespace

util::Result<std::string> hook_command(std::string_view token, std::uint16_t port) {
    if (!plain_token(token)) return util::Error{"The hook token isn't only letters and digits"};
    return "curl -s -m 2 --noproxy '*' -o /dev/null -H 'Content-Type: application/json' -H '" +
           std::string(token_header) + ": " + std::string(token) +
           "' --data-binary @- http://127.0.0.1:" + std::to_string(port) + "/hook || true";
}

Value handler(const std::string& command) {
    Value out = Value::object();
    out["type"] = "command";
    out["async"] = true;
    out["command"] = command;
    return out;
}

// The header may appear anywhere in the command string, so a handler edited by hand still counts
// as ours while it keeps the header.
bool is_ours(const Value& handler) {
    if (!handler.is_object()) return false;
    const auto command = handler.find("command");
    return command != handler.end() && command->is_string() &&
           command->get_ref<const std::string&>().find(token_header) != std::string::npos;
}

std::vector<std::pair<std::string, Value>> find_ours(const Value& document) {
    std::vector<std::pair<std::string, Value>> out;
    if (!document.is_object()) return out;
    const auto hooks = document.find("hooks");
    if (hooks == document.end() || !hooks->is_object()) return out;
    for (const auto& [event, member] : hooks->items()) {
        if (!member.is_array()) continue;
        for (const Value& group : member) {
            if (!group.is_object()) continue;
            const auto list = group.find("hooks");
            if (list == group.end() || !list->is_array()) continue;
            for (const Value& handler : *list)
                if (is_ours(handler)) out.emplace_back(event, handler);
        }
    }
    return out;
}

bool has_ours(const Value& document) { return !find_ours(document).empty(); }

util::Result<void> install(const Path& settings, const std::string& command, const SaveFault& fault) {
    return write_settings(
        settings, [&](const Value& before) { return with_ours(before, command); }, fault);
}

util::Result<void> remove(const Path& settings, const SaveFault& fault) {
    // Removing only takes things out, so a document too large to indent is still written, on one
    // line.
    return write_settings(
        settings, [](const Value& before) { return util::Result<Value>(without_ours(before)); }, fault,
        Oversize::OneLine);
}

InstallState check(const std::optional<Path>& settings, bool switch_on,
                   const std::function<util::Result<std::string>()>& command) {
    if (!settings) {
        log_check_failure(std::string(no_claude_folder));
        return InstallState::Error;
    }
    const auto document = read_settings(*settings);
    if (!document) {
        log_check_failure(document.error().text);
        return InstallState::Error;
    }
    const auto ours = find_ours(*document);
    if (ours.empty()) return InstallState::NotInstalled;
    // With the switch off, any handler of ours counts as installed and nothing is compared or
    // written.
    if (!switch_on) return InstallState::Installed;

    const auto current = command();
    if (!current) {
        log_check_failure(current.error().text);
        return InstallState::Error;
    }
    const Value expected = handler(*current);
    // Up to date needs exactly one handler of ours per installed event, equal to the expected one:
    // two on PreToolUse and none on Stop, an extra one on another event, or an old port each fail
    // it.
    bool up_to_date = ours.size() == installed_events.size();
    for (const std::string_view event : installed_events) {
        const auto count = std::count_if(ours.begin(), ours.end(), [&](const auto& found) {
            return found.first == event && same(found.second, expected);
        });
        const auto on_event =
            std::count_if(ours.begin(), ours.end(), [&](const auto& found) { return found.first == event; });
        if (count != 1 || on_event != 1) up_to_date = false;
    }
    if (up_to_date) return InstallState::Installed;
    // install strips all our handlers and adds fresh ones, so duplicates and stale commands go in
    // one save.
    if (auto installed = install(*settings, *current); !installed) {
        log_check_failure(installed.error().text);
        return InstallState::Error;
    }
    return InstallState::Installed;
}

}  // namespace hooks
