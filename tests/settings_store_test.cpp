// The settings store, the look and its events, the themes, the Windows startup entry,
// the daily pack roll and the settings commands.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents.hpp"
#include "app/commands.hpp"
#include "app/setup_steps.hpp"
#include "fakes/fake_clock.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "network.hpp"
#include "platform/registry.hpp"
#include "rates.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "system.hpp"
#include "upnext.hpp"
#include "usage.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"
#include "volume.hpp"
#include "weather.hpp"

namespace {

using namespace std::chrono;
using platform::RegValue;
using settings::Look;
using settings::Settings;
using settings::SunTheme;

// The executable path handed to the store; the startup tests expect it in the Run value wrapped in
// double quotes.
constexpr const char* exe = "/opt/Mirevane/mirevane";

// Builds an instant from a calendar date plus hour and minute with no time zone applied, so an
// hour of 12 is always noon UTC wherever the test runs.
sys_seconds utc(int y, unsigned m, unsigned d, int hour, int minute = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute};
}

// Gives each test a file-backed registry, a fake clock, an app that records its events and a store
// whose writer channel tests can drain.
class SettingsStoreTest : public testing::Test {
protected:
    SettingsStoreTest() {
        registry_ = platform::make_registry(dir_.path() / "registry.json");
        // Every event the app emits is recorded with its payload in order, so tests can count and
        // compare them.
        app_.add_event_sink([this](const std::string& event, const shell::Json& payload) {
            events_.push_back({event, payload});
        });
    }

    // A store with a fresh channel (a store closes its channel when it goes).
    std::shared_ptr<settings::Store> make_store(Settings record = {}, bool light = true, bool writer = true) {
        // Keep::All holds every queued record, so sent() can count each set rather than only the
        // newest.
        channel_ = std::make_shared<settings::Channel>(util::Keep::All);
        // Closing the channel at once gives a store with no writer: sends go nowhere, yet the
        // record is still stored.
        if (!writer) channel_->close();
        settings::Services services;
        services.registry = registry_;
        services.clock = clock_;
        services.executable = exe;
        services.want_wallpaper = [this](const Look& look) { wanted_.push_back(look); };
        services.steps = app::settings_steps();
        // The record is normalised before the sun theme is worked out, so the first look matches
        // what set would store. The sun theme comes from the place and the fake clock's now.
        record = settings::normalize(record);
        const auto sun = settings::sun_theme(record.weatherPlace, clock_->now());
        store_ = std::make_shared<settings::Store>(channel_, Look{record, light, sun}, std::move(services));
        return store_;
    }

    // Every record sent to the writer since the last call.
    std::vector<Settings> sent() { return channel_->poll().messages; }

    // Only "look" events are kept, each dumped to text so tests can search for fields such as
    // "sunTheme":"dark".
    std::vector<std::string> look_events() const {
        std::vector<std::string> out;
        for (const auto& [event, payload] : events_) {
            if (event == "look") out.push_back(payload.dump());
        }
        return out;
    }

    // An ASSERT inside a void helper ends only the helper, not the calling test.
    void set_run(RegValue value) { ASSERT_TRUE(registry_->set(settings::run_key, "Mirevane", value).has_value()); }
    void set_approved(std::vector<std::uint8_t> bytes) {
        ASSERT_TRUE(registry_->set(settings::approved_key, "Mirevane", RegValue::binary(std::move(bytes))).has_value());
    }
    std::optional<RegValue> run_value() {
        auto v = registry_->get(settings::run_key, "Mirevane");
        return v ? std::optional<RegValue>(*v) : std::nullopt;
    }
    bool approved_present() { return registry_->get(settings::approved_key, "Mirevane").has_value(); }
    // Appends a rule to the registry's file that makes the named operation on the named key fail
    // with the given text. A missing file starts a new object, and earlier rules are kept, so
    // several failures can be queued.
    void fail(const std::string& op, std::string_view key, const std::string& error) {
        // The stand-in reads its failures from its own file.
        const auto file = dir_.path() / "registry.json";
        auto text = util::read_file(file);
        auto doc = text ? *util::json::parse(*text) : shell::Json::object();
        doc["fail"].push_back({{"op", op}, {"key", std::string(key)}, {"error", error}});
        ASSERT_TRUE(util::save_atomic(file, doc.dump()).has_value());
    }

    testing_support::TempDir dir_;
    testing_support::DiagCapture diag_;
    std::shared_ptr<platform::Registry> registry_;
    std::shared_ptr<fakes::FakeClock> clock_ =
        std::make_shared<fakes::FakeClock>(utc(2026, 3, 20, 12), year{2026} / 3 / 20);
    std::shared_ptr<settings::Channel> channel_ = std::make_shared<settings::Channel>(util::Keep::All);
    shell::App app_;
    std::shared_ptr<settings::Store> store_;
    std::vector<std::pair<std::string, shell::Json>> events_;
    std::vector<Look> wanted_;
};

