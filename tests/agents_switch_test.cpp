// The Claude Code switches of a settings change and of start-up, over a real hook server on a
// free loopback port and Claude Code's settings.json in a temporary folder.
#include "agents/switches.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "app/setup_agents.hpp"
#include "platform/socket.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;
using hooks::InstallState;
using hooks::Value;
using testing_support::DiagCapture;
using testing_support::TempDir;

// Binds a loopback listener on port 0 so the system picks an unused port and reads that port back.
// The probe closes when it goes out of scope, leaving the port free for the hub. Returns 0 if the
// probe can't listen.
std::uint16_t free_port() {
    auto probe = platform::listen_loopback(0, 1);
    return probe ? probe->local_port().value() : 0;
}

const auto write = testing_support::write_file;
const auto read = testing_support::read_text;

// The exact line the hub logs when its server can't bind, so tests can compare whole diag lines,
// trailing newline included.
std::string listen_failure(std::uint16_t port) {
    return "Couldn't listen on 127.0.0.1:" + std::to_string(port) +
           " for Claude Code (Address already in use); sessions and the status line's usage won't show.\n";
}

// Stops a server the test left running and waits for its thread, outside the Hub lock.
void stop(agents::Hub& hub) {
    // The control handle is copied out under the lock because it outlives the server object, whose
    // reset is what ends it.
    std::shared_ptr<agents::ServerControl> control;
    {
        auto locked = hub.lock();
        // No server is left running after tests that turned both switches off or never started
        // one.
        if (!locked->server) return;
        control = locked->server->control();
        locked->server.reset();
    }
    EXPECT_TRUE(control->wait_ended(std::chrono::seconds(5)));
}

class SwitchTest : public ::testing::Test {
protected:
    // Only "agents" events are collected. The Claude and config folders don't exist until a switch
    // writes into them. A fixed token keeps the written commands predictable, and free_port keeps
    // each test's server on a port of its own.
    SwitchTest() {
        app.add_event_sink([this](const std::string& name, const Value& payload) {
            if (name == "agents") events.push_back(payload);
        });
        agents::HubFields fields;
        fields.claude_folder = dir.path() / "claude";
        fields.claude_settings = settings();
        fields.config_folder = dir.path() / "config";
        fields.port = free_port();
        fields.token = "abc123DEF456abc123";
        hub = std::make_shared<agents::Hub>(app, std::move(fields));
    }
    // Stops any server still running, so its thread doesn't outlive the App and the temporary
    // folder.
    ~SwitchTest() override { stop(*hub); }

    fs::path settings() const { return dir.path() / "claude" / "settings.json"; }
    // Reads and parses settings.json on every call, so each assertion sees what is on disk at that
    // moment.
    Value document() const { return util::json::parse(read(settings())).value(); }
    // Each switch call runs under a single Hub lock, as a settings change does. The answer is
    // whether the switch ends up on, so a failed install answers false.
    bool agents(bool on) {
        auto locked = hub->lock();
        return agents::switch_agents(locked, on);
    }
    bool status_line(bool on) {
        auto locked = hub->lock();
        return agents::switch_status_line(locked, on);
    }
    // Returns the control pointer so tests can compare identity: the same pointer before and after
    // a switch means the server wasn't restarted.
    std::shared_ptr<agents::ServerControl> server() {
        auto locked = hub->lock();
        return locked->server ? locked->server->control() : nullptr;
    }
    std::uint16_t port() { return hub->lock()->port; }

    TempDir dir;
    DiagCapture diag;
    shell::App app;
    std::shared_ptr<agents::Hub> hub;
    std::vector<Value> events;
};

// The status line starts the server first. Turning agents on then reuses it, installs 14 handlers,
// keeps the status line wrapper and logs nothing.
TEST_F(SwitchTest, AgentsJoinTheStatusLinesServer) {
    ASSERT_TRUE(status_line(true));
    const auto running = server();
    ASSERT_TRUE(running);
    ASSERT_TRUE(agents(true));
    EXPECT_EQ(server(), running);
    EXPECT_EQ(hub->lock()->hooks_state, InstallState::Installed);
    EXPECT_EQ(hooks::find_ours(document()).size(), 14u);
    EXPECT_TRUE(hooks::is_wrapper(document()["statusLine"]));
    EXPECT_EQ(events.back()["listening"], true);
    EXPECT_TRUE(diag.lines().empty());
}

