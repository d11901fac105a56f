/*
 * Tests the agents hub's session rows, snapshot JSON, emits, the get_agents command, start-up
 * settling and setup, the search for Claude Code's folder, and the hook token file. AgentsTest
 * feeds hook payloads straight into the Hub's session table with timestamps counted from t0, then
 * reads snapshots at chosen times. That lets the timing rules be checked exactly at their bounds,
 * such as stale_after_ms and done_shown_ms. Events are gathered from the App's sink to count
 * emits. TokenTest points a Hub at a temporary config folder and checks how hook_token reads,
 * replaces, saves and caches the token.
 */
#include "agents.hpp"

#include <sys/stat.h>
#include <fstream>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "platform/socket.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

using Value = util::json::Value;
using agents::RowState;
using testing_support::DiagCapture;
using testing_support::TempDir;

// A fixed epoch in milliseconds, so the since values in the snapshot JSON come out predictable,
// such as 1700000000000 in RowJsonShape.
constexpr std::int64_t t0 = 1'700'000'000'000;

class AgentsTest : public ::testing::Test {
protected:
    // The hub gets port 0 and no folders, so nothing these tests do can write into Claude Code's
    // settings.
    AgentsTest() {
        app.add_event_sink([this](const std::string& name, const Value& payload) {
            if (name == "agents") events.push_back(payload);
        });
        agents::HubFields fields;
        fields.port = 0;
        hub = std::make_shared<agents::Hub>(app, std::move(fields));
    }

    // Applies one payload to the session table under the Hub lock, stamped with the given time
    // rather than the clock.
    void hook(Value payload, std::int64_t at) {
        auto locked = hub->lock();
        sessions::apply_hook(locked->sessions, payload, at);
    }
    // Builds the minimal payload from an id and an event name, then copies each key of extra over
    // it.
    void hook(std::string id, std::string name, std::int64_t at, Value extra = Value::object()) {
        Value payload = {{"session_id", std::move(id)}, {"hook_event_name", std::move(name)}};
        for (auto& [key, value] : extra.items()) payload[key] = value;
        hook(std::move(payload), at);
    }
    // Takes a snapshot at a caller-chosen now, so staleness and done-row expiry can be probed at
    // exact offsets from t0.
    agents::Snapshot at(std::int64_t now) {
        auto locked = hub->lock();
        return agents::snapshot(locked, now);
    }
    // Sets the flag directly, without switch_agents, so no hooks are installed and no server
    // starts.
    void enable(bool on = true) { hub->lock()->enabled = on; }

    shell::App app;
    std::shared_ptr<agents::Hub> hub;
    std::vector<Value> events;
};

// With the switch off, the snapshot shows no rows, but its hooks field still reports the install
// state ("error" here).
TEST_F(AgentsTest, SwitchOffShowsNoRowsButTheHooksState) {
    hook("s1", "UserPromptSubmit", t0);
    hub->lock()->hooks_state = hooks::InstallState::Error;
    const auto off = at(t0);
    EXPECT_FALSE(off.enabled);
    EXPECT_FALSE(off.listening);
    EXPECT_TRUE(off.sessions.empty());
    EXPECT_EQ(agents::to_json(off).dump(), R"({"enabled":false,"hooks":"error","listening":false,"sessions":[]})");
    // The table itself is kept (and not pruned) while off.
    EXPECT_EQ(hub->lock()->sessions.size(), 1u);
}

// Listening needs both a running server and the enabled flag, and it drops again once the server
// is reset and its thread has ended.
TEST_F(AgentsTest, ListeningOnlyWithServerAndSwitch) {
    {
        auto locked = hub->lock();
        agents::start_server(locked);
        ASSERT_TRUE(locked->server);
    }
    EXPECT_FALSE(at(t0).listening);  // the server runs for the status line alone
    enable();
    EXPECT_TRUE(at(t0).listening);
    std::shared_ptr<agents::ServerControl> control;
    {
        auto locked = hub->lock();
        control = locked->server->control();
        locked->server.reset();
    }
    EXPECT_TRUE(control->wait_ended(std::chrono::seconds(5)));
    EXPECT_FALSE(at(t0).listening);
}

