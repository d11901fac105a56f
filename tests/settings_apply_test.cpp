// A settings change reaching every module: the change steps as start-up registers them,
// run against the modules' real states, with the events, wakes, registry calls and the
// hotkey post recorded in the order they happen.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "agents.hpp"
#include "app/setup_steps.hpp"
#include "desk.hpp"
#include "fakes/fake_clock.hpp"
#include "hooks.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "network.hpp"
#include "platform/registry.hpp"
#include "platform/socket.hpp"
#include "rates.hpp"
#include "sessions.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"
#include "system.hpp"
#include "upnext.hpp"
#include "usage.hpp"
#include "util/channel.hpp"
#include "util/feed_poller.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "volume.hpp"
#include "weather.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using settings::Look;
using settings::Settings;
using testing_support::read_text;
using testing_support::write_file;
using Json = util::json::Value;

// Builds inside the test process each module state that start-up creates from a settings record,
// joined into a shell::App. Every event, registry call, wallpaper request and hotkey post goes
// into one shared Log. settings::apply is then called, and the recorded calls, followed by the
// wakes each channel received, are compared with the expected sequence. A Rig owns one such set of
// states and is rebuilt for each case, because an App manages each state only once. recorded()
// drains the log, then polls the channels in a fixed order. The tests cover which modules each
// field reaches, the order of a full change, normalisation, reset, registry and agent-settings
// failures, concurrent load, and a failed hotkey post.
constexpr const char* exe = "/opt/Mirevane/mirevane";
// The hotkey thread id marked ready on the shortcut; the post callback logs the id it gets, hence
// "post 42" in the expected lines.
constexpr std::uint32_t hotkey_thread = 42;
// The hook server token, sent in the header by the concurrency test's posts.
const char* const token = "abc123DEF456abc123";

// Port 0 lets the system choose; returns 0 if listening fails.
std::uint16_t free_port() {
    auto probe = platform::listen_loopback(0, 1);
    return probe ? probe->local_port().value() : 0;
}