// set does not skip an unchanged record: it still answers the look in force and sends one record
// to the writer.
TEST_F(SettingsStoreTest, SetWithTheSameRecordStillAnswersAndSends) {
    auto store = make_store();
    const Look look = store->set(Settings{});
    EXPECT_EQ(look, store->look());
    EXPECT_EQ(sent().size(), 1u);
}

// The answered, stored and sent records are all the normalised one: 7 focus minutes become 5.
TEST_F(SettingsStoreTest, SetStoresAndAnswersTheNormalisedRecord) {
    auto store = make_store();
    Settings s;
    s.focusMinutes = 7;
    const Look look = store->set(s);
    EXPECT_EQ(look.settings.focusMinutes, 5);
    EXPECT_EQ(store->look().settings.focusMinutes, 5);
    const auto records = sent();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].focusMinutes, 5);
}

TEST_F(SettingsStoreTest, SetRecomputesTheSunForTheNewPlaceAndKeepsTheSystemTheme) {
    // light false makes systemTheme false, and with no weather place the sun theme starts as None.
    auto store = make_store({}, false);
    EXPECT_EQ(store->look().sunTheme, SunTheme::None);
    Settings s;
    s.weatherPlace = settings::Place{"Null Island", "", "", 0, 0};
    // At latitude 0 and longitude 0 it is daylight at noon UTC, so set recomputes the sun theme as
    // Light while keeping the system theme from construction.
    const Look day = store->set(s);
    EXPECT_EQ(day.sunTheme, SunTheme::Light);
    EXPECT_FALSE(day.systemTheme);
    EXPECT_EQ(store->set(Settings{}).sunTheme, SunTheme::None);
}

TEST_F(SettingsStoreTest, WithoutAWriterTheRecordIsStillStored) {
    auto store = make_store({}, true, false);
    Settings s;
    s.theme = "dusk";
    EXPECT_EQ(store->set(s).settings.theme, "dusk");
    EXPECT_EQ(store->look().settings.theme, "dusk");
    EXPECT_TRUE(diag_.lines().empty());
}

// A real writer thread drains a Keep::Newest channel into a file here, unlike the fixture's
// channel, which no thread reads.
TEST_F(SettingsStoreTest, FlushWriterSavesWhatIsPending) {
    testing_support::TempDir folder;
    const auto path = folder.path() / "settings.json";
    auto channel = std::make_shared<settings::Channel>(util::Keep::Newest);
    auto writer = util::spawn("settings writer", [channel, path] { settings::run_writer(channel, path); });
    ASSERT_TRUE(writer.has_value());
    // The four Services fields given are the registry, the clock, the executable and an empty
    // want_wallpaper hook.
    settings::Store store(channel, Look{}, settings::Services{registry_, clock_, exe, {}});
    // The store takes over the writer's thread, which flush_writer then works with.
    store.adopt_writer(std::move(*writer));
    Settings s;
    s.theme = "morning";
    store.set(s);
    settings::flush_writer(store);  // does not wait 300 ms: the closed channel saves at once
    EXPECT_EQ(*util::read_file(path), settings::file_text(s));
    store.set(Settings{});  // after the flush a change is only in memory
    EXPECT_EQ(*util::read_file(path), settings::file_text(s));
}

// A missing place gives None. At the poles in late June the theme holds for all 24 hours: Light in
// the north and Dark in the south.
TEST(SettingsSun, EdgeCases) {
    const settings::Place null_island{"Null Island", "", "", 0, 0};
    const settings::Place north{"North Pole", "", "", 90, 0};
    const settings::Place south{"South Pole", "", "", -90, 0};
    EXPECT_EQ(settings::sun_theme(std::nullopt, utc(2026, 3, 20, 12)), SunTheme::None);
    EXPECT_EQ(settings::sun_theme(null_island, utc(2026, 3, 20, 12)), SunTheme::Light);
    EXPECT_EQ(settings::sun_theme(null_island, utc(2026, 3, 20, 0)), SunTheme::Dark);
    for (int hour = 0; hour < 24; ++hour) {
        SCOPED_TRACE(hour);
        EXPECT_EQ(settings::sun_theme(north, utc(2026, 6, 25, hour)), SunTheme::Light);
        EXPECT_EQ(settings::sun_theme(south, utc(2026, 6, 25, hour)), SunTheme::Dark);
    }
    // London in winter: dark at 17:00 UTC, light at noon; 31 December of a leap year works too.
    const settings::Place london{"London", "", "", 51.5, -0.13};
    EXPECT_EQ(settings::sun_theme(london, utc(2024, 12, 31, 17)), SunTheme::Dark);
    EXPECT_EQ(settings::sun_theme(london, utc(2024, 12, 31, 12)), SunTheme::Light);
    // The local zone plays no part: Tokyo at 03:00 UTC is midday there.
    EXPECT_EQ(settings::sun_theme(settings::Place{"Tokyo", "", "", 35.7, 139.7}, utc(2026, 1, 10, 3)), SunTheme::Light);
}