// The project is the last part of cwd ("/w/app" gives "app") and doing comes from the prompt.
// since stays at the prompt's t0 even though the subagent event came at t0+1, and each
// SubagentStart adds one to subagents.
TEST_F(AgentsTest, RowJsonShape) {
    enable();
    hook("s1", "UserPromptSubmit", t0, {{"cwd", "/w/app"}, {"prompt", "Fix it"}});
    hook("s1", "SubagentStart", t0 + 1, {{"agent_id", "a"}});
    EXPECT_EQ(agents::to_json(at(t0 + 2)).dump(),
              R"({"enabled":true,"hooks":"not-installed","listening":false,"sessions":[)"
              R"({"id":"s1","project":"app","state":"working","doing":"Fix it","since":1700000000000,)"
              R"("stale":false,"subagents":1}]})");
}

// quiet has only a prompt, so it turns stale at exactly t0 + stale_after_ms and not one
// millisecond before. busy has a PreToolUse under way and isn't stale even ten times that long
// after.
TEST_F(AgentsTest, StaleFromExactlyFifteenMinutesWithoutATool) {
    enable();
    hook("quiet", "UserPromptSubmit", t0);
    hook("busy", "PreToolUse", t0, {{"tool_name", "Bash"}});
    const auto before = at(t0 + agents::stale_after_ms - 1);
    const auto after = at(t0 + agents::stale_after_ms);
    const auto much_later = at(t0 + 10 * agents::stale_after_ms);
    // Fails the test, rather than answering false, when the snapshot has no row with that id.
    auto stale = [](const agents::Snapshot& s, const std::string& id) {
        for (const auto& row : s.sessions)
            if (row.id == id) return row.stale;
        ADD_FAILURE() << "no row " << id;
        return false;
    };
    EXPECT_FALSE(stale(before, "quiet"));
    EXPECT_TRUE(stale(after, "quiet"));
    EXPECT_FALSE(stale(after, "busy"));
    EXPECT_FALSE(stale(much_later, "busy"));
}

// Stop at t0+10 makes the row Done, with since moved to t0+10 and the prompt kept as doing. The
// row shows until done_shown_ms after the stop, then drops from the snapshot while the table still
// holds the session.
TEST_F(AgentsTest, DoneRowsLeaveAfterThirtyMinutesButTheSessionStays) {
    enable();
    hook("s1", "UserPromptSubmit", t0, {{"prompt", "Ship"}});
    hook("s1", "Stop", t0 + 10);
    const auto shown = at(t0 + 10 + agents::done_shown_ms - 1);
    ASSERT_EQ(shown.sessions.size(), 1u);
    EXPECT_EQ(shown.sessions[0].state, RowState::Done);
    EXPECT_EQ(shown.sessions[0].since, t0 + 10);
    EXPECT_EQ(shown.sessions[0].doing, "Ship");
    EXPECT_TRUE(at(t0 + 10 + agents::done_shown_ms).sessions.empty());
    EXPECT_EQ(hub->lock()->sessions.size(), 1u);
}

// A StopFailure ends the turn as Done with a failure headline that carries the error, its
// underscore shown as a space. A tool failure followed by an idle notification leaves its session
// off the list.
TEST_F(AgentsTest, FailedTurnsShowDoneToolFailuresDoNot) {
    enable();
    hook("turn", "UserPromptSubmit", t0);
    hook("turn", "StopFailure", t0 + 5, {{"error", "rate_limit"}});
    hook("tool", "UserPromptSubmit", t0);
    hook("tool", "PostToolUseFailure", t0 + 1, {{"tool_name", "Bash"}});
    hook("tool", "Notification", t0 + 2, {{"notification_type", "idle_prompt"}});
    const auto s = at(t0 + 6);
    ASSERT_EQ(s.sessions.size(), 1u);
    EXPECT_EQ(s.sessions[0].id, "turn");
    EXPECT_EQ(s.sessions[0].state, RowState::Done);
    EXPECT_EQ(s.sessions[0].since, t0 + 5);
    EXPECT_EQ(s.sessions[0].doing, "Turn failed \xC2\xB7 rate limit");

    // A failure from before the current turn started doesn't count.
    hook("turn", "UserPromptSubmit", t0 + 20);
    hook("turn", "Notification", t0 + 21, {{"notification_type", "idle_prompt"}});
    EXPECT_TRUE(at(t0 + 22).sessions.empty());
}