// What one apply did, in order, from every thread that reports here.
class Log {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Swaps the entries out under the lock, so the log is empty for the next apply.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(entries_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// The stand-in registry with every call written to the log.
class RecordingRegistry final : public platform::Registry {
public:
    // Each call is logged before it is forwarded, so a call the inner registry refuses still
    // appears in the log.
    RecordingRegistry(std::shared_ptr<platform::Registry> inner, Log& log) : inner_(std::move(inner)), log_(log) {}
    util::Result<platform::RegValue> get(std::string_view key, std::string_view name) override {
        log_.add("registry get");
        return inner_->get(key, name);
    }
    util::Result<void> set(std::string_view key, std::string_view name, const platform::RegValue& value) override {
        log_.add("registry set");
        return inner_->set(key, name, value);
    }
    util::Result<void> remove(std::string_view key, std::string_view name) override {
        log_.add("registry remove");
        return inner_->remove(key, name);
    }

private:
    std::shared_ptr<platform::Registry> inner_;
    Log& log_;
};

// Whether another thread can take the lock now: a lock the caller holds never comes free
// within the wait (the probe then finishes once the caller lets go).
template <class Owner, class T>
bool lock_is_free(const std::shared_ptr<Owner>& owner, util::Guarded<T> Owner::*member) {
    // The promise is shared so the detached thread can still set it after this function has given
    // up waiting.
    auto taken = std::make_shared<std::promise<void>>();
    auto done = taken->get_future();
    // owner is captured by value, so the object stays alive while the detached thread waits for
    // the lock.
    std::thread([owner, member, taken] {
        { auto held = ((*owner).*member).lock(); }
        taken->set_value();
    }).detach();
    // Two seconds is the bound: a lock still held after that counts as not free.
    return done.wait_for(seconds(2)) == std::future_status::ready;
}

// A normalised record with a place, a calendar URL and a daily pack stamped on an earlier day than
// the fake clock's, so the stamping rules can be seen.
Settings base_record() {
    Settings s;
    s.startWithWindows = false;  // the empty stand-in registry observes no entry
    s.weatherPlace = settings::Place{"London", "England", "United Kingdom", 51.5085, -0.1257};
    s.icsUrl = "https://calendar.example/private/feed.ics";
    s.wallpaper = "tide";
    s.wallpaperDaily = true;
    s.wallpaperDay = "2026-03-18";
    return settings::normalize(s);
}

// The real states of every module a change reaches, as start-up makes them from a record,
// with the calls of each apply recorded. One per row: an application takes each state once.
struct Rig {
    explicit Rig(const Settings& record = base_record()) {
        // HIDE_FULLSCREEN and DISPLAY are globals, so each Rig sets them on construction and
        // destruction to keep cases from affecting each other.
        desk::HIDE_FULLSCREEN = true;
        *desk::DISPLAY.lock() = std::nullopt;
        stand_in = platform::make_registry(dir.path() / "registry.json");
        // Each event is logged as "emit" plus its name, and its latest payload is kept for the
        // checks.
        app.add_event_sink([this](const std::string& name, const Json& payload) {
            log.add("emit " + name);
            std::lock_guard lock(payloads_mutex);
            payloads[name] = payload;
        });
        build(record);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    ~Rig() {
        stop_server();
        desk::HIDE_FULLSCREEN = true;
        *desk::DISPLAY.lock() = std::nullopt;
    }

    // The states as start-up makes them from `record`, nothing recorded yet.
    void build(const Settings& record) {
        settings::Services services;
        // Only the store gets the recording wrapper; stand_in stays unwrapped, so tests can read
        // or change the registry without logging anything.
        services.registry = std::make_shared<RecordingRegistry>(stand_in, log);
        services.clock = clock;
        services.executable = exe;
        services.want_wallpaper = [this](const Look&) { log.add("wallpaper"); };
        // The change steps are the ones start-up registers, so apply runs the same sequence the
        // program does.
        services.steps = app::settings_steps();
        store =
            std::make_shared<settings::Store>(saves, Look{record, true, settings::SunTheme::None}, std::move(services));
        app.manage(store);

        agents::HubFields fields;
        fields.claude_folder = dir.path() / "claude";
        fields.claude_settings = claude_settings();
        fields.config_folder = dir.path() / "config";
        fields.port = free_port();
        fields.token = token;
        fields.report_status_line = usage::report_status_line;
        hub = std::make_shared<agents::Hub>(app, std::move(fields), clock);
        {
            auto locked = hub->lock();
            // Privacy is set from the record before the first snapshot is emitted, so that
            // snapshot already follows it.
            locked->privacy = record.claudePrivacy;
            agents::emit(locked);  // the pages have the first snapshot
        }
        app.manage(hub);

        usage::Services usage_services;
        usage_services.clock = clock;
        // The poller's starting state takes the fake clock's current time in milliseconds.
        const auto now = duration_cast<milliseconds>(clock->now().time_since_epoch()).count();
        poller = std::make_shared<usage::Poller>(
            app, usage_wake, std::nullopt, usage_services,
            usage::initial(record.claudeUsage, {}, static_cast<std::uint64_t>(now), zones::Date{2026, 3, 20}));
        app.manage(poller);

        media = std::make_shared<media::Media>(media_wake, nullptr, record.nowPlaying);
        app.manage(media);
        mixer = std::make_shared<volume::Mixer>(volume_requests, record.nowPlaying);
        app.manage(mixer);
        monitor = std::make_shared<sysload::Monitor>(app, system_wake, record.system);
        app.manage(monitor);
        // The network lookout starts on only when both system and systemNetwork are on.
        lookout = std::make_shared<network::Lookout>(app, network_wake, record.system && record.systemNetwork);
        app.manage(lookout);

        // The station starts from whatever its cache holds for the wanted key; the weather-unit
        // case writes a cache first to see it read again.
        const auto w = weather::wanted(record);
        station = std::make_shared<weather::Station>(app, weather_wake, weather_cache(),
                                                     weather::initial(w, weather::load_cache(weather_cache(), w)), w,
                                                     weather::Service{});
        app.manage(station);
        const auto r = rates::wanted(record);
        exchange = std::make_shared<rates::Exchange>(app, rates_wake, rates_cache(),
                                                     rates::initial(r, rates::load_cache(rates_cache(), r)), r,
                                                     rates::Service{});
        app.manage(exchange);
        // The calendar fetch always fails with "offline", so up-next never has data and only its
        // wakes and emits are seen.
        agenda = upnext::make_agenda(
            app, upnext::wanted(record), dir.path() / "caches",
            [](const std::string&) -> util::Result<std::string> { return util::Error{"offline"}; }, clock,
            [] { return zones::Zone{nullptr}; });
        app.manage(agenda);

        hover = std::make_shared<hover::Hover>(nullptr, record.clickThrough);
        app.manage(hover);
        // The post logs the id and, if the shortcut's state lock is held at that moment, "
        // locked", so a post made under the lock would show. It returns post_result, which tests
        // set to make posts fail.
        shortcut = std::make_shared<hotkey::Shortcut>(hotkey::parse(record.peekHotkey), [this](std::uint32_t id) {
            log.add("post " + std::to_string(id) + (lock_is_free(shortcut, &hotkey::Shortcut::state) ? "" : " locked"));
            return post_result;
        });
        {
            // Marking the hotkey thread ready with id 42 gives apply a thread to post to.
            auto held = shortcut->state.lock();
            held->ready = true;
            held->thread_id = hotkey_thread;
        }
        app.manage(shortcut);
        desk::HIDE_FULLSCREEN = record.hideFullscreen;
        *desk::DISPLAY.lock() = record.display;
        (void)log.take();
    }

    Look apply(const Settings& record) { return settings::apply(app, *store, record); }

    // The apply's record of calls, then the wakes each channel got.
    std::vector<std::string> recorded() {
        // The log is taken first and the channels are polled afterwards in a fixed order, so wake
        // lines always follow the apply's own lines in this order, whenever they were sent.
        auto out = log.take();
        const auto woke = [&](const char* name, auto& channel) {
            // Only a Message wake adds a line; a channel without one adds nothing.
            if (channel->poll().wake == std::remove_reference_t<decltype(*channel)>::Wake::Message)
                out.push_back(std::string("wake ") + name);
        };
        woke("usage", usage_wake);
        woke("media", media_wake);
        // Each volume request is listed with its kind number, so a repeated refresh would show
        // twice.
        for (const auto& request : volume_requests->poll().messages)
            out.push_back("volume request " + std::to_string(request.kind));
        woke("system", system_wake);
        woke("network", network_wake);
        woke("weather", weather_wake);
        woke("rates", rates_wake);
        woke("up-next", agenda->wake);
        // All pending save messages are counted; a normal apply leaves exactly one.
        out.push_back("saves " + std::to_string(saves->poll().messages.size()));
        return out;
    }

    // Returns null JSON when no event of that name has been emitted yet.
    Json payload(const std::string& name) {
        std::lock_guard lock(payloads_mutex);
        return payloads.count(name) ? payloads[name] : Json();
    }

    fs::path claude_settings() const { return dir.path() / "claude" / "settings.json"; }
    std::optional<fs::path> weather_cache() const { return dir.path() / "caches" / "weather.json"; }
    std::optional<fs::path> rates_cache() const { return dir.path() / "caches" / "rates.json"; }

    // The server handle is taken out under the hub lock, and the wait for it to end happens only
    // after the lock is released.
    void stop_server() {
        std::shared_ptr<agents::ServerControl> control;
        {
            auto locked = hub->lock();
            if (!locked->server) return;
            control = locked->server->control();
            locked->server.reset();
        }
        EXPECT_TRUE(control->wait_ended(seconds(5)));
    }

    testing_support::TempDir dir;
    Log log;
    // The fake clock starts at noon on a fixed day, which is the day the wallpaper stamps are
    // checked against.
    std::shared_ptr<fakes::FakeClock> clock =
        std::make_shared<fakes::FakeClock>(sys_days{year{2026} / 3 / 20} + hours{12}, year{2026} / 3 / 20);
    std::shared_ptr<platform::Registry> stand_in;
    // Keep::All keeps every save message, so recorded() can count them.
    std::shared_ptr<settings::Channel> saves = std::make_shared<settings::Channel>(util::Keep::All);
    shell::App app;
    std::mutex payloads_mutex;
    std::map<std::string, Json> payloads;
    // Success by default; set to an error to make hotkey posts fail.
    util::Result<void> post_result{};

    std::shared_ptr<util::feed::WakeChannel> usage_wake = util::feed::make_wake_channel();
    std::shared_ptr<util::Channel<media::Wake>> media_wake =
        std::make_shared<util::Channel<media::Wake>>(util::Keep::Coalesce);
    std::shared_ptr<util::Channel<volume::Request>> volume_requests =
        std::make_shared<util::Channel<volume::Request>>(util::Keep::All);
    std::shared_ptr<sysload::WakeChannel> system_wake = std::make_shared<sysload::WakeChannel>(util::Keep::Coalesce);
    std::shared_ptr<network::WakeChannel> network_wake = std::make_shared<network::WakeChannel>(util::Keep::Coalesce);
    std::shared_ptr<util::feed::WakeChannel> weather_wake = util::feed::make_wake_channel();
    std::shared_ptr<util::feed::WakeChannel> rates_wake = util::feed::make_wake_channel();

    std::shared_ptr<settings::Store> store;
    std::shared_ptr<agents::Hub> hub;
    std::shared_ptr<usage::Poller> poller;
    std::shared_ptr<media::Media> media;
    std::shared_ptr<volume::Mixer> mixer;
    std::shared_ptr<sysload::Monitor> monitor;
    std::shared_ptr<network::Lookout> lookout;
    std::shared_ptr<weather::Station> station;
    std::shared_ptr<rates::Exchange> exchange;
    std::shared_ptr<upnext::Agenda> agenda;
    std::shared_ptr<hover::Hover> hover;
    std::shared_ptr<hotkey::Shortcut> shortcut;
};

class ApplyTest : public ::testing::Test {
protected:
    // Collects diagnostic lines, so a test can require none or exactly the ones it expects.
    testing_support::DiagCapture diag;
    // One Rig per test; the case-table test replaces it for each case.
    std::unique_ptr<Rig> rig = std::make_unique<Rig>();
};

using Lines = std::vector<std::string>;

// What every apply ends with: the look, the wallpaper choice and one save.
Lines ending(Lines middle, const Lines& wakes = {}) {
    // Every successful apply ends the same way. For example, ending({"registry get"}, {"wake
    // media"}) gives registry get, emit look, wallpaper, wake media, saves 1.
    middle.push_back("emit look");
    middle.push_back("wallpaper");
    middle.insert(middle.end(), wakes.begin(), wakes.end());
    middle.push_back("saves 1");
    return middle;
}

TEST_F(ApplyTest, EachChangeReachesOnlyItsModule) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> before;  // may be empty
        std::function<void(Settings&)> change;
        Lines expected;
        std::function<void(Rig&, const Look&)> check;  // may be empty
    };
    // Every expected list starts with a registry read, even for an unchanged record. Wallpaper
    // rules: a day sent by the page is ignored, changing the pack stamps the clock's day, and
    // turning daily off keeps the old stamp. An unchanged shortcut is posted again while its
    // status is Taken.
    const Case cases[] = {
        {"StoredRecordSentBack", {}, [](Settings&) {}, ending({"registry get"}), {}},
        {"PageSentDayIsIgnored",
         {},
         [](Settings& s) { s.wallpaperDay = "2020-01-01"; },
         ending({"registry get"}),
         [](Rig&, const Look& look) { EXPECT_EQ(look.settings.wallpaperDay, "2026-03-18"); }},
        {"PackToPackStampsToday",
         {},
         [](Settings& s) { s.wallpaper = "dunes"; },
         ending({"registry get"}),
         [](Rig&, const Look& look) { EXPECT_EQ(look.settings.wallpaperDay, "2026-03-20"); }},
        {"PackToOwnStampsToday",
         {},
         [](Settings& s) { s.wallpaper = "own"; },
         ending({"registry get"}),
         [](Rig&, const Look& look) { EXPECT_EQ(look.settings.wallpaperDay, "2026-03-20"); }},
        {"DailyOffKeepsTheStamp",
         {},
         [](Settings& s) { s.wallpaperDaily = false; },
         ending({"registry get"}),
         [](Rig&, const Look& look) { EXPECT_EQ(look.settings.wallpaperDay, "2026-03-18"); }},
        {"PeekShortcutUnchangedWhileTakenIsPostedAgain",
         [](Rig& t) { t.shortcut->state.lock()->status = hotkey::Status::Taken; },
         [](Settings&) {},
         ending({"registry get", "post 42"}),
         {}},
        {"EmptyPeekShortcutClearsTheKeyAndIsPosted",
         {},
         [](Settings& s) { s.peekHotkey = ""; },
         ending({"registry get", "post 42"}),
         [](Rig& t, const Look&) { EXPECT_FALSE(t.shortcut->state.lock()->key.has_value()); }},
        {"NowPlayingOffEmitsNullMediaAndNoVolume",
         {},
         [](Settings& s) { s.nowPlaying = false; },
         ending({"registry get", "emit media"}),
         [](Rig& t, const Look&) {
             // Now playing off gives a null media payload and an inactive mixer, with no volume
             // request.
             EXPECT_TRUE(t.payload("media").is_null());
             EXPECT_FALSE(t.mixer->state.lock()->active);
         }},
        {"NowPlayingOnWakesMediaAndRefreshesVolumeOnce",
         [](Rig& t) {
             // The before step turns now playing off first and discards that log, so the case sees
             // only the switch back on.
             Settings off = t.store->look().settings;
             off.nowPlaying = false;
             t.apply(off);
             (void)t.recorded();
         },
         [](Settings& s) { s.nowPlaying = true; },
         ending({"registry get"}, {"wake media", "volume request 0"}),
         {}},
        {"SystemOffEmitsNullSystemAndNetwork",
         {},
         [](Settings& s) { s.system = false; },
         ending({"registry get", "emit system", "emit network"}),
         [](Rig& t, const Look&) {
             // System off makes both system and network null, because the lookout needs system on
             // as well.
             EXPECT_TRUE(t.payload("system").is_null());
             EXPECT_TRUE(t.payload("network").is_null());
         }},
        {"NetworkLineOffAloneEmitsOnlyNetwork",
         {},
         [](Settings& s) { s.systemNetwork = false; },
         ending({"registry get", "emit network"}),
         {}},
        {"WeatherUnitRereadsTheCacheAndWakes",
         [](Rig& t) {
             // A Fahrenheit reading is cached under the base record's coordinates, so switching
             // the unit finds it and emits the cached value at once.
             weather::Weather cached;
             cached.state = weather::State::Ok;
             cached.place = "London";
             cached.unit = weather::Unit::Fahrenheit;
             cached.now = weather::Now{61, 3, true};
             cached.checkedAt = 1774000000000;
             // The coordinates are rounded the way the station keys its cache, or the lookup would
             // miss.
             const weather::Key key{weather::round_coordinate(51.5085), weather::round_coordinate(-0.1257),
                                    weather::Unit::Fahrenheit};
             util::feed::save_cache(*t.weather_cache(), weather::Cache{key, cached}.to_json());
         },
         [](Settings& s) { s.weatherUnit = "f"; }, ending({"registry get", "emit weather"}, {"wake weather"}),
         [](Rig& t, const Look&) {
             // The emitted temperature is the cached 61, and the station's generation has moved to
             // 1 after the one change.
             EXPECT_EQ(t.payload("weather")["now"]["temp"], 61);
             EXPECT_EQ(t.payload("weather")["unit"], "f");
             EXPECT_EQ(t.station->lock()->generation, 1u);
         }},
        {"WeatherOffEmitsTheOffPayloadWithoutAWake",
         {},
         [](Settings& s) { s.weather = false; },
         ending({"registry get", "emit weather"}),
         [](Rig& t, const Look& look) {
             // The off payload must equal initial() built with no cache, the value start-up would
             // give.
             const auto off = weather::wanted(look.settings);
             EXPECT_EQ(t.payload("weather"), weather::initial(off, std::nullopt).to_json());
         }},
        {"NoQuotesEmitsRatesWithoutAWake",
         {},
         [](Settings& s) { s.ratesQuotes.clear(); },
         ending({"registry get", "emit rates"}),
         {}},
        {"CalendarOffEmitsUpNextWithoutAWake",
         {},
         [](Settings& s) { s.upNext = false; },
         ending({"registry get", "emit up-next"}),
         {}},
        {"ClickThroughAndFullScreenAreStoredWithoutEvents",
         {},
         [](Settings& s) {
             // These two only change module state, so no event besides look is emitted.
             s.clickThrough = false;
             s.hideFullscreen = false;
         },
         ending({"registry get"}),
         [](Rig& t, const Look&) {
             EXPECT_FALSE(t.hover->state.lock()->click_through);
             EXPECT_FALSE(desk::HIDE_FULLSCREEN);
         }},
        {"DisplayIsHandedToTheDesk",
         {},
         [](Settings& s) { s.display = "\\\\.\\DISPLAY2"; },
         ending({"registry get"}),
         [](Rig&, const Look&) { EXPECT_EQ(*desk::DISPLAY.lock(), "\\\\.\\DISPLAY2"); }},
        {"UsageOffEmitsUsageWithoutAWake",
         {},
         [](Settings& s) { s.claudeUsage = false; },
         ending({"registry get", "emit usage"}),
         [](Rig& t, const Look&) { EXPECT_EQ(t.poller->lock()->generation, 1u); }},
        {"PrivacyHidesWhatSessionsAreDoing",
         [](Rig& t) {
             {
                 // The agents switch as on, without a hook server.
                 auto locked = t.hub->lock();
                 // Enabled is set directly, without starting a hook server, and one session gets a
                 // prompt, so privacy has something to hide.
                 locked->enabled = true;
                 sessions::apply_hook(locked->sessions,
                                      Json::parse(R"({"session_id":"s1","hook_event_name":"UserPromptSubmit",)"
                                                  R"("cwd":"/w/shop","prompt":"Fix it"})"),
                                      agents::now_ms(*t.clock));
                 agents::emit(locked);
             }
             // Before privacy is on, the session's doing text is the prompt itself.
             ASSERT_EQ(t.payload("agents")["sessions"][0]["doing"], "Fix it");
             (void)t.recorded();
         },
         [](Settings& s) {
             // The hub is already enabled, so this change only emits agents again and starts no
             // server.
             s.claudeAgents = true;
             s.claudePrivacy = true;
         },
         ending({"registry get", "emit agents"}),
         [](Rig& t, const Look&) { EXPECT_TRUE(t.payload("agents")["sessions"][0]["doing"].is_null()); }},
        {"StartupOnWritesTheRunValue",
         {},
         [](Settings& s) { s.startWithWindows = true; },
         ending({"registry set", "registry get"}),
         [](Rig& t, const Look& look) {
             // Turning startup on logs a set before the read, so the answer reflects the new
             // entry.
             EXPECT_TRUE(look.settings.startWithWindows);
             EXPECT_TRUE(settings::startup_active(*t.stand_in));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Rig for each case, so each case starts from the base record with empty channels.
        rig = std::make_unique<Rig>();
        Rig& t = *rig;
        if (c.before) c.before(t);
        Settings record = t.store->look().settings;
        c.change(record);
        const Look look = t.apply(record);
        EXPECT_EQ(t.recorded(), c.expected);
        // The store must hold exactly the look that apply returned.
        EXPECT_EQ(t.store->look(), look);
        if (c.check) c.check(t, look);
        // Stops any hook server before the next case replaces the Rig.
        t.stop_server();
    }
    EXPECT_TRUE(diag.lines().empty());
}

// One change of every module: the calls come in the order the change runs, the registry
// and the hotkey post with no module lock held.
TEST_F(ApplyTest, AChangeOfEveryModuleRunsInOrder) {
    Rig& t = *rig;
    Settings record = t.store->look().settings;
    record.startWithWindows = true;
    record.clickThrough = false;
    record.hideFullscreen = false;
    record.peekHotkey = "Ctrl+Shift+P";
    record.display = "\\\\.\\DISPLAY2";
    record.claudeAgents = true;
    record.claudeStatusLine = true;
    record.claudePrivacy = true;
    record.claudeUsage = false;
    record.nowPlaying = false;
    record.system = false;
    record.weatherUnit = "f";
    record.ratesBase = "USD";
    record.ratesQuotes = {"EUR"};
    record.icsUrl = "https://calendar.example/other.ics";
    // Every module's field changes at once. "post 42" without " locked" below shows the post ran
    // with the shortcut's lock free, and the registry calls come before any emit.
    const Look look = t.apply(record);

    // The Hub is taken three times, but its snapshot changes only with the hook server; the
    // status line reaches the usage card under it, then the usage switch turns the card off.
    EXPECT_EQ(t.recorded(),
              (Lines{"registry set", "registry get", "post 42", "emit agents", "emit usage", "emit usage", "emit media",
                     "emit system", "emit network", "emit weather", "emit rates", "emit up-next", "emit look",
                     "wallpaper", "wake weather", "wake rates", "wake up-next", "saves 1"}));
    // Both agent switches stay on in the answer, so writing the hooks and the status line
    // succeeded.
    EXPECT_TRUE(look.settings.claudeAgents);
    EXPECT_TRUE(look.settings.claudeStatusLine);
    EXPECT_TRUE(diag.lines().empty()) << diag.lines().front();
}

// A record with every field wrong or at an extreme: each module gets the normaliser's value.
TEST_F(ApplyTest, ModulesGetTheNormalisedRecordNeverTheRawOne) {
    Rig& t = *rig;
    Settings wild = t.store->look().settings;
    wild.transparency = std::numeric_limits<std::int32_t>::max();
    wild.theme = "neon";
    wild.wallpaper = "../../etc/passwd";
    wild.focusMinutes = -5;
    wild.weatherUnit = "kelvin";
    wild.weatherPlace = settings::Place{"\x01 Nowhere \x7f", "", "", std::nan(""), 500};
    wild.ratesBase = "gbp!";
    wild.ratesQuotes = {"USD", "USD", "GBP", "EUR", "JPY", "CHF", "lower"};
    wild.icsUrl = "javascript:alert(1)";
    wild.peekHotkey = "Ctrl+Banana";
    wild.display = std::string(5000, 'x');
    wild.railOrder = {"weather", "weather", "nope"};
    // The normalised record is computed separately, so each module's state can be compared with
    // it.
    const Settings normal = settings::normalize(wild);
    const Look look = t.apply(wild);

    // The day is taken from the answer because the pack may change and be stamped again;
    // startWithWindows stays false because the registry has no entry.
    Settings expected = normal;
    expected.wallpaperDay = look.settings.wallpaperDay;
    expected.startWithWindows = false;
    EXPECT_EQ(look.settings, expected);
    // Each module's wanted value must come from the normalised record, never from the raw one.
    EXPECT_EQ(t.station->lock()->wanted, weather::wanted(normal));
    EXPECT_EQ(t.exchange->lock()->wanted, rates::wanted(normal));
    EXPECT_EQ(t.agenda->held.lock()->wanted, upnext::wanted(normal));
    EXPECT_EQ(t.shortcut->state.lock()->key, hotkey::parse(normal.peekHotkey));
    EXPECT_EQ(*desk::DISPLAY.lock(), normal.display);
    EXPECT_EQ(t.hover->state.lock()->click_through, normal.clickThrough);
    EXPECT_EQ(t.media->state.lock()->on, normal.nowPlaying);
}

TEST_F(ApplyTest, ResetTakesTheHooksAndStatusLineOutAndKeepsTheStartupEntry) {
    Rig& t = *rig;
    Settings on = t.store->look().settings;
    on.claudeAgents = true;
    on.claudeStatusLine = true;
    // Turning both on writes the hooks and the status line into the claude folder's settings.json.
    ASSERT_TRUE(t.apply(on).settings.claudeStatusLine);
    ASSERT_TRUE(hooks::has_ours(util::json::parse(read_text(t.claude_settings())).value()));
    (void)t.recorded();
    // The entry appeared outside the program since the last look: the reset answers it.
    ASSERT_TRUE(settings::add_to_startup(*t.stand_in, exe));

    // The reset reads the startup entry but writes nothing to the registry: no set or remove
    // appears among its calls.
    const Look look = settings::reset(t.app, *t.store);
    const auto document = util::json::parse(read_text(t.claude_settings())).value();
    EXPECT_FALSE(hooks::has_ours(document));
    EXPECT_FALSE(document.contains("statusLine"));
    EXPECT_FALSE(look.settings.claudeAgents);
    EXPECT_FALSE(look.settings.claudeStatusLine);
    EXPECT_TRUE(look.settings.startWithWindows);
    // The reset also stops the hook server.
    EXPECT_FALSE(t.hub->lock()->server.has_value());
    Lines calls = t.recorded();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "registry set"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "registry remove"), 0);
    // Apart from the startup entry and the new stamp, the reset gives the default record.
    Settings expected;
    expected.startWithWindows = true;
    expected.wallpaperDay = "2026-03-20";  // the pack went back to "own"
    EXPECT_EQ(look.settings, expected);
}

TEST_F(ApplyTest, RegistryRefusingWritesKeepsTheOldValueAndAppliesTheRest) {
    Rig& t = *rig;
    // The stand-in reads the failures it is told to make from its own file.
    const auto refuse = [&](const char* op) {
        const fs::path file = t.dir.path() / "registry.json";
        auto read = util::json::parse(read_text(file));
        Json doc = read ? *read : Json::object();
        doc["fail"] =
            Json::array({{{"op", op}, {"key", std::string(settings::run_key)}, {"error", "Access is denied."}}});
        write_file(file, doc.dump());
    };
    refuse("set");
    Settings record = t.store->look().settings;
    record.startWithWindows = true;
    record.theme = "dusk";
    Look look = t.apply(record);
    // The refused write keeps startWithWindows false, while the theme still applies.
    EXPECT_FALSE(look.settings.startWithWindows);
    EXPECT_EQ(look.settings.theme, "dusk");
    EXPECT_EQ(diag.lines(),
              testing_support::diag_lines({"Adding Mirevane to Windows startup failed: Access is denied."}));
    // Only "registry set" appears: after a refused set no read follows.
    EXPECT_EQ(t.recorded(), ending({"registry set"}));

    // Now the entry is there and deleting it is refused.
    write_file(t.dir.path() / "registry.json", "{}");
    // Replacing the file with {} clears the failure list and the entries, then the entry is added
    // directly.
    ASSERT_TRUE(settings::add_to_startup(*t.stand_in, exe));
    record.startWithWindows = true;
    look = t.apply(record);
    ASSERT_TRUE(look.settings.startWithWindows);
    (void)t.recorded();
    refuse("remove");
    record.startWithWindows = false;
    look = t.apply(record);
    // The refused removal leaves the entry in place, so the answer keeps startWithWindows true.
    EXPECT_TRUE(look.settings.startWithWindows);
    EXPECT_EQ(diag.lines().back(), "Removing Mirevane from Windows startup failed: Access is denied.\n");
    EXPECT_TRUE(settings::startup_active(*t.stand_in));
}

// Claude Code's settings.json turns unreadable between two changes: the change says what is in
// force, the file stays as the owner left it, and the rest of the record still applies.
TEST_F(ApplyTest, UnreadableClaudeSettingsBetweenTwoChanges) {
    Rig& t = *rig;
    Settings record = t.store->look().settings;
    record.claudeAgents = true;
    record.claudeStatusLine = true;
    ASSERT_TRUE(t.apply(record).settings.claudeAgents);
    // An unterminated object makes the file unparsable.
    const std::string damaged = "{\"hooks\": {";
    write_file(t.claude_settings(), damaged);
    (void)diag.lines();

    record.claudeAgents = false;
    record.claudeStatusLine = false;
    record.theme = "dusk";
    const Look look = t.apply(record);
    EXPECT_FALSE(look.settings.claudeAgents);
    EXPECT_FALSE(look.settings.claudeStatusLine);
    EXPECT_EQ(look.settings.theme, "dusk");
    // The damaged file is left exactly as it was.
    EXPECT_EQ(read_text(t.claude_settings()), damaged);
    const auto lines = diag.lines();
    // One diagnostic for each failed step: removing the hooks, then putting back the status line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Removing Mirevane's hooks failed: Claude Code's settings.json isn't valid JSON (", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("Putting back Claude Code's status line failed: ", 0), 0u) << lines[1];
    // The agents payload reports the hooks as "error".
    EXPECT_EQ(t.payload("agents")["hooks"], "error");

    // Turning them on again over the damaged file fails too and answers false.
    record.claudeAgents = true;
    // Turning agents on over the damaged file fails too, so the answer says false.
    EXPECT_FALSE(t.apply(record).settings.claudeAgents);
    EXPECT_EQ(read_text(t.claude_settings()), damaged);
}

// A hundred changes while hook and status-line posts arrive and module threads emit under
// their locks: nothing deadlocks and settings.json ends with the last record.
TEST_F(ApplyTest, HundredChangesWhilePostsArriveAndThreadsEmit) {
    Rig& t = *rig;
    const fs::path file = t.dir.path() / "config" / "settings.json";
    fs::create_directories(file.parent_path());
    // A real writer thread drains the saves channel into the file, so the final content can be
    // checked.
    t.store->adopt_writer(std::jthread([channel = t.saves, file] { settings::run_writer(channel, file); }));
    Settings record = t.store->look().settings;
    record.claudeAgents = true;
    record.claudeStatusLine = true;
    ASSERT_TRUE(t.apply(record).settings.claudeAgents);
    // The port of the hook server that was started when agents were turned on; the noise posts go
    // there.
    const std::uint16_t port = t.hub->lock()->port;

    std::atomic<bool> stop{false};
    std::vector<std::jthread> noise;
    // First noise thread: hook and status posts in a loop with a 2 s timeout each, cycling through
    // five session ids.
    noise.emplace_back([&] {
        const testing_support::http::Headers headers{{"X-Mirevane-Token", token}};
        for (int i = 0; !stop; ++i) {
            (void)testing_support::http::post(
                port, "/hook", headers,
                R"({"session_id":"s)" + std::to_string(i % 5) + R"(","hook_event_name":"UserPromptSubmit","cwd":"/w"})",
                "application/json", seconds(2));
            (void)testing_support::http::post(
                port, "/status", headers,
                R"({"rate_limits":{"five_hour":{"used_percentage":12,"resets_at":1774000000}}})", "application/json",
                seconds(2));
        }
    });
    // Second noise thread: changes the hotkey status and emits media and up-next while holding
    // each module's own lock.
    noise.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            hotkey::set_status(t.app, *t.shortcut, i % 2 ? hotkey::Status::On : hotkey::Status::Taken);
            {
                auto held = t.media->state.lock();
                media::emit(t.app, held->track);
            }
            {
                auto held = t.agenda->held.lock();
                upnext::emit(t.app, held->last_view);
            }
            std::this_thread::yield();
        }
    });

    auto changes = std::async(std::launch::async, [&] {
        // Different moduli make consecutive applies turn different modules on and off.
        for (int i = 0; i < 100; ++i) {
            record.claudeAgents = i % 3 != 0;
            record.claudeStatusLine = i % 4 != 0;
            record.claudeUsage = i % 2 == 0;
            record.nowPlaying = i % 5 != 0;
            record.system = i % 6 != 0;
            record.weatherUnit = i % 2 ? "f" : "c";
            record.secondZoneLabel = "run " + std::to_string(i);
            (void)t.apply(record);
        }
        // The last record turns both agent switches off; its answer is what settings.json must end
        // with.
        record.claudeAgents = false;
        record.claudeStatusLine = false;
        return t.apply(record);
    });
    // abort rather than return, because destroying an async future whose task is stuck would block
    // forever.
    if (changes.wait_for(seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "a hundred changes didn't finish: a deadlock";
        std::abort();
    }
    const Look last = changes.get();
    stop = true;
    // Clearing the vector joins both jthreads now that stop is set.
    noise.clear();
    // Waits for the writer before the file is read.
    settings::flush_writer(*t.store);
    const auto saved = settings::parse(read_text(file));
    ASSERT_TRUE(saved.has_value()) << read_text(file);
    EXPECT_EQ(*saved, last.settings);
    // "run 99" shows the last loop label was kept, since the final apply doesn't change it.
    EXPECT_EQ(saved->secondZoneLabel, "run 99");
}

TEST_F(ApplyTest, AFailedPeekPostIsLoggedAndTheShortcutStillAnswered) {
    Rig& t = *rig;
    // Every hotkey post now fails with this error.
    t.post_result = util::Error{"Not enough quota is available to process this command."};
    Settings record = t.store->look().settings;
    record.peekHotkey = "Ctrl+Alt+P";
    const Look look = t.apply(record);
    // The record keeps the new shortcut even though the post failed.
    EXPECT_EQ(look.settings.peekHotkey, "Ctrl+Alt+P");
    EXPECT_EQ(diag.lines(), testing_support::diag_lines({"Asking the hotkey thread for the new peek shortcut failed: "
                                                         "Not enough quota is available to process this command."}));
    // The same shortcut again: the failed post is made up for.
    t.post_result = {};
    (void)t.recorded();
    t.apply(record);
    // With posts working again, the unchanged shortcut still produces "post 42".
    EXPECT_EQ(t.recorded(), ending({"registry get", "post 42"}));
}

}  // namespace