// Only a DWORD of 0 reads as dark; a missing value, a string "0" and a DWORD of 2 all read as
// light.
TEST_F(SettingsStoreTest, AppModeReadsLightUnlessADwordZero) {
    const char* personalize = settings::personalize_key.data();
    EXPECT_TRUE(settings::read_app_mode(*registry_)) << "missing";
    ASSERT_TRUE(registry_->set(personalize, "AppsUseLightTheme", RegValue::sz("0")).has_value());
    EXPECT_TRUE(settings::read_app_mode(*registry_)) << "a string";
    ASSERT_TRUE(registry_->set(personalize, "AppsUseLightTheme", RegValue::dword_value(0)).has_value());
    EXPECT_FALSE(settings::read_app_mode(*registry_));
    ASSERT_TRUE(registry_->set(personalize, "AppsUseLightTheme", RegValue::dword_value(2)).has_value());
    EXPECT_TRUE(settings::read_app_mode(*registry_));
}

TEST_F(SettingsStoreTest, FollowAppModeEmitsOnceAndPicksTheWallpaper) {
    auto store = make_store({}, true);
    // It is called twice with the same dark mode, and only the first call changes the look, so one
    // event and one wallpaper request follow.
    settings::follow_app_mode(app_, *store, false);
    settings::follow_app_mode(app_, *store, false);
    ASSERT_EQ(look_events().size(), 1u);
    EXPECT_NE(look_events()[0].find(R"("systemTheme":"dark")"), std::string::npos);
    ASSERT_EQ(wanted_.size(), 1u);
    EXPECT_FALSE(wanted_[0].systemTheme);
    EXPECT_TRUE(sent().empty()) << "themes are not saved";
}

// follow_sun emits a look event only when the computed sun theme differs from the stored one.
TEST_F(SettingsStoreTest, FollowSunEmitsOnlyWhenDayTurns) {
    auto store = make_store();
    settings::follow_sun(app_, *store);
    EXPECT_TRUE(look_events().empty()) << "no place: none stays none";

    Settings s;
    s.weatherPlace = settings::Place{"Null Island", "", "", 0, 0};
    store->set(s);
    settings::follow_sun(app_, *store);
    EXPECT_TRUE(look_events().empty()) << "still day";
    // 23:00 UTC at longitude 0 is night, so the next call turns the theme Dark, and the repeated
    // call finds nothing new.
    clock_->set_now(utc(2026, 3, 20, 23));
    settings::follow_sun(app_, *store);
    settings::follow_sun(app_, *store);
    ASSERT_EQ(look_events().size(), 1u);
    EXPECT_NE(look_events()[0].find(R"("sunTheme":"dark")"), std::string::npos);
    EXPECT_EQ(wanted_.size(), 1u);
}

// One row of the startup table: the Run and approval values before the sync, whether the record
// stated its startup setting, and the setting itself. It also holds the setting, send and Run
// value expected after sync_startup.
struct StartupCase {
    const char* name;
    std::optional<RegValue> run;
    std::optional<std::vector<std::uint8_t>> approved;
    bool start_stated;
    bool setting;
    bool expected_setting;
    bool expected_sent;
    std::optional<RegValue> expected_run;
};