// Each case clears the table, replays its events all at t0 and reads at t0+1, so only the event
// order decides the state and the doing text.
TEST_F(AgentsTest, DoingTexts) {
    enable();
    struct Case {
        const char* name;
        std::vector<Value> events;
        RowState state;
        std::optional<std::string> doing;
    };
    auto ev = [](std::string name, Value extra = Value::object()) {
        Value payload = {{"session_id", "s"}, {"hook_event_name", std::move(name)}};
        for (auto& [key, value] : extra.items()) payload[key] = value;
        return payload;
    };
    const std::vector<Case> cases = {
        {"tool with detail",
         {ev("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/a/b.c"}}}})},
         RowState::Working,
         "Read \xC2\xB7 b.c"},
        {"needs tool without detail",
         {ev("UserPromptSubmit"), ev("PermissionRequest", {{"tool_name", "Foo"}})},
         RowState::Needs,
         "Foo"},
        {"needs without tool shows the prompt",
         {ev("UserPromptSubmit", {{"prompt", "Go"}}), ev("Notification", {{"notification_type", "permission_prompt"}})},
         RowState::Needs,
         "Go"},
        {"compacting while working",
         {ev("UserPromptSubmit"), ev("PreCompact")},
         RowState::Working,
         "Compacting context"},
        {"compacting while idle", {ev("PreCompact")}, RowState::Working, "Compacting context"},
        {"empty prompt is null", {ev("UserPromptSubmit")}, RowState::Working, std::nullopt},
        {"tool failure headline",
         {ev("UserPromptSubmit"), ev("StopFailure", {{"error", ""}})},
         RowState::Done,
         "Turn failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub->lock()->sessions.clear();
        for (const auto& e : c.events) hook(e, t0);
        const auto s = at(t0 + 1);
        ASSERT_EQ(s.sessions.size(), 1u);
        EXPECT_EQ(s.sessions[0].state, c.state);
        EXPECT_EQ(s.sessions[0].doing, c.doing);
    }
    // Privacy hides doing even where the last case had text.
    hub->lock()->privacy = true;
    EXPECT_EQ(at(t0 + 1).sessions[0].doing, std::nullopt);
}

// Needs rows come first, newest first, with a tie at t0+3 ordered by id (n-a before n-b). Working
// rows follow, and Done rows come last even though done's stop at t0+50 is the newest time.
TEST_F(AgentsTest, RowsSortByStateThenNewestThenId) {
    enable();
    hook("done", "UserPromptSubmit", t0);
    hook("done", "Stop", t0 + 50);
    hook("work", "UserPromptSubmit", t0 + 1);
    hook("n-old", "Notification", t0 + 2, {{"notification_type", "permission_prompt"}});
    hook("n-b", "Notification", t0 + 3, {{"notification_type", "permission_prompt"}});
    hook("n-a", "Notification", t0 + 3, {{"notification_type", "permission_prompt"}});
    std::vector<std::string> order;
    for (const auto& row : at(t0 + 60).sessions) order.push_back(row.id);
    EXPECT_EQ(order, (std::vector<std::string>{"n-a", "n-b", "n-old", "work", "done"}));
}

// A repeated emit with an unchanged payload is dropped. A new session, or turning on privacy
// (which hides the prompt), changes the payload, so each of those goes out once.
TEST_F(AgentsTest, EmitOnlyWhenThePayloadChanged) {
    enable();
    {
        auto locked = hub->lock();
        agents::emit(locked);
        agents::emit(locked);
    }
    ASSERT_EQ(events.size(), 1u);
    // emit takes no time argument, so the hook is stamped with the real clock to keep the row
    // current when emit builds its snapshot.
    hook("s1", "UserPromptSubmit", agents::now_ms(*platform::make_clock()), {{"prompt", "Go"}});
    {
        auto locked = hub->lock();
        agents::emit(locked);
        agents::emit(locked);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["sessions"][0]["id"], "s1");
    hub->lock()->privacy = true;
    {
        auto locked = hub->lock();
        agents::emit(locked);
    }
    EXPECT_EQ(events.size(), 3u);
}

// Before the hub is registered, dispatch answers with an error naming both "hub" and "get_agents".
// Once the hub is managed, it answers the snapshot and sends no event.
TEST_F(AgentsTest, GetAgentsAnswersTheSnapshotWithoutEmitting) {
    const shell::Invocation call{"get_agents", Value::object(), "desktop", {}};
    // Starts out as an error, so a dispatch that never called back would fail the assertion below.
    util::Result<Value> answer = util::Error{"no answer"};
    commands::dispatch(app, call, [&](util::Result<Value> r) { answer = std::move(r); });
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().text.find("hub"), std::string::npos);
    EXPECT_NE(answer.error().text.find("get_agents"), std::string::npos);

    app.manage(hub);
    enable();
    hook("s1", "UserPromptSubmit", agents::now_ms(*platform::make_clock()));
    commands::dispatch(app, call, [&](util::Result<Value> r) { answer = std::move(r); });
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["enabled"], true);
    EXPECT_EQ((*answer)["sessions"][0]["id"], "s1");
    EXPECT_TRUE(events.empty());
    // The last emitted payload is untouched, so the next emit still goes out.
    auto locked = hub->lock();
    agents::emit(locked);
    EXPECT_EQ(events.size(), 1u);
}