// Turning agents off keeps the server the status line needs, clears the session table and removes
// only the hooks. It sends one event saying enabled false with hooks not installed.
TEST_F(SwitchTest, AgentsOffKeepsTheServerForTheStatusLineAndDropsSessions) {
    ASSERT_TRUE(agents(true));
    ASSERT_TRUE(status_line(true));
    // Puts a session into the table directly, so the test can see that turning the switch off
    // empties it.
    sessions::apply_hook(hub->lock()->sessions,
                         Value::parse(R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","cwd":"/w/p"})"),
                         agents::now_ms(*platform::make_clock()));
    const auto running = server();
    // Cleared so that exactly the one emit from turning off is counted.
    events.clear();
    EXPECT_FALSE(agents(false));
    EXPECT_EQ(server(), running);
    EXPECT_TRUE(hub->lock()->sessions.empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["enabled"], false);
    EXPECT_EQ(events[0]["hooks"], "not-installed");
    EXPECT_FALSE(hooks::has_ours(document()));
    EXPECT_TRUE(hooks::is_wrapper(document()["statusLine"]));
}

// The user's own status line is written first, so the test can check that it comes back unchanged
// once both switches are off.
TEST_F(SwitchTest, BothOffInOneChangeStopsTheServerOnce) {
    write(settings(), R"({"statusLine": {"type": "command", "command": "echo mine"}})");
    ASSERT_TRUE(agents(true));
    ASSERT_TRUE(status_line(true));
    const auto running = server();
    EXPECT_FALSE(agents(false));
    EXPECT_EQ(server(), running);  // section A leaves it to the status line's section
    // Only turning the status line off too stops the server, and wait_ended confirms that its
    // thread finished.
    EXPECT_FALSE(status_line(false));
    EXPECT_FALSE(server());
    EXPECT_TRUE(running->wait_ended(std::chrono::seconds(5)));
    EXPECT_EQ(document(), Value::parse(R"({"statusLine": {"type": "command", "command": "echo mine"}})"));
    EXPECT_EQ(hub->lock()->status_line_state, InstallState::NotInstalled);
}

// With another listener on the hub's port, turning the status line on fails. It logs the listen
// failure and then the install failure, leaves the state at Error and starts no server.
TEST_F(SwitchTest, StatusLineOnWithThePortHeldIsRefusedAndStaysAnError) {
    auto holder = platform::listen_loopback(port(), 1);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(status_line(true));
    EXPECT_FALSE(server());
    EXPECT_EQ(hub->lock()->status_line_state, InstallState::Error);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{listen_failure(port()), "Putting in Mirevane's status line failed: 127.0.0.1:" +
                                                                    std::to_string(port()) + " is taken\n"}));
    // Later changes that keep it off try the removal again and find nothing of ours.
    EXPECT_FALSE(status_line(false));
    // A second off with nothing to remove still leaves Error in place, and settings.json is never
    // created.
    EXPECT_FALSE(status_line(false));
    EXPECT_EQ(hub->lock()->status_line_state, InstallState::Error);
    EXPECT_FALSE(fs::exists(settings()));
}

// Agents stay on with the port taken but report not listening. No hooks are written, and the
// Claude folder isn't even created.
TEST_F(SwitchTest, AgentsOnWithThePortHeldIsOnButNotListening) {
    auto holder = platform::listen_loopback(port(), 1);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(agents(true));
    EXPECT_FALSE(server());
    EXPECT_EQ(events.back()["enabled"], true);
    EXPECT_EQ(events.back()["listening"], false);
    EXPECT_EQ(hub->lock()->hooks_state, InstallState::NotInstalled);
    EXPECT_FALSE(fs::exists(settings().parent_path()));
}

// Turning off still happens when settings.json can't be parsed: the server stops, the state
// becomes Error and the broken file is left byte for byte as it was. Only the message's start is
// compared, because the parser's detail follows it.
TEST_F(SwitchTest, RemovalFromInvalidJsonFailsAndTurnsOffAnyway) {
    ASSERT_TRUE(agents(true));
    write(settings(), "{\"hooks\": ");
    EXPECT_FALSE(agents(false));
    EXPECT_FALSE(server());
    EXPECT_EQ(hub->lock()->hooks_state, InstallState::Error);
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_EQ(
        diag.lines()[0].rfind("Removing Mirevane's hooks failed: Claude Code's settings.json isn't valid JSON (", 0),
        0u);
    EXPECT_EQ(read(settings()), "{\"hooks\": ");
}