// An sz or expand_sz Run value counts as an entry and a DWORD does not. An approval disables it
// only when its first byte is odd, so empty bytes or an even first byte leave it enabled. With the
// setting unstated, the entry is added unless disabled. A stated setting adopts what the registry
// shows, and an active entry under a true setting is repointed at the quoted path.
TEST_F(SettingsStoreTest, StartupRuleTable) {
    const auto ours = RegValue::sz(std::string("\"") + exe + "\"");
    const auto other = RegValue::sz("\"C:\\Old\\mirevane.exe\"");
    const StartupCase cases[] = {
        {"FirstStartAdds", std::nullopt, std::nullopt, false, true, true, true, ours},
        {"FirstStartUserDisabled", std::nullopt, std::vector<std::uint8_t>{0x03}, false, true, false, true,
         std::nullopt},
        {"StatedFalseButActive", other, std::nullopt, true, false, true, true, other},
        {"StatedTrueNoRun", std::nullopt, std::nullopt, true, true, false, true, std::nullopt},
        {"StatedTrueActiveRepoints", other, std::nullopt, true, true, true, false, ours},
        {"ExpandSzCounts", RegValue::expand_sz("x"), std::nullopt, true, true, true, false, ours},
        {"DwordDoesNotCount", RegValue::dword_value(1), std::nullopt, true, true, false, true,
         RegValue::dword_value(1)},
        {"EmptyApprovedNotDisabled", other, std::vector<std::uint8_t>{}, true, true, true, false, ours},
        {"EvenFirstByteNotDisabled", other, std::vector<std::uint8_t>{0x02, 0x01}, true, true, true, false, ours},
        {"OddFirstByteDisabled", other, std::vector<std::uint8_t>{0x03}, true, true, false, true, other},
    };
    // Both values are removed first, so each row starts from an empty registry. make_store gives a
    // fresh channel, so sent() reports only this row's records.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)registry_->remove(settings::run_key, "Mirevane");
        (void)registry_->remove(settings::approved_key, "Mirevane");
        if (c.run) set_run(*c.run);
        if (c.approved) set_approved(*c.approved);
        Settings s;
        s.startWithWindows = c.setting;
        auto store = make_store(s);
        settings::sync_startup(*store, c.start_stated);
        EXPECT_EQ(store->look().settings.startWithWindows, c.expected_setting);
        const auto records = sent();
        // A record is sent exactly when the row expects one, and the last one carries the expected
        // setting.
        EXPECT_EQ(!records.empty(), c.expected_sent);
        if (!records.empty()) {
            EXPECT_EQ(records.back().startWithWindows, c.expected_setting);
        }
        EXPECT_EQ(run_value(), c.expected_run);
        EXPECT_EQ(approved_present(), c.approved.has_value()) << "start-up never deletes the approval value";
    }
    EXPECT_TRUE(look_events().empty()) << "no page is open at start-up";
    EXPECT_TRUE(diag_.lines().empty());
}

// When repointing an existing entry fails, the setting stays on and one diagnostic line carries
// the registry's error text.
TEST_F(SettingsStoreTest, RepointFailureKeepsTheEntryOn) {
    set_run(RegValue::sz("\"C:\\Old\\mirevane.exe\""));
    fail("set", settings::run_key, "Access is denied. (0x80070005)");
    auto store = make_store();
    settings::sync_startup(*store, true);
    EXPECT_TRUE(store->look().settings.startWithWindows);
    EXPECT_EQ(diag_.lines(), std::vector<std::string>{
                                 "Pointing Windows startup at this Mirevane failed: Access is denied. (0x80070005)\n"});
}

// With the setting unstated and the add failing, the setting turns off and that off is sent to the
// writer.
TEST_F(SettingsStoreTest, AddFailureAtFirstStartTurnsTheSettingOff) {
    fail("set", settings::run_key, "Access is denied. (0x80070005)");
    auto store = make_store();
    settings::sync_startup(*store, false);
    EXPECT_FALSE(store->look().settings.startWithWindows);
    const auto records = sent();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].startWithWindows);
    EXPECT_EQ(diag_.lines(),
              std::vector<std::string>{"Adding Mirevane to Windows startup failed: Access is denied. (0x80070005)\n"});
}

// change_startup takes the stored value and the wanted one, and answers the value in force
// afterwards.
TEST_F(SettingsStoreTest, ChangeRule) {
    auto store = make_store();
    // On while Windows' list has it disabled: written, approval deleted, active.
    set_approved({0x03, 0, 0});
    // Turning on writes the quoted path and deletes an approval whose odd first byte (0x03)
    // disables it, so the entry ends active.
    EXPECT_TRUE(settings::change_startup(*store, false, true));
    EXPECT_EQ(run_value(), RegValue::sz(std::string("\"") + exe + "\""));
    EXPECT_FALSE(approved_present());
    EXPECT_TRUE(settings::startup_active(*registry_));
    // Off: removed; off again with nothing there is still success.
    EXPECT_FALSE(settings::change_startup(*store, true, false));
    EXPECT_FALSE(run_value().has_value());
    EXPECT_FALSE(settings::change_startup(*store, true, false));
    // The same value adopts the observed state, writing nothing.
    set_run(RegValue::sz("x"));
    set_approved({0x01});
    EXPECT_FALSE(settings::change_startup(*store, true, true));
    EXPECT_EQ(run_value(), RegValue::sz("x"));
    EXPECT_TRUE(diag_.lines().empty());
}

