// The whole start-up sequence in one process, over a fake window backend: the order of the
// states and threads, the thread table's failures, the tray and layer failures, --settings.
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agents.hpp"
#include "app/setup.hpp"
#include "app/windows.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_shell_backend.hpp"
#include "focus.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "network.hpp"
#include "platform/displays.hpp"
#include "platform/registry.hpp"
#include "rates.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "system.hpp"
#include "updates.hpp"
#include "upnext.hpp"
#include "usage.hpp"
#include "volume.hpp"
#include "weather.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The managed states in the order start-up registers them.
const std::vector<std::string> registration_order = {
    "settings::Store", "agents::Hub",      "usage::Poller",    "media::Media",    "volume::Mixer",
    "system::Monitor", "network::Lookout", "weather::Station", "rates::Exchange", "upnext::Agenda",
    "focus::Timer",    "hotkey::Shortcut", "updates::Updater", "hover::Hover",
};

// Lists the names of the states the app holds right now. Each entry of `present` sits at the same
// index as its name in registration_order, so the two lists must change together: a state added at
// one position in one list and another position in the other gets paired with the wrong name.
std::vector<std::string> registered(const shell::App& app) {
    const std::vector<bool> present = {
        bool(app.try_state<settings::Store>()),  bool(app.try_state<agents::Hub>()),
        bool(app.try_state<usage::Poller>()),    bool(app.try_state<media::Media>()),
        bool(app.try_state<volume::Mixer>()),    bool(app.try_state<sysload::Monitor>()),
        bool(app.try_state<network::Lookout>()), bool(app.try_state<weather::Station>()),
        bool(app.try_state<rates::Exchange>()),  bool(app.try_state<upnext::Agenda>()),
        bool(app.try_state<focus::Timer>()),     bool(app.try_state<hotkey::Shortcut>()),
        bool(app.try_state<updates::Updater>()), bool(app.try_state<hover::Hover>()),
    };
    // The output follows the listed order, not the order the app registered them in. Callers prove
    // the order by comparing the result against a prefix built by first().
    std::vector<std::string> out;
    for (std::size_t i = 0; i < present.size(); ++i)
        if (present[i]) out.push_back(registration_order[i]);
    return out;
}

// Returns the first n names of registration_order, for comparing with registered(). n must not
// exceed the list's 14 entries, or the iterator goes past the end. For example, first(3) is
// settings::Store, agents::Hub and usage::Poller.
std::vector<std::string> first(std::size_t n) {
    return {registration_order.begin(), registration_order.begin() + static_cast<std::ptrdiff_t>(n)};
}

// One start-up of a fresh application with a recording thread creation.
class Startup {
public:
    // What start-up had done when a thread was asked for.
    struct Seen {
        // `states` is registered() taken at the moment the thread was asked for. `tray` and
        // `layer` record whether the tray icon and the "desktop" window existed at that moment.
        std::vector<std::string> states;
        bool tray = false;
        bool layer = false;
    };

    // Runs setup inside the app's own loop on the fake backend, so setup sees a main thread as it
    // does in the program. On success the callback calls exit(0), so run returns at once. On
    // failure the setup error itself ends the loop and comes back as `answer`.
    util::Result<void> run(std::vector<std::string> args = {"mirevane"}) {
        app_.set_backend(backend_);
        util::Result<void> answer;
        const auto ended = app_.run([&](shell::App& a) -> util::Result<void> {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
            app::SetupContext context{.app = a, .args = args, .getenv = [this](const std::string& name) {
                                          const auto it = env_.find(name);
                                          return it == env_.end() ? std::nullopt : std::optional(it->second);
                                      }};
#pragma GCC diagnostic pop
            context.registry = registry_;
            context.clock = clock_;
            // Records each requested thread by name, with a snapshot of how far start-up had got.
            // A name in failing_ gets EAGAIN instead of a thread, which lets each test choose
            // which start fails.
            context.create_thread = [this](const std::string& name,
                                           std::function<void()>) -> util::Result<std::jthread> {
                created_.push_back(name);
                seen_[name] = Seen{registered(app_), app_.tray().has_value(), app_.has_window("desktop")};
                if (failing_.contains(name)) return util::system_error(EAGAIN);
                // The bodies never run: this test looks at start-up alone.
                return std::jthread([] {});
            };
            answer = app::setup(context);
            if (answer) a.exit(0);
            return answer;
        });
        // The loop only fails when setup did, so a failed loop alongside a successful answer would
        // mean something else ended it.
        if (!ended) {
            EXPECT_FALSE(answer);
        }
        return answer;
    }
    const std::vector<std::string> lines() const { return diag_.lines(); }