// A hooks array and a static statusLine are shapes the installers refuse. Each switch answers
// false, starts no server and logs its own reason.
TEST_F(SwitchTest, FailedInstallsKeepTheSwitchesOffAndStopTheServer) {
    write(settings(), R"({"hooks": [], "statusLine": {"type": "static"}})");
    EXPECT_FALSE(agents(true));
    EXPECT_FALSE(server());
    EXPECT_FALSE(status_line(true));
    EXPECT_FALSE(server());
    EXPECT_EQ(hub->lock()->hooks_state, InstallState::Error);
    EXPECT_EQ(hub->lock()->status_line_state, InstallState::Error);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "Installing Mirevane's hooks failed: \"hooks\" in Claude Code's settings.json isn't an object\n",
                  "Putting in Mirevane's status line failed: Claude Code's status line isn't a command\n"}));

    // With both paths cleared, each switch reports the missing settings folder first.
    hub->lock()->claude_settings.reset();
    hub->lock()->config_folder.reset();
    EXPECT_FALSE(agents(true));
    EXPECT_EQ(diag.lines().back(), "Installing Mirevane's hooks failed: Couldn't find Claude Code's settings folder\n");
    EXPECT_FALSE(status_line(true));
    EXPECT_EQ(diag.lines().back(),
              "Putting in Mirevane's status line failed: Couldn't find Claude Code's settings folder\n");
    // With the settings path back but still no config folder, the status line reports that it has
    // nowhere to keep its file.
    hub->lock()->claude_settings = settings();
    EXPECT_FALSE(status_line(true));
    EXPECT_EQ(diag.lines().back(),
              "Putting in Mirevane's status line failed: Mirevane has no config folder to keep Claude Code's status "
              "line in\n");
}

// One emit follows the flag change.
TEST_F(SwitchTest, PrivacyIsSetAndEmitted) {
    {
        auto locked = hub->lock();
        agents::switch_privacy(locked, true);
        EXPECT_TRUE(locked->privacy);
    }
    EXPECT_EQ(events.size(), 1u);
}

// ---- start-up ----

class StartupTest : public ::testing::Test {
protected:
    // CLAUDE_CONFIG_DIR points at the temporary folder and MIREVANE_HOOK_PORT at a free port, so
    // setup reads both from env rather than from the real environment.
    StartupTest() {
        app.add_event_sink([this](const std::string& name, const Value& payload) {
            if (name == "agents") events.push_back(payload);
        });
        env["CLAUDE_CONFIG_DIR"] = (dir.path() / "claude").string();
        env["MIREVANE_HOOK_PORT"] = std::to_string(hook_port);
    }
    // try_state is used because a test may end before start registered a Hub.
    ~StartupTest() override {
        if (auto hub = app.try_state<agents::Hub>()) stop(*hub);
    }

    fs::path settings() const { return dir.path() / "claude" / "settings.json"; }
    fs::path config() const { return dir.path() / "config"; }

    // Runs the agents step of start-up with the record, over a registered settings store.
    void start(settings::Settings record) {
        // The store is registered before setup, so the agents step can save a changed record
        // through it. Records it sends land on channel, where sent() reads them.
        store = std::make_shared<settings::Store>(channel, settings::Look{record, true, settings::SunTheme::None},
                                                  settings::Services{});
        app.manage(store);
        // The context grows with every area's fields; the ones named here are all this step reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
        app::SetupContext context{.app = app,
                                  .args = {},
                                  .getenv = [this](const std::string& name) -> std::optional<std::string> {
                                      // Names missing from env answer nullopt, so clearing env
                                      // hides every variable from setup.
                                      const auto it = env.find(name);
                                      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
                                  },
                                  .config_folder = config(),
                                  .caches_folder = std::nullopt,
                                  .local_data_folder = std::nullopt,
                                  .record = std::make_shared<settings::Settings>(record)};
#pragma GCC diagnostic pop
        // The hub step runs before the agents step, and the Hub is looked up from the App
        // afterwards.
        app::setup_hub(context);
        app::setup_agents(context);
        hub = app.try_state<agents::Hub>();
        ASSERT_TRUE(hub);
    }
    std::string token() {
        auto locked = hub->lock();
        return agents::hook_token(locked);
    }
    // Drains the channel, so each call returns only the records sent since the last one.
    std::vector<settings::Settings> sent() {
        std::vector<settings::Settings> out;
        for (auto& record : channel->poll().messages) out.push_back(std::move(record));
        return out;
    }

    TempDir dir;
    DiagCapture diag;
    std::uint16_t hook_port = free_port();
    std::map<std::string, std::string> env;
    shell::App app;
    std::shared_ptr<settings::Channel> channel = std::make_shared<settings::Channel>();
    std::shared_ptr<settings::Store> store;
    std::shared_ptr<agents::Hub> hub;
    std::vector<Value> events;
};

// With no folder found, both checks fail and log, but the agents switch still starts the server.
TEST_F(StartupTest, NoClaudeFolderFailsBothChecksButTheServerStarts) {
    env.clear();
    env["MIREVANE_HOOK_PORT"] = std::to_string(hook_port);
    env["USERPROFILE"] = "";  // a relative folder counts as none
    settings::Settings record;
    record.claudeAgents = true;
    start(record);
    auto locked = hub->lock();
    EXPECT_FALSE(locked->claude_folder);
    EXPECT_EQ(locked->hooks_state, InstallState::Error);
    EXPECT_EQ(locked->status_line_state, InstallState::Error);
    EXPECT_TRUE(locked->server);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "Checking Mirevane's hooks failed: Couldn't find Claude Code's settings folder\n",
                  "Checking Mirevane's status line failed: Couldn't find Claude Code's settings folder\n"}));
}