// Each failing operation answers the old value and adds one diagnostic line, and the Run value
// stays as it was set.
TEST_F(SettingsStoreTest, ChangeRuleFailuresKeepTheOldValue) {
    auto store = make_store();
    set_run(RegValue::sz("x"));
    fail("set", settings::run_key, "Access is denied.");
    fail("remove", settings::run_key, "Access is denied.");
    EXPECT_FALSE(settings::change_startup(*store, false, true));
    EXPECT_TRUE(settings::change_startup(*store, true, false));
    EXPECT_EQ(run_value(), RegValue::sz("x"));
    EXPECT_EQ(diag_.lines(),
              (std::vector<std::string>{"Adding Mirevane to Windows startup failed: Access is denied.\n",
                                        "Removing Mirevane from Windows startup failed: Access is denied.\n"}));
}

// Turning on writes the Run value before deleting the approval. A failed delete therefore leaves
// the value written while the entry stays disabled, and false is answered.
TEST_F(SettingsStoreTest, ApprovalDeleteFailureIsAFailedAdd) {
    set_approved({0x03});
    fail("remove", settings::approved_key, "Access is denied.");
    auto store = make_store();
    EXPECT_FALSE(settings::change_startup(*store, false, true));
    EXPECT_TRUE(run_value().has_value()) << "the Run value was written first";
    EXPECT_FALSE(settings::startup_active(*registry_));
}

// reconcile_look compares the stored startup setting with the registry. The default record is on
// and a Run value exists, so the first call adopts nothing and emits nothing.
TEST_F(SettingsStoreTest, GetLookAdoptsAnOutsideChangeOnce) {
    set_run(RegValue::sz("x"));
    auto store = make_store();
    EXPECT_TRUE(settings::reconcile_look(app_, *store).settings.startWithWindows);
    EXPECT_TRUE(look_events().empty());

    // Once the entry is removed from outside, the next call adopts off, sends it once and emits
    // the new look.
    ASSERT_TRUE(registry_->remove(settings::run_key, "Mirevane").has_value());
    const Look changed = settings::reconcile_look(app_, *store);
    EXPECT_FALSE(changed.settings.startWithWindows);
    EXPECT_FALSE(store->look().settings.startWithWindows);
    const auto records = sent();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].startWithWindows);
    EXPECT_EQ(look_events(), std::vector<std::string>{changed.serialize().dump()});

    settings::reconcile_look(app_, *store);
    EXPECT_EQ(look_events().size(), 1u) << "a second call emits nothing";
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(run_value().has_value()) << "get_look never writes the registry";
}

// One row of the roll table: the stored wallpaper, daily flag and last rolled day, and the pack
// expected after the roll.
struct RollCase {
    const char* name;
    const char* wallpaper;
    bool daily;
    std::optional<std::string> day;
    std::optional<std::string> rolled_to;  // none: no roll
};

// The rows imply the cycle ridges, tide, dunes, pine-lake, sakura and back to ridges. An own
// wallpaper or daily off never rolls. A missing day rolls, a day equal to today does not, and a
// day after today rolls too.
TEST_F(SettingsStoreTest, DailyRollTable) {
    const RollCase cases[] = {
        {"DailyOff", "tide", false, "2026-03-19", std::nullopt},
        {"Own", "own", true, "2026-03-19", std::nullopt},
        {"SakuraWraps", "sakura", true, "2026-03-19", "ridges"},
        {"RidgesToTide", "ridges", true, "2026-03-19", "tide"},
        {"PineLakeToSakura", "pine-lake", true, std::nullopt, "sakura"},
        {"SameDay", "dunes", true, "2026-03-20", std::nullopt},
        {"ClockMovedBack", "dunes", true, "2026-03-21", "pine-lake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.wallpaper = c.wallpaper;
        s.wallpaperDaily = c.daily;
        s.wallpaperDay = c.day;
        auto store = make_store(s);
        // Today is passed in directly, so the clock plays no part in roll_daily_pack.
        const auto rolled = settings::roll_daily_pack(*store, year{2026} / 3 / 20);
        const auto records = sent();
        if (!c.rolled_to) {
            // Without a roll nothing is sent, and the stored record is just the normalised input.
            EXPECT_FALSE(rolled.has_value());
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(store->look().settings, settings::normalize(s));
            continue;
        }
        ASSERT_TRUE(rolled.has_value());
        EXPECT_EQ(rolled->settings.wallpaper, *c.rolled_to);
        EXPECT_EQ(rolled->settings.wallpaperDay, "2026-03-20");
        EXPECT_EQ(store->look(), *rolled);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], rolled->settings);
    }
    EXPECT_TRUE(look_events().empty()) << "the roll itself emits nothing";
}

