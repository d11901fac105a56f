/*
 * Keeps a table of sessions up to date from hook event payloads. apply_hook prunes idle sessions,
 * creates one on its first event, and then adjusts its working, waiting, compacting, current-tool,
 * subagent and failure fields by event name. Two rings of finished prompt ids and tool-use ids let
 * events that arrive after their prompt or call finished be recognised and mostly ignored.
 * describe_tool condenses a tool's input into a label and a short detail, and hook_shape lists the
 * payload members these functions read.
 */
#include "sessions.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace sessions {
namespace {

using Value = util::json::Value;

constexpr std::string_view ellipsis = "\xE2\x80\xA6";

// A member of the payload when it is text.
std::optional<std::string> text_member(const Value& payload, const char* key) {
    // A member of another type reads as absent, just like a missing one.
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Ids count as absent when empty.
std::optional<std::string> id_member(const Value& payload, const char* key) {
    auto id = text_member(payload, key);
    if (id && id->empty()) return std::nullopt;
    return id;
}

// Non-object input, such as the null value apply_hook passes when tool_input is missing or not an
// object, gives empty text.
std::string text_of(const Value& input, const char* key) {
    if (!input.is_object()) return {};
    return text_member(input, key).value_or(std::string());
}

// The last piece that isn't empty when split at either slash; the text itself when none is.
std::string last_piece(std::string_view path) {
    // Trailing separators are skipped first, so a path ending in "proj\" gives "proj"; text made
    // only of separators, or empty text, comes back unchanged. The loop runs at most once.
    std::size_t end = path.size();
    while (end > 0) {
        while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
        if (end == 0) break;
        std::size_t start = end;
        while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
        return std::string(path.substr(start, end - start));
    }
    return std::string(path);
}

std::string host_of(std::string_view url) {
    // Drops everything up to "://", then cuts at the first '#', '/' or '?'; a port or user part
    // stays in the result.
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    return std::string(url.substr(0, url.find_first_of("#/?")));
}

// A list of background tasks: every entry an object whose known members are text when present.
std::optional<std::vector<std::string>> background_task_ids(const Value& payload) {
    // None when the list is missing or not an array, or when any task is not an object or has a
    // known member that is not text; a task without an id adds an empty id.
    const auto it = payload.find("background_tasks");
    if (it == payload.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& task : *it) {
        if (!task.is_object()) return std::nullopt;
        for (const char* key : {"id", "type", "status", "description", "command"}) {
            const auto member = task.find(key);
            if (member != task.end() && !member->is_string()) return std::nullopt;
        }
        ids.push_back(text_member(task, "id").value_or(std::string()));
    }
    return ids;
}

void clear_tool(Session& session) {
    session.current_tool.reset();
    session.tool_use_id.reset();
    session.tool_since.reset();
}

void start_turn_if_idle(Session& session, std::int64_t now) {
    if (session.working) return;
    session.working = true;
    session.turn_start = now;
    session.done.reset();
}

// Remembering the prompt id makes later events carrying it count as late.
void end_turn(Session& session, const std::optional<std::string>& prompt_id) {
    if (prompt_id) session.finished_prompts.push(*prompt_id);
    session.working = false;
    clear_tool(session);
}

}  // namespace

// At capacity the oldest id is evicted first; repeats are stored again, not merged.
void Ring::push(std::string id) {
    if (ids_.size() >= capacity) ids_.pop_front();
    ids_.push_back(std::move(id));
}

bool Ring::contains(std::string_view id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }

// Lengths are in whatever units util::utf8::head measures; fitting text returns whole, otherwise
// limit minus one units plus the ellipsis, and a zero limit gives empty text.
std::string cut(std::string_view text, std::size_t limit) {
    if (util::utf8::head(text, limit).size() == text.size()) return std::string(text);
    if (limit == 0) return {};
    return std::string(util::utf8::head(text, limit - 1)) + std::string(ellipsis);
}

std::string first_line(std::string_view text, std::size_t limit) {
    // Lines that are blank after trimming are skipped: "\n  \n  ls -la\nmore" gives "ls -la"; text
    // with only blank lines gives empty text.
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = util::utf8::trim(text.substr(0, end));
        if (!line.empty()) return cut(line, limit);
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
}

// The label defaults to the tool name and the detail to empty; unknown names keep both. Every
// detail ends cut to 60.
Tool describe_tool(std::string_view name, const Value& input) {
    Tool tool{std::string(name), {}};
    if (name == "Bash" || name == "PowerShell") {
        tool.detail = first_line(text_of(input, "command"), 60);
    } else if (name == "Read" || name == "Edit" || name == "Write" || name == "MultiEdit") {
        tool.detail = last_piece(text_of(input, "file_path"));
    } else if (name == "NotebookEdit") {
        tool.detail = last_piece(text_of(input, "notebook_path"));
    } else if (name == "Grep" || name == "Glob") {
        tool.detail = text_of(input, "pattern");
    } else if (name == "Task" || name == "Agent") {
        tool.label = "Agent";
        tool.detail = text_of(input, "description");
    } else if (name == "WebFetch") {
        tool.detail = host_of(text_of(input, "url"));
    } else if (name == "WebSearch") {
        tool.detail = text_of(input, "query");
    } else if (name.starts_with("mcp__")) {
        // Example: "mcp__files__read" gives label "files" and detail "read"; without a second "__"
        // the full name stays the label.
        const std::string_view rest = name.substr(5);
        if (const auto split = rest.find("__"); split != std::string_view::npos) {
            tool.label = std::string(rest.substr(0, split));
            tool.detail = std::string(rest.substr(split + 2));
        }
    }
    tool.detail = cut(tool.detail, 60);
    return tool;
}

// The statics are built on first call and shared after. The payload lists exactly the members
// apply_hook reads, with tool_input limited to the members describe_tool reads.
const util::json::Shape& hook_shape() {
    using Build = util::json::Shape::Build;
    static const util::json::Shape scalar{Build::Scalar, {}, {}};
    static const util::json::Shape type{Build::Type, {}, {}};
    // The members describe_tool reads.
    static const util::json::Shape input{Build::Members,
                                         {{"command", scalar},
                                          {"file_path", scalar},
                                          {"notebook_path", scalar},
                                          {"pattern", scalar},
                                          {"description", scalar},
                                          {"url", scalar},
                                          {"query", scalar}},
                                         {}};
    // Only a task's id is used, to ask whether the list holds it, and the other members' types;
    // so each distinct task is kept once, however long the list.
    static const util::json::Shape task{
        Build::Members,
        {{"id", scalar}, {"type", type}, {"status", type}, {"description", type}, {"command", type}},
        {}};
    static const util::json::Shape payload{Build::Members,
                                           {{"session_id", scalar},
                                            {"hook_event_name", scalar},
                                            {"cwd", scalar},
                                            {"prompt_id", scalar},
                                            {"tool_use_id", scalar},
                                            {"agent_id", scalar},
                                            {"tool_input", input},
                                            {"tool_name", scalar},
                                            {"is_interrupt", scalar},
                                            {"prompt", scalar},
                                            {"notification_type", scalar},
                                            {"background_tasks", {Build::Elements, {}, {task}}},
                                            {"error", scalar}},
                                           {}};
    return payload;
}

// Non-object payloads and those without a text session_id change nothing.
void apply_hook(Table& table, const Value& payload, std::int64_t now) {
    if (!payload.is_object()) return;
    const auto id = text_member(payload, "session_id");
    if (!id) return;
    const std::string event = text_member(payload, "hook_event_name").value_or(std::string());

    // Pruning before the lookup means a session idle past the limit is recreated fresh, with its
    // project taken again from cwd.
    agents::prune(table, now);

    if (event == "SessionEnd") {
        table.erase(*id);
        return;
    }

    auto found = table.find(*id);
    if (found == table.end()) {
        Session fresh;
        fresh.id = *id;
        fresh.project = last_piece(text_member(payload, "cwd").value_or(std::string()));
        found = table.emplace(*id, std::move(fresh)).first;
    }
    Session& session = found->second;
    // Set before any early return, so even a replayed call keeps the session from being pruned.
    session.last_event = now;

    const auto prompt_id = id_member(payload, "prompt_id");
    const auto tool_use_id = id_member(payload, "tool_use_id");
    // Late events belong to a prompt whose turn already ended.
    const bool late = prompt_id && session.finished_prompts.contains(*prompt_id);
    // Any agent_id member marks a subagent event, while the list below needs it as text.
    const bool subagent = payload.contains("agent_id");
    const Value no_input;
    const auto input_it = payload.find("tool_input");
    const Value& tool_input = input_it != payload.end() && input_it->is_object() ? *input_it : no_input;
    const auto tool_name = text_member(payload, "tool_name");

    // Any other event ends a permission wait and a compaction; these four keep them.
    if (event != "PermissionRequest" && event != "Notification" && event != "PreCompact" && event != "PreToolUse") {
        // The tool starts running once the wait for permission is over.
        if (session.needs && session.current_tool && !session.tool_since) session.tool_since = now;
        session.needs = false;
        session.compacting = false;
    }

    // An agent joins the list on its first PreToolUse or SubagentStart and leaves on SubagentStop;
    // it is never listed twice.
    if (const auto agent = text_member(payload, "agent_id")) {
        auto& list = session.subagents;
        const auto listed = std::find(list.begin(), list.end(), *agent);
        if (event == "SubagentStop") {
            if (listed != list.end()) list.erase(listed);
        } else if (listed == list.end() && (event == "PreToolUse" || event == "SubagentStart")) {
            list.push_back(*agent);
        }
    }

    if (event == "UserPromptSubmit") {
        // Unlike start_turn_if_idle, a new prompt always restarts the turn, even while one is
        // running, and late is not checked.
        session.working = true;
        session.turn_start = now;
        session.done.reset();
        clear_tool(session);
        session.prompt_line = first_line(text_member(payload, "prompt").value_or(std::string()), 80);
    } else if (event == "PreToolUse") {
        // Late or subagent calls leave the main session's tool as it was.
        if (!late && !subagent) {
            // A call whose result already arrived is replayed history: leave everything as it is.
            if (tool_use_id && session.finished_tools.contains(*tool_use_id)) return;
            start_turn_if_idle(session, now);
            session.current_tool = describe_tool(tool_name.value_or(std::string()), tool_input);
            session.tool_use_id = tool_use_id;
            session.tool_since = now;
        }
    } else if (event == "PostToolUse" || event == "PostToolUseFailure") {
        if (!subagent) {
            // A result with an id clears the tool only when it is the one shown; one without an id
            // clears only a tool that has no id either.
            if (tool_use_id) {
                session.finished_tools.push(*tool_use_id);
                if (session.tool_use_id == tool_use_id) clear_tool(session);
            } else if (!session.tool_use_id) {
                session.current_tool.reset();
                session.tool_since.reset();
            }
            // A result for an unfinished prompt reopens a turn if none is running.
            if (!late) {
                start_turn_if_idle(session, now);
                const auto interrupt = payload.find("is_interrupt");
                const bool interrupted =
                    interrupt != payload.end() && interrupt->is_boolean() && interrupt->get<bool>();
                // An interrupted failure, is_interrupt being boolean true, records nothing; the
                // label comes from describe_tool, giving "Agent failed" for Task or Agent.
                if (event == "PostToolUseFailure" && !interrupted) {
                    Tool failed = describe_tool(tool_name.value_or(std::string()), tool_input);
                    session.failure = Failure{failed.label + " failed", std::move(failed.detail)};
                    session.failure_time = now;
                }
            }
        }
    } else if (event == "PermissionRequest") {
        if (!late) {
            session.needs = true;
            if (tool_name) session.current_tool = describe_tool(*tool_name, tool_input);
        }
    } else if (event == "Notification") {
        const auto kind = text_member(payload, "notification_type").value_or(std::string());
        if (kind == "permission_prompt" || kind == "elicitation_dialog") {
            session.needs = true;
        } else if (kind == "idle_prompt") {
            session.working = false;
            session.needs = false;
            clear_tool(session);
        }
    } else if (event == "PreCompact") {
        session.compacting = true;
    } else if (event == "Stop") {
        if (!late) {
            end_turn(session, prompt_id);
            session.done = now;
            // With a valid task list, subagents not named in it are dropped; with a malformed or
            // missing list the subagents stay.
            if (const auto tasks = background_task_ids(payload)) {
                std::erase_if(session.subagents, [&](const std::string& agent) {
                    return std::find(tasks->begin(), tasks->end(), agent) == tasks->end();
                });
            }
        }
    } else if (event == "StopFailure") {
        if (!late) {
            end_turn(session, prompt_id);
            std::string detail = "API error";
            if (auto error = text_member(payload, "error")) {
                // Underscores become spaces, so "rate_limit" reads "rate limit"; without a text
                // error member the detail stays "API error".
                std::replace(error->begin(), error->end(), '_', ' ');
                detail = first_line(*error, 60);
            }
            session.failure = Failure{"Turn failed", std::move(detail)};
            session.failure_time = now;
        }
    }

    // While permission is awaited the tool has no running time; the check before the subagent list
    // restarts it when the wait ends.
    if (session.needs) session.tool_since.reset();
}

}  // namespace sessions

namespace agents {

void prune(sessions::Table& table, std::int64_t now) {
    std::erase_if(table, [now](const auto& entry) {
        // Negative ages, from a clock that went back, count as zero so such sessions are kept.
        const std::int64_t age = std::max<std::int64_t>(0, now - entry.second.last_event);
        return age >= prune_after_ms;
    });
}

}  // namespace agents