// The first call turns on only privacy, starts no server and emits enabled false. The status line
// flag ends off in this hub, which has no settings path. The second call turns on agents, starts
// the server and emits listening true with hooks still not installed.
TEST_F(AgentsTest, StartupSettlingStartsTheServerOnlyForTheAgentsSwitch) {
    {
        auto locked = hub->lock();
        agents::settle_at_startup(locked, false, true, true);
        EXPECT_FALSE(locked->server);
        EXPECT_TRUE(locked->privacy);
        EXPECT_FALSE(locked->statusLine);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["enabled"], false);

    std::shared_ptr<agents::ServerControl> control;
    {
        auto locked = hub->lock();
        agents::settle_at_startup(locked, true, false, false);
        ASSERT_TRUE(locked->server);
        control = locked->server->control();
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["enabled"], true);
    EXPECT_EQ(events[1]["listening"], true);
    EXPECT_EQ(events[1]["hooks"], "not-installed");
    hub->lock()->server.reset();
    EXPECT_TRUE(control->wait_ended(std::chrono::seconds(5)));
}

TEST(AgentsSetup, RegistersTheHubAndStartsTheServerForTheAgentsSwitch) {
    TempDir dir;
    std::uint16_t port = 0;
    {
        // The probe is closed at the end of the block, so the port is free again when setup binds
        // it.
        auto probe = platform::listen_loopback(0, 1);
        ASSERT_TRUE(probe);
        port = probe->local_port().value();
    }
    const std::map<std::string, std::string> env = {{"CLAUDE_CONFIG_DIR", (dir.path() / "claude").string()},
                                                    {"MIREVANE_HOOK_PORT", std::to_string(port)}};
    shell::App app;
    std::vector<Value> events;
    app.add_event_sink([&](const std::string& name, const Value& payload) {
        if (name == "agents") events.push_back(payload);
    });
    auto record = std::make_shared<settings::Settings>();
    record->claudeAgents = true;
    record->claudePrivacy = true;
    // The context grows with every area's fields; the ones named here are all this step reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    app::SetupContext context{.app = app,
                              .args = {},
                              .getenv = [&](const std::string& name) -> std::optional<std::string> {
                                  const auto it = env.find(name);
                                  return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
                              },
                              .config_folder = dir.path() / "config",
                              .caches_folder = std::nullopt,
                              .local_data_folder = std::nullopt,
                              .record = record};
#pragma GCC diagnostic pop
    app::setup_hub(context);
    app::setup_agents(context);

    const auto hub = app.try_state<agents::Hub>();
    ASSERT_TRUE(hub);
    std::shared_ptr<agents::ServerControl> control;
    {
        auto locked = hub->lock();
        EXPECT_EQ(locked->claude_folder, dir.path() / "claude");
        EXPECT_EQ(locked->claude_settings, dir.path() / "claude" / "settings.json");
        EXPECT_TRUE(locked->enabled);
        EXPECT_TRUE(locked->privacy);
        EXPECT_EQ(locked->port, port);
        ASSERT_TRUE(locked->server);
        EXPECT_EQ(locked->server->port(), port);
        control = locked->server->control();
        EXPECT_EQ(util::read_file(dir.path() / "config" / "hook-token").value(), *locked->token);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["listening"], true);
    hub->lock()->server.reset();
    EXPECT_TRUE(control->wait_ended(std::chrono::seconds(5)));
}