// check_day takes today from the clock and rolls at most once per day. Each roll emits a look
// event and requests the wallpaper.
TEST_F(SettingsStoreTest, CheckDayRollsOncePerDayAndEmits) {
    Settings s;
    s.wallpaper = "tide";
    s.wallpaperDaily = true;
    auto store = make_store(s);
    settings::check_day(app_, *store);
    settings::check_day(app_, *store);
    ASSERT_EQ(look_events().size(), 1u);
    EXPECT_EQ(store->look().settings.wallpaper, "dunes");
    // Moving to the next day lets dunes roll on to pine-lake.
    clock_->set_today(year{2026} / 3 / 21);
    settings::check_day(app_, *store);
    EXPECT_EQ(look_events().size(), 2u);
    EXPECT_EQ(store->look().settings.wallpaper, "pine-lake");
    EXPECT_EQ(wanted_.size(), 2u);
}

// apply keeps the stored wallpaperDay unless the pack changes or daily turns on; either one stamps
// the clock's today.
TEST_F(SettingsStoreTest, ApplyStampsTheDayOnlyForANewPackOrTurningDailyOn) {
    Settings s;
    s.wallpaper = "tide";
    s.wallpaperDay = "2026-01-01";
    auto store = make_store(s);

    Settings page = store->look().settings;
    page.wallpaperDay = "1999-01-01";  // the page can't set it
    EXPECT_EQ(settings::apply(app_, *store, page).settings.wallpaperDay, "2026-01-01");
    page.wallpaper = "dunes";
    EXPECT_EQ(settings::apply(app_, *store, page).settings.wallpaperDay, "2026-03-20");
    clock_->set_today(year{2026} / 3 / 22);
    page.wallpaperDaily = true;
    // Turning daily on stamps the new today even though the pack is unchanged.
    EXPECT_EQ(settings::apply(app_, *store, page).settings.wallpaperDay, "2026-03-22");
    clock_->set_today(year{2026} / 3 / 23);
    page.wallpaperDaily = false;
    // Turning daily off keeps the earlier stamp.
    EXPECT_EQ(settings::apply(app_, *store, page).settings.wallpaperDay, "2026-03-22");
    page.wallpaper = "own";
    // Switching to own still counts as a new pack.
    EXPECT_EQ(settings::apply(app_, *store, page).settings.wallpaperDay, "2026-03-23");
}

// apply stores the normalised record, emits one look event, requests the wallpaper once and sends
// one record. Its answer is the look now in the store.
TEST_F(SettingsStoreTest, ApplyStoresSavesEmitsAndAnswersTheLookInForce) {
    auto store = make_store();
    Settings page;
    page.focusMinutes = 7;
    page.startWithWindows = false;  // observed off, sent off: nothing written
    const Look answer = settings::apply(app_, *store, page);
    EXPECT_EQ(answer.settings.focusMinutes, 5);
    EXPECT_EQ(answer, store->look());
    EXPECT_EQ(look_events(), std::vector<std::string>{answer.serialize().dump()});
    ASSERT_EQ(wanted_.size(), 1u);
    const auto records = sent();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], answer.settings);
    EXPECT_FALSE(run_value().has_value());
}

// The add fails, so the answer keeps startWithWindows off.
TEST_F(SettingsStoreTest, ApplyKeepsTheOldStartupValueWhenTheChangeFails) {
    Settings s;
    s.startWithWindows = false;
    auto store = make_store(s);
    fail("set", settings::run_key, "Access is denied.");
    Settings page;
    page.startWithWindows = true;
    EXPECT_FALSE(settings::apply(app_, *store, page).settings.startWithWindows);
}

// reset returns the defaults, except that startWithWindows keeps the stored off. The cleared place
// gives a None sun theme, and nothing is written to the Run key.
TEST_F(SettingsStoreTest, ResetKeepsTheStoredStartupValue) {
    Settings s;
    s.startWithWindows = false;
    s.theme = "dusk";
    s.weatherPlace = settings::Place{"X", "", "", 1, 1};
    auto store = make_store(s);
    const Look look = settings::reset(app_, *store);
    Settings expected;
    expected.startWithWindows = false;
    expected.wallpaperDay = std::nullopt;
    EXPECT_EQ(look.settings, expected);
    EXPECT_EQ(look.sunTheme, SunTheme::None);
    EXPECT_FALSE(run_value().has_value());
}

// Adds command dispatch on top of the store fixture.
class SettingsCommands : public SettingsStoreTest {
protected:
    // Expects dispatch to answer before it returns. With no answer, the test fails and a "no
    // answer" error comes back so callers can still read error().
    util::Result<shell::Json> call(const std::string& command, shell::Json args = shell::Json::object()) {
        std::optional<util::Result<shell::Json>> answer;
        commands::dispatch(app_, shell::Invocation{command, std::move(args), "settings", {}},
                           [&](util::Result<shell::Json> r) { answer = std::move(r); });
        EXPECT_TRUE(answer.has_value());
        return answer ? std::move(*answer) : util::Result<shell::Json>(util::Error{"no answer"});
    }