// With the switch on but no handlers of ours in the file, start-up writes nothing, sends no record
// and still listens.
TEST_F(StartupTest, NoHandlersWithTheSwitchOnWritesNothing) {
    settings::Settings record;
    record.claudeAgents = true;
    start(record);
    EXPECT_EQ(hub->lock()->hooks_state, InstallState::NotInstalled);
    EXPECT_TRUE(hub->lock()->server);
    EXPECT_FALSE(fs::exists(settings().parent_path()));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["listening"], true);
    EXPECT_TRUE(sent().empty());
}

// Handlers installed for "oldtoken" and port 1 are all rewritten to the current token and hook
// port.
TEST_F(StartupTest, HandlersOfAnOldTokenOrPortAreRewritten) {
    ASSERT_TRUE(hooks::install(settings(), hooks::hook_command("oldtoken", 1).value()));
    settings::Settings record;
    record.claudeAgents = true;
    start(record);
    EXPECT_EQ(hub->lock()->hooks_state, InstallState::Installed);
    const auto ours = hooks::find_ours(util::json::parse(read(settings())).value());
    ASSERT_EQ(ours.size(), 14u);
    for (const auto& [event, handler] : ours)
        EXPECT_EQ(handler, hooks::handler(hooks::hook_command(token(), hook_port).value())) << event;
}

// The record says the status line is on, but the file holds only the user's own line. Start-up
// turns the setting off, saves that through the store, sends one record, leaves the file alone and
// starts no server.
TEST_F(StartupTest, AWrapperGoneFromTheFileTurnsTheSettingOffAndSavesIt) {
    write(settings(), R"({"statusLine": {"type": "command", "command": "echo mine"}})");
    settings::Settings record;
    record.claudeStatusLine = true;
    start(record);
    EXPECT_EQ(hub->lock()->status_line_state, InstallState::NotInstalled);
    EXPECT_FALSE(hub->lock()->statusLine);
    EXPECT_FALSE(hub->lock()->server);
    EXPECT_FALSE(store->look().settings.claudeStatusLine);
    const auto records = sent();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].claudeStatusLine);
    EXPECT_EQ(read(settings()), R"({"statusLine": {"type": "command", "command": "echo mine"}})");
}

TEST_F(StartupTest, AnUpToDateWrapperWithThePortHeldStaysOnAsAnError) {
    write(settings(), R"({"statusLine": {"type": "command", "command": "echo mine"}})");
    fs::permissions(settings(), fs::perms::owner_read | fs::perms::owner_write);  // nothing to narrow
    // The token file holds the token the wrapper was installed with, so start-up sees the wrapper
    // as up to date.
    write(config() / "hook-token", "abc123DEF456abc123");
    ASSERT_TRUE(hooks::install_status_line(settings(), config(), "abc123DEF456abc123", hook_port));
    const std::string installed = read(settings());
    // Holds the hook port, so the hub's own server can't bind it.
    auto holder = platform::listen_loopback(hook_port, 1);
    ASSERT_TRUE(holder);
    settings::Settings record;
    record.claudeStatusLine = true;
    start(record);
    EXPECT_EQ(hub->lock()->status_line_state, InstallState::Error);
    EXPECT_TRUE(hub->lock()->statusLine);
    EXPECT_TRUE(store->look().settings.claudeStatusLine);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(read(settings()), installed);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{listen_failure(hook_port),
                                        "Mirevane's status line posts to 127.0.0.1:" + std::to_string(hook_port) +
                                            ", which something else holds; turning it off takes it "
                                            "out.\n"}));
}

// Each changed step gets the old and applied records. With every switch going from off to on, the
// steps install both pieces and set privacy.
TEST_F(StartupTest, SettingsChangeStepsApplyTheSwitches) {
    start(settings::Settings{});
    settings::Settings old;
    settings::Settings applied;
    applied.claudeAgents = true;
    applied.claudeStatusLine = true;
    applied.claudePrivacy = true;
    app::claude_agents_changed(app, old, applied);
    app::claude_status_line_changed(app, old, applied);
    app::claude_privacy_changed(app, old, applied);
    // Both switches still read true in applied, since both installs succeeded.
    EXPECT_TRUE(applied.claudeAgents);
    EXPECT_TRUE(applied.claudeStatusLine);
    auto locked = hub->lock();
    EXPECT_TRUE(locked->privacy);
    EXPECT_EQ(locked->hooks_state, InstallState::Installed);
    EXPECT_EQ(locked->status_line_state, InstallState::Installed);
}

}  // namespace
