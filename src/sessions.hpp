#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace sessions {

// Remembers the last 64 ids of one kind, so events that arrive after their turn
// or tool has finished are recognised.
class Ring {
public:
    static constexpr std::size_t capacity = 64;
    void push(std::string id);
    bool contains(std::string_view id) const;
    std::size_t size() const { return ids_.size(); }

private:
    std::deque<std::string> ids_;
};

// A tool as the agents card shows it: a short label and a detail.
struct Tool {
    std::string label;
    std::string detail;
    bool operator==(const Tool&) const = default;
};

// A failure as the agents card shows it: a headline and a detail.
struct Failure {
    std::string headline;
    std::string detail;
    bool operator==(const Failure&) const = default;
};

// One Claude Code session. Times are Unix milliseconds.
struct Session {
    std::string id;
    std::string project;  // set at creation, never changed
    bool working = false;
    bool needs = false;
    bool compacting = false;
    std::optional<std::int64_t> turn_start;
    // None also while Claude Code waits for the user's permission.
    std::optional<std::int64_t> tool_since;
    std::optional<std::int64_t> done;
    std::optional<std::int64_t> failure_time;
    std::int64_t last_event = 0;
    std::string prompt_line;
    std::optional<Tool> current_tool;
    std::optional<std::string> tool_use_id;
    std::optional<Failure> failure;
    std::vector<std::string> subagents;  // in the order they were added
    Ring finished_tools;
    Ring finished_prompts;
};

// The live sessions by id.
using Table = std::unordered_map<std::string, Session>;

// Changes the table for one hook payload (any JSON value) received at `now` (Unix ms).
// Payloads that aren't objects with a text "session_id" change nothing.
void apply_hook(Table& table, const util::json::Value& payload, std::int64_t now);

// What apply_hook reads of a payload: a payload read by this shape changes the table as the
// whole payload would.
const util::json::Shape& hook_shape();

// The label and detail the card shows for a tool call.
Tool describe_tool(std::string_view name, const util::json::Value& input);

// The first line that isn't blank, trimmed and cut to `limit` characters; empty when none.
std::string first_line(std::string_view text, std::size_t limit);

// The text itself when it has at most `limit` characters, else its first limit - 1
// characters and an ellipsis.
std::string cut(std::string_view text, std::size_t limit);

}  // namespace sessions

namespace agents {

// Sessions silent this long leave the table.
inline constexpr std::int64_t prune_after_ms = 43'200'000;

// Drops every session whose last event lies 12 hours or more before `now`.
void prune(sessions::Table& table, std::int64_t now);

}  // namespace agents