    // Every state a settings change reaches besides the store, as the modules start them;
    // `shortcut` false leaves the last one out.
    void manage_change_states(bool shortcut = true) {
        // Each state is built from the store's current record, or from defaults when no store
        // exists, so the modules start in line with the settings.
        const Settings record = store_ ? store_->look().settings : Settings{};
        app_.manage(std::make_shared<agents::Hub>(app_, agents::HubFields{}));
        app_.manage(std::make_shared<usage::Poller>(app_, util::feed::make_wake_channel(), std::nullopt,
                                                    usage::Services{},
                                                    usage::initial(record.claudeUsage, {}, 0, zones::Date{})));
        app_.manage(std::make_shared<media::Media>(std::make_shared<util::Channel<media::Wake>>(util::Keep::Coalesce),
                                                   nullptr, record.nowPlaying));
        app_.manage(std::make_shared<volume::Mixer>(std::make_shared<util::Channel<volume::Request>>(util::Keep::All),
                                                    record.nowPlaying));
        app_.manage(std::make_shared<sysload::Monitor>(
            app_, std::make_shared<sysload::WakeChannel>(util::Keep::Coalesce), record.system));
        app_.manage(std::make_shared<network::Lookout>(
            app_, std::make_shared<network::WakeChannel>(util::Keep::Coalesce), record.systemNetwork));
        const auto w = weather::wanted(record);
        app_.manage(std::make_shared<weather::Station>(app_, util::feed::make_wake_channel(), std::nullopt,
                                                       weather::initial(w, std::nullopt), w, weather::Service{}));
        const auto r = rates::wanted(record);
        app_.manage(std::make_shared<rates::Exchange>(app_, util::feed::make_wake_channel(), std::nullopt,
                                                      rates::initial(r, std::nullopt), r, rates::Service{}));
        app_.manage(upnext::make_agenda(app_, upnext::wanted(record), std::nullopt));
        app_.manage(std::make_shared<hover::Hover>(nullptr, record.clickThrough));
        // The shortcut comes last and is optional, so a test can show that its absence alone
        // rejects a change.
        if (shortcut) app_.manage(std::make_shared<hotkey::Shortcut>(hotkey::parse(record.peekHotkey)));
    }
};

// With no store managed, the error names the missing state key "store" and the command.
TEST_F(SettingsCommands, MissingStoreNamesItsKey) {
    const auto r = call("get_look");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, shell::missing_state_text("store", "get_look"));
}

// A change reaches every module, so a missing state rejects it before anything is applied.
TEST_F(SettingsCommands, SetAndResetNeedEveryStateAChangeReaches) {
    app_.manage(make_store());
    const Look before = store_->look();
    const shell::Json args{{"settings", {{"theme", "dusk"}}}};
    // The hub, which manage_change_states adds first, is the first missing state reported.
    EXPECT_EQ(call("set_settings", args).error().text, shell::missing_state_text("hub", "set_settings"));
    manage_change_states(false);
    EXPECT_EQ(call("set_settings", args).error().text, shell::missing_state_text("shortcut", "set_settings"));
    EXPECT_EQ(call("reset_settings").error().text, shell::missing_state_text("shortcut", "reset_settings"));
    // The rejected commands leave the store, the writer channel and the events untouched.
    EXPECT_EQ(store_->look(), before);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(look_events().empty());
}

TEST_F(SettingsCommands, GetSetAndResetAnswerTheLook) {
    Settings off;
    off.startWithWindows = false;  // as the empty registry says, so get_look adopts nothing
    app_.manage(make_store(off));
    manage_change_states();
    const auto got = call("get_look");
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, store_->look().serialize());

    // 88 focus minutes come back as 90 after normalisation, and one look event follows the change.
    const auto set = call("set_settings", {{"settings", {{"theme", "dusk"}, {"focusMinutes", 88}}}});
    ASSERT_TRUE(set.has_value()) << set.error().text;
    EXPECT_EQ((*set)["settings"]["theme"], "dusk");
    EXPECT_EQ((*set)["settings"]["focusMinutes"], 90);
    EXPECT_EQ(store_->look().settings.theme, "dusk");
    EXPECT_EQ(look_events().size(), 1u);

    const auto reset = call("reset_settings");
    ASSERT_TRUE(reset.has_value()) << reset.error().text;
    // reset answers the default theme "system" and emits a second look event.
    EXPECT_EQ((*reset)["settings"]["theme"], "system");
    EXPECT_EQ(look_events().size(), 2u);
}