    // dir_ is declared first because env_ and registry_ are built from its path, and members
    // initialise in declaration order.
    testing_support::TempDir dir_;
    // Collects every diagnostic line written while this Startup lives; lines() reads them back.
    testing_support::DiagCapture diag_;
    std::map<std::string, std::string> env_ = {
        {"HOME", (dir_.path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
        {"XDG_DATA_HOME", (dir_.path() / "data").string()},
        {"XDG_STATE_HOME", (dir_.path() / "state").string()},
        {"CLAUDE_CONFIG_DIR", (dir_.path() / "claude").string()},
        // Nothing here may reach the web.
        {"MIREVANE_WEATHER_URL", "http://127.0.0.1:9/"},
        {"MIREVANE_RATES_URL", "http://127.0.0.1:9/"},
        {"MIREVANE_USAGE_URL", "http://127.0.0.1:9/"},
    };
    std::shared_ptr<platform::Registry> registry_ = platform::make_registry(dir_.path() / "registry.json");
    // A fake clock fixed at noon of one day, so nothing in start-up depends on the real time.
    std::shared_ptr<fakes::FakeClock> clock_ =
        std::make_shared<fakes::FakeClock>(sys_days{year{2026} / 3 / 20} + 12h, year{2026} / 3 / 20);
    shell::App app_;
    std::shared_ptr<fakes::FakeShellBackend> backend_ = std::make_shared<fakes::FakeShellBackend>();
    // failing_ holds the names of threads whose creation fails. created_ holds every requested
    // name in request order. seen_ holds one snapshot per name, and a name requested twice keeps
    // only its last snapshot.
    std::set<std::string> failing_;
    std::vector<std::string> created_;
    std::map<std::string, Seen> seen_;
};

// Checks the full order of thread requests. Through the snapshots, it also checks that each state
// is registered before its own thread is asked for.
TEST(Setup, EveryStateIsRegisteredInOrderBeforeItsThread) {
    Startup s;
    auto& created_ = s.created_;
    auto& seen_ = s.seen_;
    auto& app_ = s.app_;
    auto& backend_ = s.backend_;
    ASSERT_TRUE(s.run());
    EXPECT_EQ(created_,
              (std::vector<std::string>{"settings writer", "usage", "media", "volume", "system", "network", "weather",
                                        "rates", "up-next", "focus", "hotkey", "updates", "hover", "desk"}));
    // Each thread finds exactly the states registered up to its own, in the listed order.
    const std::pair<const char*, std::size_t> states_at[] = {
        {"settings writer", 0}, {"usage", 3},    {"media", 4},  {"volume", 5},   {"system", 6},
        {"network", 7},         {"weather", 8},  {"rates", 9},  {"up-next", 10}, {"focus", 11},
        {"hotkey", 12},         {"updates", 13}, {"hover", 14}, {"desk", 14},
    };
    // For example, "usage" with count 3 means settings::Store, agents::Hub and usage::Poller
    // existed when its thread was asked for, and no later state did. The settings writer at 0 is
    // asked for before even the store is registered, and desk at 14 comes after the last state.
    for (const auto& [name, count] : states_at) EXPECT_EQ(seen_[name].states, first(count)) << name;
    // The tray comes after the update thread, the layer after the tray, hover and desk after both.
    EXPECT_FALSE(seen_["updates"].tray);
    EXPECT_FALSE(seen_["updates"].layer);
    EXPECT_TRUE(seen_["hover"].tray);
    EXPECT_TRUE(seen_["hover"].layer);
    // After start-up every listed state is present, plus platform::Displays, which is checked
    // apart from the listed order.
    EXPECT_EQ(registered(app_), registration_order);
    EXPECT_TRUE(app_.try_state<platform::Displays>());

    // Click-through was on before anything could show the layer.
    const auto ops = backend_->ops();
    // The first window operation the backend saw must be click-through on "desktop", so no show
    // can have come before it.
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), (fakes::FakeShellBackend::Op{"desktop", shell::WindowOp::IgnoreCursorOn}));
    EXPECT_EQ(backend_->opened().size(), 1u);  // no settings window without --settings
    // Exactly one tray was built, with the program's name as its tooltip.
    ASSERT_EQ(backend_->trays().size(), 1u);
    EXPECT_EQ(backend_->trays()[0].tooltip, "Mirevane");
}