// A non-empty CLAUDE_CONFIG_DIR is used as it is; an empty one falls through. After it,
// USERPROFILE wins over HOME, with .claude appended. With none of them set, there is no folder.
TEST(AgentsClaudeFolder, Table) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> folder;
    };
    const std::vector<Case> cases = {
        {"config dir", {{"CLAUDE_CONFIG_DIR", "/c"}, {"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/c"},
        {"empty config dir", {{"CLAUDE_CONFIG_DIR", ""}, {"USERPROFILE", "/u"}}, "/u/.claude"},
        {"profile before home", {{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/u/.claude"},
        {"home stands in", {{"HOME", "/h"}}, "/h/.claude"},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = c.env;
        const auto folder = agents::find_claude_folder([&](const std::string& name) -> std::optional<std::string> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        EXPECT_EQ(folder, c.folder);
    }
}

class TokenTest : public ::testing::Test {
protected:
    std::string token() {
        auto locked = hub.lock();
        return agents::hook_token(locked);
    }
    std::filesystem::path file() const { return dir.path() / "config" / "hook-token"; }
    void write(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    // Made tokens are exactly 32 lowercase hex characters, which is how a replaced file is told
    // apart from a kept one.
    static bool is_new_token(const std::string& text) {
        return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    }

    TempDir dir;
    shell::App app;
    // Built by a lambda so config_folder can use dir. This works only because dir is declared, and
    // so constructed, before hub.
    agents::Hub hub{app, [this] {
                        agents::HubFields fields;
                        fields.config_folder = dir.path() / "config";
                        return fields;
                    }()};
};

// Blanks around the text are trimmed. Kept tokens run from 16 to 128 characters of letters.
// Fifteen characters, a hyphen, 129 characters or an empty file each get a new token, one diag
// line and a rewritten file.
TEST_F(TokenTest, UsableTokensAreTrimmedOthersReplaced) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"sixteen letters between blanks", "  abcdefghABCDEFGH \n", "abcdefghABCDEFGH"},
        {"fifteen letters", "abcdefghABCDEFG", std::nullopt},
        {"hyphen", "abcdefgh-ABCDEFGH", std::nullopt},
        {"too long", std::string(129, 'a'), std::nullopt},
        {"longest", std::string(128, 'a'), std::string(128, 'a')},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the cached token, so each case reads the file again instead of getting the first
        // answer.
        hub.lock()->token.reset();
        write(c.content);
        // A fresh capture for each case, so each case counts only its own diag lines.
        DiagCapture diag;
        const std::string answered = token();
        if (c.kept) {
            EXPECT_EQ(answered, *c.kept);
            EXPECT_TRUE(diag.lines().empty());
        } else {
            EXPECT_TRUE(is_new_token(answered)) << answered;
            EXPECT_EQ(diag.lines(),
                      std::vector<std::string>{file().string() + " doesn't hold a usable token; making a new one.\n"});
            EXPECT_EQ(util::read_file(file()).value(), answered);
        }
    }
}

// With no file, a token is made quietly and saved owner-only (mode 0600). The cached value then
// answers even after the file is deleted.
TEST_F(TokenTest, MissingFileMakesAnOwnerOnlyTokenOnceAndQuietly) {
    DiagCapture diag;
    const std::string first = token();
    EXPECT_TRUE(is_new_token(first));
    EXPECT_EQ(util::read_file(file()).value(), first);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(token(), first);
    std::filesystem::remove(file());
    EXPECT_EQ(token(), first);  // the cache answers for the rest of the run
    EXPECT_TRUE(diag.lines().empty());
}

// A plain file named config stops the folder from being made, so saving fails. The failure is
// logged once, and the made token is still answered and cached.
TEST_F(TokenTest, SaveFailureIsLoggedAndTheTokenStillAnswered) {
    std::filesystem::create_directories(dir.path());
    std::ofstream(dir.path() / "config") << "a file where the folder should be";
    DiagCapture diag;
    const std::string made = token();
    EXPECT_TRUE(is_new_token(made));
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_TRUE(diag.lines()[0].starts_with("Saving " + file().string() + " failed ("));
    EXPECT_TRUE(diag.lines()[0].ends_with("); the hooks are brought up to date at the next start.\n"));
    // The log line never contains the token itself.
    EXPECT_EQ(diag.lines()[0].find(made), std::string::npos);
    EXPECT_EQ(token(), made);
}

// With no config folder, the token is still made (32 characters) and cached for later calls.
// new_token makes a different value each call, and random_hex gives 16 characters.
TEST(AgentsToken, WithoutConfigFolderMadeAndCachedNotSaved) {
    shell::App app;
    agents::Hub hub(app, agents::HubFields{});
    auto locked = hub.lock();
    const std::string first = agents::hook_token(locked);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(agents::hook_token(locked), first);
    EXPECT_NE(agents::new_token(), first);
    EXPECT_EQ(agents::random_hex().size(), 16u);
}

}  // namespace