TEST_F(SettingsCommands, UnreadableArgumentsAreRejectedAndChangeNothing) {
    Settings s;
    s.theme = "morning";
    app_.manage(make_store(s));
    manage_change_states();
    const Look before = store_->look();
    // Payloads the command can't read: no settings key, a byte payload, null, a string, a number,
    // a field of the wrong type and a place without a name.
    const std::pair<const char*, shell::Json> cases[] = {
        {"MissingKey", shell::Json::object()},
        {"BytePayload", shell::Json::binary({0x7b, 0x7d})},
        {"NullRecord", {{"settings", nullptr}}},
        {"StringRecord", {{"settings", "theme=dusk"}}},
        {"NumberRecord", {{"settings", 3}}},
        {"WrongType", {{"settings", {{"clock24", 1}}}}},
        {"PlaceWithoutName", {{"settings", {{"weatherPlace", {{"latitude", 1}, {"longitude", 1}}}}}}},
    };
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        const auto r = call("set_settings", args);
        ASSERT_FALSE(r.has_value());
        // rfind from position 0 checks that the text starts with the prefix.
        EXPECT_EQ(r.error().text.rfind("The command `set_settings` can't read its argument `settings`: ", 0), 0u)
            << r.error().text;
        EXPECT_EQ(store_->look(), before);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(look_events().empty());
}

// The bridge reads the record's text strictly; what it refuses is told without the
// place in that text, as for any record that fails to read.
TEST_F(SettingsCommands, RepeatedKeyInTheRecordIsRefusedWithoutAPosition) {
    app_.manage(make_store());
    manage_change_states();
    const Look before = store_->look();
    std::optional<util::Result<shell::Json>> answer;
    shell::Invocation invocation{"set_settings", shell::Json::object(), "settings", {}};
    // unreadable marks the settings argument as already refused by the bridge, with a parser
    // message that includes a position.
    invocation.unreadable = shell::Invocation::Unreadable{"settings", "duplicate key `blur` at line 3 column 8"};
    commands::dispatch(app_, invocation, [&](util::Result<shell::Json> r) { answer = std::move(r); });
    ASSERT_TRUE(answer && !answer->has_value());
    // The error keeps the parser's reason but drops the line and column part.
    EXPECT_EQ(answer->error().text,
              "The command `set_settings` can't read its argument `settings`: duplicate key `blur`");
    EXPECT_EQ(store_->look(), before);
}

}  // namespace

namespace {

// The station starts from the weather part of the stored record, and apply with a new place hands
// it the new part.
TEST_F(SettingsStoreTest, ApplyHandsTheWeatherPartToItsStationAndWakesItsThread) {
    auto store = make_store();
    auto wake = util::feed::make_wake_channel();
    const weather::Wanted before = weather::wanted(store->look().settings);
    auto station = std::make_shared<weather::Station>(app_, wake, std::nullopt, weather::initial(before, std::nullopt),
                                                      before, weather::Service{});
    ASSERT_TRUE(app_.manage(station));

    Settings record = store->look().settings;
    record.weatherPlace = settings::Place{"London", "England", "United Kingdom", 51.5085, -0.1257};
    settings::apply(app_, *store, record);

    EXPECT_EQ(station->lock()->wanted, weather::wanted(store->look().settings));
    // One change bumps the generation to 1 and queues a Message wake on the station's channel.
    EXPECT_EQ(station->lock()->generation, 1u);
    EXPECT_EQ(wake->poll().wake, util::feed::WakeChannel::Wake::Message);

    // The same record again leaves the station and its thread alone.
    settings::apply(app_, *store, record);
    EXPECT_EQ(station->lock()->generation, 1u);
    // Nothing was queued this time, so poll reports Timeout instead of a message.
    EXPECT_EQ(wake->poll().wake, util::feed::WakeChannel::Wake::Timeout);
}

}  // namespace

namespace {

// apply passes the calendar address to the agenda, which holds a webcal address with its scheme
// changed to https; the generation becomes 1.
TEST_F(SettingsStoreTest, ApplyHandsTheCalendarAddressToTheAgenda) {
    auto store = make_store();
    auto agenda = upnext::make_agenda(app_, upnext::wanted(store->look().settings), std::nullopt);
    ASSERT_TRUE(app_.manage(agenda));

    Settings record = store->look().settings;
    record.icsUrl = "webcal://calendar.example/private/feed.ics";
    settings::apply(app_, *store, record);

    // The lock on held is kept until the end of the test body, so every check reads one state.
    const auto held = agenda->held.lock();
    EXPECT_EQ(held->wanted, upnext::wanted(store->look().settings));
    ASSERT_TRUE(held->wanted.url.has_value());
    EXPECT_EQ(*held->wanted.url, "https://calendar.example/private/feed.ics");
    EXPECT_EQ(held->generation, 1u);
}

}  // namespace