// Fails, in turn, each thread that start-up can't do without. The answer must name that thread
// with the EAGAIN text, and no later thread may be asked for. Focus, hotkey and updates are left
// out because their failures only log.
TEST(Setup, AThreadStartUpCantDoWithoutEndsItWithTheTablesLine) {
    const std::string exhausted = util::system_error(EAGAIN).text;
    for (const std::string name : {"settings writer", "usage", "media", "volume", "system", "network", "weather",
                                   "rates", "up-next", "hover", "desk"}) {
        SCOPED_TRACE(name);
        // A fresh application for each start.
        Startup fresh;
        fresh.failing_ = {name};
        const auto answer = fresh.run();
        ASSERT_FALSE(answer);
        // Only the settings writer's message leaves out the word "thread", so the expected text is
        // chosen per name. For "usage" it reads "couldn't start the usage thread: " followed by
        // the EAGAIN text.
        const std::string text = name == "settings writer" ? "couldn't start the settings writer: " + exhausted
                                                           : "couldn't start the " + name + " thread: " + exhausted;
        EXPECT_EQ(answer.error().text, text);
        EXPECT_EQ(fresh.created_.back(), name);  // nothing after it starts
    }
}

// These three failures are not fatal. Start-up still succeeds, writes one diagnostic line for each
// in start order, keeps every state registered and still reaches the desk thread and the tray.
TEST(Setup, FocusHotkeyAndUpdateThreadsOnlyLogAndTheirStatesStay) {
    Startup s;
    s.failing_ = {"focus", "hotkey", "updates"};
    ASSERT_TRUE(s.run());
    auto& app_ = s.app_;
    auto& created_ = s.created_;
    auto& diag_ = s.diag_;
    const std::string exhausted = util::system_error(EAGAIN).text;
    EXPECT_EQ(diag_.lines(),
              (std::vector<std::string>{
                  "Starting the focus thread failed: " + exhausted + "; focus time won't notify.\n",
                  "Starting the hotkey thread failed: " + exhausted + "; the peek shortcut is off.\n",
                  "Starting the update thread failed: " + exhausted + "; updates are checked only when asked.\n",
              }));
    EXPECT_EQ(registered(app_), registration_order);
    EXPECT_EQ(created_.back(), "desk");
    EXPECT_TRUE(app_.tray());
}

