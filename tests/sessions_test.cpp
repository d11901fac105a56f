/*
 * Tests for the sessions code, which turns hook payloads into a Table of Session records keyed by
 * session_id. The text helpers cut and first_line, plus describe_tool, build the labels and
 * details shown for prompts and tools. apply_hook creates or updates a session per payload at a
 * given time: it moves turn, tool, wait, failure and subagent state and ignores late events from a
 * finished prompt or tool. The Ring type bounds how many finished ids are remembered.
 * agents::prune removes sessions that have been silent too long, and apply_hook runs it before
 * each payload.
 */
#include "sessions.hpp"

#include <gtest/gtest.h>

namespace {

using Value = util::json::Value;
using sessions::Session;
using sessions::Table;

// A fixed base time in milliseconds, and the default time of every apply.
constexpr std::int64_t t0 = 1'700'000'000'000;

// Builds a payload for session s1 with the given event name, then copies in the extra members,
// which may replace those two.
Value event(std::string name, Value extra = Value::object()) {
    Value payload = {{"session_id", "s1"}, {"hook_event_name", std::move(name)}};
    for (auto& [key, value] : extra.items()) payload[key] = value;
    return payload;
}

class SessionsTest : public ::testing::Test {
protected:
    void apply(const Value& payload, std::int64_t at = t0) { sessions::apply_hook(table, payload, at); }
    Session& s1() { return table.at("s1"); }
    Table table;
};

// The limit counts characters. Past it, cut keeps one character fewer and adds the three-byte
// marker, so "abcd" at 3 becomes "ab" plus the marker, while three two-byte characters fit
// exactly.
TEST(SessionsText, CutCountsCharactersNotBytes) {
    EXPECT_EQ(sessions::cut("abc", 3), "abc");
    EXPECT_EQ(sessions::cut("abcd", 3), "ab\xE2\x80\xA6");
    EXPECT_EQ(sessions::cut("\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(sessions::cut("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
    EXPECT_EQ(sessions::cut("", 3), "");
}

TEST(SessionsText, FirstLineSkipsBlankLinesAndTrims) {
    // Whitespace-only lines are skipped, and the first line with text is trimmed at both ends.
    EXPECT_EQ(sessions::first_line("   \n\t\n \r\n  npm test\nnext", 60), "npm test");
    EXPECT_EQ(sessions::first_line(" \n \n", 60), "");
    // The multi-byte characters at either end of the text are trimmed like ASCII whitespace.
    EXPECT_EQ(sessions::first_line("\xE3\x80\x80 wide space\xC2\xA0", 60), "wide space");
    EXPECT_EQ(sessions::first_line("line\r\nnext", 60), "line");
    const std::string long_line(61, 'x');
    // 61 characters exceed 60, so 59 are kept plus the marker, and exactly 60 is left whole.
    EXPECT_EQ(sessions::first_line(long_line, 60), std::string(59, 'x') + "\xE2\x80\xA6");
    EXPECT_EQ(sessions::first_line(std::string(60, 'x'), 60), std::string(60, 'x'));
}

TEST(SessionsDescribeTool, Table) {
    struct Case {
        const char* name;
        std::string tool;
        Value input;
        std::string label;
        std::string detail;
    };
    // File tools show the last path part with either separator and a trailing one dropped, though
    // a path of only separators is kept whole. Task is shown as Agent, and WebFetch shows only the
    // host, with or without a scheme. An mcp__server__tool name splits into label and detail. A
    // member of the wrong type, or input that isn't an object, gives an empty detail, and only the
    // detail is ever cut to 60.
    const std::vector<Case> cases = {
        {"bash", "Bash", {{"command", "\n\n  \n  npm test\nls"}}, "Bash", "npm test"},
        {"powershell", "PowerShell", {{"command", "Get-Item"}}, "PowerShell", "Get-Item"},
        {"bash long", "Bash", {{"command", std::string(61, 'a')}}, "Bash", std::string(59, 'a') + "\xE2\x80\xA6"},
        {"read unix", "Read", {{"file_path", "/home/me/app/main.cpp"}}, "Read", "main.cpp"},
        {"edit windows", "Edit", {{"file_path", "C:\\work\\app\\x.h"}}, "Edit", "x.h"},
        {"write trailing slash", "Write", {{"file_path", "dir/sub/"}}, "Write", "sub"},
        {"multiedit only slashes", "MultiEdit", {{"file_path", "//"}}, "MultiEdit", "//"},
        {"notebook", "NotebookEdit", {{"notebook_path", "a/b.ipynb"}}, "NotebookEdit", "b.ipynb"},
        {"grep", "Grep", {{"pattern", "foo.*bar"}}, "Grep", "foo.*bar"},
        {"glob", "Glob", {{"pattern", "**/*.ts"}}, "Glob", "**/*.ts"},
        {"task", "Task", {{"description", "Find the bug"}}, "Agent", "Find the bug"},
        {"agent", "Agent", {{"description", "Review"}}, "Agent", "Review"},
        {"webfetch", "WebFetch", {{"url", "https://example.org/path?q#x"}}, "WebFetch", "example.org"},
        {"webfetch no scheme", "WebFetch", {{"url", "example.org#frag"}}, "WebFetch", "example.org"},
        {"websearch", "WebSearch", {{"query", "weather"}}, "WebSearch", "weather"},
        {"mcp", "mcp__github__create_issue", Value::object(), "github", "create_issue"},
        {"mcp without tool", "mcp__github", Value::object(), "mcp__github", ""},
        {"other", "TodoWrite", {{"todos", "x"}}, "TodoWrite", ""},
        {"member of wrong type", "Bash", {{"command", 12}}, "Bash", ""},
        {"input not an object", "Grep", Value::array({"pattern"}), "Grep", ""},
        {"detail cut, label never", "mcp__" + std::string(70, 's') + "__" + std::string(70, 't'), Value::object(),
         std::string(70, 's'), std::string(59, 't') + "\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tool = sessions::describe_tool(c.tool, c.input);
        EXPECT_EQ(tool.label, c.label);
        EXPECT_EQ(tool.detail, c.detail);
    }
}

TEST(SessionsRing, DropsTheOldestPastSixtyFour) {
    sessions::Ring ring;
    // 65 pushes into a ring that holds 64: only the first is forgotten.
    for (int i = 0; i < 65; ++i) ring.push("id" + std::to_string(i));
    EXPECT_EQ(ring.size(), 64u);
    EXPECT_FALSE(ring.contains("id0"));
    EXPECT_TRUE(ring.contains("id1"));
    EXPECT_TRUE(ring.contains("id64"));
}

TEST_F(SessionsTest, PayloadsWithoutTextSessionIdChangeNothing) {
    // Non-objects, a missing session_id and a non-text session_id are all ignored without creating
    // a session.
    for (const Value& payload : {Value::array(), Value("x"), Value{{"hook_event_name", "Stop"}},
                                 Value{{"session_id", 7}, {"hook_event_name", "UserPromptSubmit"}}}) {
        apply(payload);
    }
    EXPECT_TRUE(table.empty());
}

TEST_F(SessionsTest, EventWithoutNameCreatesAndClearsWaits) {
    // A payload with a session_id but no event name still creates the session.
    apply(Value{{"session_id", "s1"}}, t0);
    ASSERT_EQ(table.size(), 1u);
    s1().needs = true;
    s1().compacting = true;
    // Any event updates last_event and clears needs and compacting.
    apply(Value{{"session_id", "s1"}}, t0 + 5);
    EXPECT_EQ(s1().last_event, t0 + 5);
    EXPECT_FALSE(s1().needs);
    EXPECT_FALSE(s1().compacting);
}

TEST_F(SessionsTest, ProjectFromFirstCwdOnly) {
    struct Case {
        const char* name;
        Value cwd;
        std::string project;
    };
    const std::vector<Case> cases = {
        {"windows trailing", "C:\\work\\app\\", "app"},
        {"single slash", "/", "/"},
        {"absent", nullptr, ""},
        {"not text", 5, ""},
        {"unix", "/home/me/proj", "proj"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table, so the cwd comes from the event that creates the
        // session.
        table.clear();
        Value payload = event("SessionStart");
        if (!c.cwd.is_null()) payload["cwd"] = c.cwd;
        apply(payload);
        EXPECT_EQ(s1().project, c.project);
    }
    // The session exists now, so a later cwd is ignored and the last case's project stays.
    apply(event("UserPromptSubmit", {{"cwd", "/elsewhere/other"}}));
    EXPECT_EQ(s1().project, "proj");
}

TEST_F(SessionsTest, SessionEndRemovesKnownAndIgnoresUnknown) {
    // A SessionEnd for an unknown session does not create one.
    apply(event("SessionEnd"));
    EXPECT_TRUE(table.empty());
    apply(event("SessionStart"));
    apply(event("SessionEnd"));
    EXPECT_TRUE(table.empty());
}

TEST_F(SessionsTest, PromptStartsTurn) {
    apply(event("Stop"), t0);
    // The earlier Stop set done, and the prompt clears it. prompt_line is the first line of the
    // prompt, trimmed.
    apply(event("UserPromptSubmit", {{"prompt", "\n  Fix the build  \nmore"}}), t0 + 10);
    EXPECT_TRUE(s1().working);
    EXPECT_EQ(s1().turn_start, t0 + 10);
    EXPECT_FALSE(s1().done);
    EXPECT_EQ(s1().prompt_line, "Fix the build");
}

TEST_F(SessionsTest, ToolEventsSetAndClearTheCurrentTool) {
    // A PreToolUse starts a turn even without a prompt, and tool_since is the time of that event.
    apply(event("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}, {"tool_use_id", "t1"}}), t0);
    EXPECT_TRUE(s1().working);
    EXPECT_EQ(s1().turn_start, t0);
    ASSERT_TRUE(s1().current_tool);
    EXPECT_EQ(s1().current_tool->detail, "ls");
    EXPECT_EQ(s1().tool_since, t0);

    // Another tool's result keeps the current one.
    apply(event("PostToolUse", {{"tool_use_id", "t2"}}), t0 + 1);
    EXPECT_TRUE(s1().current_tool);
    // Without an id the tool is cleared only when the current tool has none either.
    apply(event("PostToolUse"), t0 + 2);
    EXPECT_TRUE(s1().current_tool);
    apply(event("PostToolUse", {{"tool_use_id", "t1"}}), t0 + 3);
    EXPECT_FALSE(s1().current_tool);
    EXPECT_FALSE(s1().tool_use_id);
    EXPECT_FALSE(s1().tool_since);

    apply(event("PreToolUse", {{"tool_name", "Grep"}}), t0 + 4);
    // The Grep tool had no id, so an empty id matches it and clears it.
    apply(event("PostToolUse", {{"tool_use_id", ""}}), t0 + 5);  // empty counts as absent
    EXPECT_FALSE(s1().current_tool);
}

TEST_F(SessionsTest, PreToolUseOfAFinishedToolIsIgnoredEntirely) {
    // The PostToolUse records t1 as finished, and the idle_prompt notification ends the turn it
    // started.
    apply(event("PostToolUse", {{"tool_use_id", "t1"}}), t0);
    apply(event("Notification", {{"notification_type", "idle_prompt"}}), t0 + 1);
    ASSERT_FALSE(s1().working);
    // A PreToolUse for a finished id changes no tool or turn state, but last_event still moves.
    apply(event("PreToolUse", {{"tool_name", "Bash"}, {"tool_use_id", "t1"}}), t0 + 2);
    EXPECT_FALSE(s1().working);
    EXPECT_FALSE(s1().current_tool);
    EXPECT_FALSE(s1().tool_since);
    EXPECT_EQ(s1().last_event, t0 + 2);
}

// Once prompt p has stopped, events carrying p are late: they don't resume work, set a tool, ask
// for permission, move done or record a failure. A late PostToolUse still records its id as
// finished.
TEST_F(SessionsTest, LateEventsAfterStopDoNotRestartTheTurn) {
    apply(event("UserPromptSubmit", {{"prompt_id", "p"}}), t0);
    apply(event("Stop", {{"prompt_id", "p"}}), t0 + 1);
    ASSERT_FALSE(s1().working);
    ASSERT_EQ(s1().done, t0 + 1);
    apply(event("PostToolUse", {{"prompt_id", "p"}, {"tool_use_id", "late"}}), t0 + 2);
    EXPECT_FALSE(s1().working);
    EXPECT_TRUE(s1().finished_tools.contains("late"));
    apply(event("PreToolUse", {{"prompt_id", "p"}, {"tool_name", "Bash"}}), t0 + 3);
    EXPECT_FALSE(s1().working);
    EXPECT_FALSE(s1().current_tool);
    apply(event("PermissionRequest", {{"prompt_id", "p"}, {"tool_name", "Bash"}}), t0 + 4);
    EXPECT_FALSE(s1().needs);
    apply(event("Stop", {{"prompt_id", "p"}}), t0 + 5);
    EXPECT_EQ(s1().done, t0 + 1);
    apply(event("StopFailure", {{"prompt_id", "p"}}), t0 + 6);
    EXPECT_FALSE(s1().failure);
}

TEST_F(SessionsTest, PermissionWaitPausesToolSince) {
    apply(event("PreToolUse", {{"tool_name", "Bash"}, {"tool_use_id", "t1"}, {"tool_input", {{"command", "rm x"}}}}),
          t0);
    // The wait pauses tool_since but keeps the tool id, and the detail switches to the input the
    // request shows.
    apply(event("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf x"}}}}), t0 + 1);
    EXPECT_TRUE(s1().needs);
    EXPECT_FALSE(s1().tool_since);
    EXPECT_EQ(s1().tool_use_id, "t1");
    EXPECT_EQ(s1().current_tool->detail, "rm -rf x");

    // PreToolUse is one of the four events that keep needs.
    apply(event("PreToolUse", {{"tool_name", "Bash"}, {"tool_use_id", "t2"}}), t0 + 2);
    EXPECT_TRUE(s1().needs);
    EXPECT_FALSE(s1().tool_since);

    // Any other event ends the wait and the tool starts running now.
    apply(event("SubagentStart"), t0 + 3);
    EXPECT_FALSE(s1().needs);
    EXPECT_EQ(s1().tool_since, t0 + 3);

    // The PreToolUse above replaced the id with t2, so this result clears the tool.
    apply(event("PostToolUse", {{"tool_use_id", "t2"}}), t0 + 4);
    EXPECT_FALSE(s1().current_tool);
}

TEST_F(SessionsTest, NotificationKinds) {
    apply(event("UserPromptSubmit"), t0);
    apply(event("PreCompact"), t0 + 1);
    // A permission prompt sets needs and leaves compacting from PreCompact alone, and an unknown
    // type keeps needs as it is.
    apply(event("Notification", {{"notification_type", "permission_prompt"}}), t0 + 2);
    EXPECT_TRUE(s1().needs);
    EXPECT_TRUE(s1().compacting);
    apply(event("Notification", {{"notification_type", "something"}}), t0 + 3);
    EXPECT_TRUE(s1().needs);
    // idle_prompt ends the turn and the wait but not compacting, and it doesn't mark the turn
    // done.
    apply(event("Notification", {{"notification_type", "idle_prompt"}}), t0 + 4);
    EXPECT_FALSE(s1().working);
    EXPECT_FALSE(s1().needs);
    EXPECT_TRUE(s1().compacting);
    EXPECT_FALSE(s1().done);
    table.clear();
    // On a fresh session an elicitation dialog sets needs too.
    apply(event("Notification", {{"notification_type", "elicitation_dialog"}}), t0);
    EXPECT_TRUE(s1().needs);
}

TEST_F(SessionsTest, FailuresOfToolsAndTurns) {
    struct Case {
        const char* name;
        Value payload;
        std::optional<sessions::Failure> failure;
    };
    // A tool failure is named after the tool, with the input's detail. Only a boolean true
    // interrupt, or an agent_id, suppresses it. A turn failure turns the error code's underscore
    // into a space and uses "API error" when the code is absent or not text, while an empty code
    // stays empty. failure_time is set only with a failure.
    const std::vector<Case> cases = {
        {"tool failure", event("PostToolUseFailure", {{"tool_name", "Bash"}, {"tool_input", {{"command", "make"}}}}),
         sessions::Failure{"Bash failed", "make"}},
        {"interrupt", event("PostToolUseFailure", {{"tool_name", "Bash"}, {"is_interrupt", true}}), std::nullopt},
        {"interrupt as text", event("PostToolUseFailure", {{"tool_name", "Bash"}, {"is_interrupt", "true"}}),
         sessions::Failure{"Bash failed", ""}},
        {"rate limit", event("StopFailure", {{"error", "rate_limit"}}), sessions::Failure{"Turn failed", "rate limit"}},
        {"no error", event("StopFailure"), sessions::Failure{"Turn failed", "API error"}},
        {"empty error", event("StopFailure", {{"error", ""}}), sessions::Failure{"Turn failed", ""}},
        {"error not text", event("StopFailure", {{"error", 3}}), sessions::Failure{"Turn failed", "API error"}},
        {"subagent tool failure", event("PostToolUseFailure", {{"tool_name", "Bash"}, {"agent_id", "a"}}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table.clear();
        apply(event("UserPromptSubmit"), t0);
        apply(c.payload, t0 + 7);
        EXPECT_EQ(s1().failure, c.failure);
        EXPECT_EQ(s1().failure_time, c.failure ? std::optional<std::int64_t>(t0 + 7) : std::nullopt);
    }
}

TEST_F(SessionsTest, StopFailureEndsTheTurnWithoutDone) {
    // StopFailure ends the turn like Stop but leaves done unset, and it records the prompt as
    // finished so later events for it count as late.
    apply(event("UserPromptSubmit", {{"prompt_id", "p"}}), t0);
    apply(event("StopFailure", {{"prompt_id", "p"}}), t0 + 1);
    EXPECT_FALSE(s1().working);
    EXPECT_FALSE(s1().done);
    EXPECT_TRUE(s1().finished_prompts.contains("p"));
}

TEST_F(SessionsTest, SubagentsList) {
    // SubagentStart and a subagent's PreToolUse add its id once, in first-seen order, while a
    // PostToolUse from an unknown agent adds nothing.
    apply(event("SubagentStart", {{"agent_id", "a"}}));
    apply(event("SubagentStart", {{"agent_id", "a"}}));
    apply(event("PreToolUse", {{"agent_id", "b"}, {"tool_name", "Bash"}}));
    apply(event("PostToolUse", {{"agent_id", "c"}}));
    EXPECT_EQ(s1().subagents, (std::vector<std::string>{"a", "b"}));
    // Subagent tool events leave the main session's tool alone.
    EXPECT_FALSE(s1().current_tool);
    EXPECT_FALSE(s1().working);

    // A null agent_id neither adds a subagent nor sets the main session's tool.
    apply(event("PreToolUse", {{"agent_id", nullptr}, {"tool_name", "Bash"}}));
    EXPECT_FALSE(s1().current_tool);
    EXPECT_EQ(s1().subagents.size(), 2u);

    apply(event("SubagentStop", {{"agent_id", "a"}}));
    EXPECT_EQ(s1().subagents, (std::vector<std::string>{"b"}));

    // No list, a null list, a list naming b, or a list whose id isn't text all leave b. Only an
    // empty list clears the subagents.
    apply(event("Stop"));
    EXPECT_EQ(s1().subagents, (std::vector<std::string>{"b"}));
    apply(event("Stop", {{"background_tasks", Value::array({Value{{"id", "b"}, {"type", "x"}}})}}));
    EXPECT_EQ(s1().subagents, (std::vector<std::string>{"b"}));
    apply(event("Stop", {{"background_tasks", Value::array({Value{{"id", 3}}})}}));
    EXPECT_EQ(s1().subagents, (std::vector<std::string>{"b"}));
    apply(event("Stop", {{"background_tasks", nullptr}}));
    EXPECT_EQ(s1().subagents, (std::vector<std::string>{"b"}));
    apply(event("Stop", {{"background_tasks", Value::array()}}));
    EXPECT_TRUE(s1().subagents.empty());

    // "Stop" from a subagent still ends the main turn.
    apply(event("UserPromptSubmit"));
    apply(event("Stop", {{"agent_id", "z"}}), t0 + 9);
    EXPECT_FALSE(s1().working);
    EXPECT_EQ(s1().done, t0 + 9);
}

TEST_F(SessionsTest, SixtyFifthFinishedToolForgetsTheFirst) {
    // 65 finished ids overflow the 64-id ring, so t0 is forgotten. The idle_prompt then ends the
    // turn, so only an accepted PreToolUse can make it working again.
    for (int i = 0; i < 65; ++i) apply(event("PostToolUse", {{"tool_use_id", "t" + std::to_string(i)}}));
    apply(event("Notification", {{"notification_type", "idle_prompt"}}));
    apply(event("PreToolUse", {{"tool_use_id", "t0"}, {"tool_name", "Bash"}}));
    EXPECT_TRUE(s1().working);
    EXPECT_TRUE(s1().current_tool);
}

TEST_F(SessionsTest, PruneDropsSessionsSilentTwelveHours) {
    apply(Value{{"session_id", "old"}}, t0);
    apply(Value{{"session_id", "new"}}, t0 + 1);
    // A session is dropped once now minus its last event reaches prune_after_ms: one millisecond
    // short keeps both, and exactly that long drops old.
    agents::prune(table, t0 + agents::prune_after_ms - 1);
    EXPECT_EQ(table.size(), 2u);
    agents::prune(table, t0 + agents::prune_after_ms);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(table.contains("new"));
    // A last event in the future counts as just now.
    agents::prune(table, t0 - 1'000'000);
    EXPECT_EQ(table.size(), 1u);
    // Applying an event prunes first.
    apply(Value{{"session_id", "other"}}, t0 + 1 + agents::prune_after_ms);
    EXPECT_FALSE(table.contains("new"));
}

}  // namespace