// Each case makes the fake backend refuse one step that comes after the update thread. The
// backend's own message must come back unchanged as start-up's error.
TEST(Setup, TrayAndLayerFailuresEndStartUp) {
    struct Case {
        const char* what;
        std::function<void(fakes::FakeShellBackend&)> fail;
        std::string error;
    };
    const Case cases[] = {
        {"tray icon", [](auto& b) { b.fail_tray = "no notification area"; }, "no notification area"},
        {"layer window", [](auto& b) { b.fail_open = "no web view"; }, "no web view"},
        {"click-through",
         [](auto& b) {
             b.fail_op = fakes::FakeShellBackend::FailOp{shell::WindowOp::IgnoreCursorOn, "style refused"};
         },
         "style refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Startup fresh;
        // The failure is set on a fresh backend before run, so it applies to the very first
        // attempt at that step.
        c.fail(*fresh.backend_);
        const auto answer = fresh.run();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, c.error);
        // Neither hover nor the desk started.
        EXPECT_EQ(fresh.created_.back(), "updates");
    }
}

// Making a menu item with id "update" in advance makes start-up's own item with that id fail. That
// error must end start-up before updates::Updater is registered and before the update thread is
// asked for, so hotkey is the last thread requested.
TEST(Setup, TheMenuItemsFailingEndsStartUpBeforeTheUpdater) {
    Startup s;
    auto& app_ = s.app_;
    auto& created_ = s.created_;
    // An item with the tray's id taken already can't be made.
    ASSERT_TRUE(app_.make_menu_item("update", "taken"));
    const auto answer = s.run();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "a menu item with id `update` already exists");
    EXPECT_FALSE(app_.try_state<updates::Updater>());
    EXPECT_EQ(created_.back(), "hotkey");
}

// With --settings, start-up opens a second window labelled "settings" after the desktop layer.
TEST(Setup, SettingsFlagOpensTheWindowAfterEverythingExists) {
    Startup s;
    auto& app_ = s.app_;
    auto& backend_ = s.backend_;
    ASSERT_TRUE(s.run({"mirevane", "--settings"}));
    // The settings window may appear after run returns, so the check polls instead of looking
    // once.
    ASSERT_TRUE(testing_support::wait_for([&] { return app_.has_window("settings"); }));
    const auto opened = backend_->opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].label, "desktop");
    EXPECT_EQ(opened[1].label, "settings");
    // The stand-in's one full-HD display: 1920 x 1040 of work area at 100 %.
    EXPECT_EQ(opened[1].inner_size, (shell::WindowSpec::Size{980, 760}));
}

// With only the URL variables left, HOME and every XDG folder read as unset. Start-up must still
// succeed and log one line each for the config, cache and local-data folders, in that order. It
// must also skip the settings writer, so usage is the first thread asked for.
TEST(Setup, FolderMessagesWithoutAnyFolder) {
    Startup s;
    s.env_ = {{"MIREVANE_WEATHER_URL", "http://127.0.0.1:9/"},
              {"MIREVANE_RATES_URL", "http://127.0.0.1:9/"},
              {"MIREVANE_USAGE_URL", "http://127.0.0.1:9/"}};
    ASSERT_TRUE(s.run());
    const auto lines = s.lines();
    const std::string config =
        "No folder for settings.json (neither XDG_CONFIG_HOME nor HOME is set to an absolute "
        "path); changes last until Quit.\n";
    const std::string caches =
        "No folder for the usage, weather, rates and Up next caches (neither XDG_DATA_HOME "
        "nor HOME is set to an absolute path).\n";
    const std::string local =
        "No local data folder for the notification icon (neither XDG_DATA_HOME nor HOME is "
        "set to an absolute path).\n";
    // Returns the position of a line's first occurrence, so EXPECT_LT compares where two lines sit
    // in the log.
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
    ASSERT_NE(at(config), lines.end());
    ASSERT_NE(at(caches), lines.end());
    ASSERT_NE(at(local), lines.end());
    EXPECT_LT(at(config), at(caches));
    EXPECT_LT(at(caches), at(local));
    // No writer without a config folder.
    EXPECT_EQ(s.created_.front(), "usage");
}

}  // namespace
