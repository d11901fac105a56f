/*
 * Tests the weather feature from request building to the background thread. The pure functions
 * come first: key_for rounds a place into a cache key, forecast_address builds the URL, read_reply
 * turns a forecast body into a Weather view against a clock, and initial picks the startup view
 * from the settings and a cached reply. StationTest drives weather::poll and settings_changed on a
 * Station with a scripted fetch, checking emitted events, the cache file and diagnostic lines. The
 * place search tests and the live fixture exercise find_place and the command dispatcher over a
 * local TLS server, with weather::run on its own thread.
 */
#include "weather.hpp"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "fakes/fake_clock.hpp"
#include "shell/app.hpp"
#include "support/fake_https.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::DiagCapture;
using testing_support::TempDir;
using Json = weather::Json;

// The sample place; its coordinates round to the key 51.51, -0.13 used throughout.
const settings::Place london{"London", "England", "United Kingdom", 51.5074, -0.1278};

// Builds a system_clock instant from epoch milliseconds, so FakeClock and checkedAt values can be
// written as plain numbers.
std::chrono::system_clock::time_point at_ms(std::int64_t ms) {
    return std::chrono::system_clock::time_point{std::chrono::milliseconds(ms)};
}

// A forecast reply around "now" 2026-03-05T14:15 at the place.
std::string reply(const std::string& current_time = "2026-03-05T14:15", const std::string& code = "3",
                  const std::string& is_day = "1",
                  const std::string& hourly_temps = "[11.4, 12.5, -12.5, 10.0, 9.6, 8.49]",
                  const std::string& daily_times = R"(["2026-03-05", "2026-03-06"])") {
    // Splices the arguments raw into a fixed reply, so a test can pass malformed fragments. The
    // fixed parts are six hourly rows from 14:00 to 19:00 with codes 1, 2, 3, 45, 61, 80 and
    // is_day 1, 1, 1, 0, 0, 0, plus daily highs 14.5, 9.0 and lows -0.5, 2.0.
    return R"({"latitude": 51.5, "current": {"time": ")" + current_time +
           R"(", "interval": 900, "temperature_2m": 12.5, "weather_code": )" + code + R"(, "is_day": )" + is_day +
           R"(},
  "hourly": {"time": ["2026-03-05T14:00", "2026-03-05T15:00", "2026-03-05T16:00", "2026-03-05T17:00",
                      "2026-03-05T18:00", "2026-03-05T19:00"],
             "temperature_2m": )" +
           hourly_temps + R"(,
             "weather_code": [1, 2, 3, 45, 61, 80], "is_day": [1, 1, 1, 0, 0, 0]},
  "daily": {"time": )" +
           daily_times + R"(, "temperature_2m_max": [14.5, 9.0], "temperature_2m_min": [-0.5, 2.0]}}
)";
}

// Parses a reply as the refresh of a Loading view for London, which shows what read_reply replaces
// and what, such as place, it carries over.
weather::Weather read(const std::string& body, std::int64_t now_ms = 1'772'720'100'000) {
    weather::Weather copy;
    copy.state = weather::State::Loading;
    copy.place = "London";
    auto answer = weather::read_reply(body, copy, fakes::FakeClock(at_ms(now_ms)));
    // A failed parse fails the test with the error text, then falls back to a default Weather so
    // the caller can go on.
    EXPECT_TRUE(answer.has_value()) << answer.error().text;
    return answer ? *answer : weather::Weather{};
}

TEST(WeatherRequest, TheLondonExample) {
    // key_for rounds both coordinates to two decimals: 51.5074 becomes 51.51 and -0.1278 becomes
    // -0.13.
    const auto key = weather::key_for(weather::Wanted{london, true, weather::Unit::Celsius});
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, (weather::Key{51.51, -0.13, weather::Unit::Celsius}));
    EXPECT_EQ(weather::forecast_address("https://forecast.example", *key),
              "https://forecast.example/v1/forecast?latitude=51.51&longitude=-0.13&current=temperature_2m,"
              "weather_code,is_day&daily=temperature_2m_max,temperature_2m_min&hourly=temperature_2m,weather_code,"
              "is_day&forecast_hours=6&timezone=auto&temperature_unit=celsius");

    // 51.5110 and -0.1250 round to the same 51.51 and -0.13, so nearby places share a key and
    // therefore a cache entry.
    settings::Place nearby = london;
    nearby.latitude = 51.5110;
    nearby.longitude = -0.1250;
    EXPECT_EQ(weather::key_for(weather::Wanted{nearby, true, weather::Unit::Celsius}), key);

    // -0.004 rounds to a negative zero; the key must clear the sign so that the address prints
    // 0.00 rather than -0.00.
    settings::Place edge = london;
    edge.longitude = -0.004;
    const auto edge_key = weather::key_for(weather::Wanted{edge, true, weather::Unit::Fahrenheit});
    ASSERT_TRUE(edge_key.has_value());
    EXPECT_FALSE(std::signbit(edge_key->longitude));
    const auto address = weather::forecast_address("https://f", *edge_key);
    EXPECT_NE(address.find("&longitude=0.00&"), std::string::npos) << address;
    EXPECT_TRUE(address.ends_with("&temperature_unit=fahrenheit"));

    // There is no key without a place or with the card turned off, so nothing is fetched in either
    // case.
    EXPECT_FALSE(weather::key_for(weather::Wanted{std::nullopt, true, weather::Unit::Celsius}));
    EXPECT_FALSE(weather::key_for(weather::Wanted{london, false, weather::Unit::Celsius}));
}

// wanted reads place, on/off and unit from the settings; "f" means Fahrenheit and any other unit
// text falls back to Celsius.
TEST(WeatherRequest, WantedFromTheSettings) {
    settings::Settings record;
    record.weatherPlace = london;
    record.weatherUnit = "f";
    EXPECT_EQ(weather::wanted(record), (weather::Wanted{london, true, weather::Unit::Fahrenheit}));
    record.weatherUnit = "x";
    record.weather = false;
    EXPECT_EQ(weather::wanted(record), (weather::Wanted{london, false, weather::Unit::Celsius}));
}

TEST(WeatherReply, HoursAfterTheCurrentTimeAndTheDaysHighAndLow) {
    // The current time is 14:15, so the 14:00 row is dropped and the five later rows remain.
    // Temperatures round half away from zero: 12.5 to 13, -12.5 to -13, 9.6 to 10 and 8.49 to 8,
    // while the day's 14.5 high becomes 15.
    const auto w = read(reply());
    EXPECT_EQ(w.state, weather::State::Ok);
    EXPECT_EQ(w.place, "London");
    EXPECT_EQ(w.now, (weather::Now{13, 3, true}));
    EXPECT_EQ(w.high, 15);
    EXPECT_EQ(w.low, -1);  // -0.5 rounds away from zero
    const std::vector<weather::Hour> hours{{"15:00", 13, 2, true},
                                           {"16:00", -13, 3, true},
                                           {"17:00", 10, 45, false},
                                           {"18:00", 10, 61, false},
                                           {"19:00", 8, 80, false}};
    EXPECT_EQ(w.hours, hours);
    // checkedAt is the fake clock's time in milliseconds, not a time taken from the reply.
    EXPECT_EQ(w.checkedAt, 1'772'720'100'000u);
}

TEST(WeatherReply, RowsWithMissingValuesAreSkipped) {
    // At 13:15 all six rows are later; the null temperatures at 15:00 and 17:00 drop only those
    // rows and do not fail the reply.
    const auto w = read(reply("2026-03-05T13:15", "3", "1", "[11.4, null, -12.5, null, 9.6, 8.49]"));
    // Six rows later than 13:15, two without a temperature: four hours.
    std::vector<std::string> at;
    for (const auto& h : w.hours) at.push_back(h.at);
    EXPECT_EQ(at, (std::vector<std::string>{"14:00", "16:00", "18:00", "19:00"}));

    // A shorter value list ends the hours early without an error.
    const auto short_list = read(reply("2026-03-05T13:15", "3", "1", "[11.4, 12.0]"));
    // The hour count is bounded by the shortest column, here the two temperatures.
    EXPECT_EQ(short_list.hours.size(), 2u);
}

TEST(WeatherReply, NoDailyRowForTodayLeavesHighAndLowEmpty) {
    // The daily list holds only the day before, so high and low stay empty while the current
    // conditions and the five hours still parse.
    const auto w = read(reply("2026-03-05T14:15", "3", "1", "[1, 2, 3, 4, 5, 6]", R"(["2026-03-04"])"));
    EXPECT_EQ(w.high, std::nullopt);
    EXPECT_EQ(w.low, std::nullopt);
    EXPECT_TRUE(w.now.has_value());
    EXPECT_EQ(w.hours.size(), 5u);
}

TEST(WeatherReply, WholeDegrees) {
    // Half-way values go away from zero, results saturate at the int limits instead of
    // overflowing, and NaN becomes 0.
    EXPECT_EQ(weather::whole_degrees(12.5), 13);
    EXPECT_EQ(weather::whole_degrees(-12.5), -13);
    EXPECT_EQ(weather::whole_degrees(12.49), 12);
    EXPECT_EQ(weather::whole_degrees(1e12), 2147483647);
    EXPECT_EQ(weather::whole_degrees(-1e12), -2147483647 - 1);
    EXPECT_EQ(weather::whole_degrees(std::nan("")), 0);
}

TEST(WeatherReply, UnreadableRepliesFailWithTheUnknownShapeLine) {
    struct Case {
        const char* name;
        std::string body;
    };
    // Every case must fail with the same user-facing line. Times must be exactly date, T,
    // hours:minutes; codes must be whole numbers within 0..65535 and is_day within 0..255.
    // Temperatures must be numbers a double can hold, all three sections must be present, keys
    // must not repeat, and the body must be one JSON object with nothing after it.
    const Case cases[] = {
        {"time with seconds", reply("2026-03-05T14:15:00")},
        {"time without T", reply("2026-03-05 14:15")},
        {"code over 65535", reply("2026-03-05T14:15", "70000")},
        {"code as a fraction", reply("2026-03-05T14:15", "3.5")},
        {"is_day below 0", reply("2026-03-05T14:15", "3", "-1")},
        {"is_day over 255", reply("2026-03-05T14:15", "3", "256")},
        {"temperature as text", reply("2026-03-05T14:15", "3", "1", R"([1, "2", 3, 4, 5, 6])")},
        {"temperature beyond a double", reply("2026-03-05T14:15", "3", "1", "[1, 1e400, 3, 4, 5, 6]")},
        {"hourly code out of range",
         R"({"current":{"time":"2026-03-05T14:15","temperature_2m":1,"weather_code":1,"is_day":1},
             "hourly":{"time":[],"temperature_2m":[],"weather_code":[65536],"is_day":[]},
             "daily":{"time":[],"temperature_2m_max":[],"temperature_2m_min":[]}})"},
        {"missing daily",
         R"({"current":{"time":"2026-03-05T14:15","temperature_2m":1,"weather_code":1,"is_day":1},
             "hourly":{"time":[],"temperature_2m":[],"weather_code":[],"is_day":[]}})"},
        {"repeated key",
         R"({"current":{"time":"2026-03-05T14:15","temperature_2m":1,"temperature_2m":2,"weather_code":1,"is_day":1},
             "hourly":{"time":[],"temperature_2m":[],"weather_code":[],"is_day":[]},
             "daily":{"time":[],"temperature_2m_max":[],"temperature_2m_min":[]}})"},
        {"trailing text", reply() + "x"},
        {"not JSON", "<html>busy</html>"},
        {"an array", "[]"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = weather::read_reply(c.body, weather::Weather{}, fakes::FakeClock(at_ms(0)));
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().text, "The weather came back in an unknown shape.");
    }
}

// to_json keeps member order and writes absent optionals as null; a default Weather is off and
// Celsius, with no hours.
TEST(WeatherPayload, JsonInDeclaredOrder) {
    weather::Weather w;
    EXPECT_EQ(
        w.to_json().dump(),
        R"({"state":"off","place":null,"unit":"c","now":null,"high":null,"low":null,"hours":[],"checkedAt":null})");
    const auto full = read(reply());
    EXPECT_EQ(full.to_json().dump(),
              R"({"state":"ok","place":"London","unit":"c","now":{"temp":13,"code":3,"day":true},"high":15,"low":-1,)"
              R"("hours":[{"at":"15:00","temp":13,"code":2,"day":true},{"at":"16:00","temp":-13,"code":3,"day":true},)"
              R"({"at":"17:00","temp":10,"code":45,"day":false},{"at":"18:00","temp":10,"code":61,"day":false},)"
              R"({"at":"19:00","temp":8,"code":80,"day":false}],"checkedAt":1772720100000})");
    // from_json must invert to_json exactly, since the cache file stores the view in this same
    // form.
    auto back = weather::Weather::from_json(full.to_json());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, full);
}

TEST(WeatherStart, InitialViews) {
    // The cache holds a parsed London reply under the rounded London key.
    const weather::Cache cache{weather::Key{51.51, -0.13, weather::Unit::Celsius}, read(reply())};
    // With the card off, the view is the plain off state and ignores the cache, but it still
    // carries the wanted unit.
    const auto off = weather::initial(weather::Wanted{london, false, weather::Unit::Fahrenheit}, cache);
    EXPECT_EQ(
        off.to_json().dump(),
        R"({"state":"off","place":null,"unit":"f","now":null,"high":null,"low":null,"hours":[],"checkedAt":null})");
    const auto no_place = weather::initial(weather::Wanted{std::nullopt, true, weather::Unit::Celsius}, cache);
    EXPECT_EQ(no_place.state, weather::State::NoPlace);
    EXPECT_EQ(no_place.place, std::nullopt);

    settings::Place nearby = london;
    nearby.name = "Westminster";
    nearby.latitude = 51.5110;
    // Westminster's coordinates round to the London key, so the cached readings are reused. The
    // state shows loading and the place name comes from the new settings.
    const auto cached = weather::initial(weather::Wanted{nearby, true, weather::Unit::Celsius}, cache);
    EXPECT_EQ(cached.state, weather::State::Loading);
    EXPECT_EQ(cached.place, "Westminster");
    EXPECT_EQ(cached.now, cache.weather.now);
    EXPECT_EQ(cached.hours, cache.weather.hours);
    EXPECT_EQ(cached.checkedAt, cache.weather.checkedAt);

    // Switching the unit changes the key: no cached data.
    const auto other_unit = weather::initial(weather::Wanted{london, true, weather::Unit::Fahrenheit}, cache);
    // The key mismatch gives a bare loading view: place and unit come from the settings and every
    // reading is null.
    EXPECT_EQ(
        other_unit.to_json().dump(),
        R"({"state":"loading","place":"London","unit":"f","now":null,"high":null,"low":null,"hours":[],"checkedAt":null})");
}

// Collects the events the app emits, from any thread, under a mutex; the condition variable lets a
// test block until a named event has arrived a given number of times.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Json>> events;

    void attach(shell::App& app) {
        // The lock is released before notify_all, so a woken waiter can take it at once.
        app.add_event_sink([this](const std::string& name, const Json& payload) {
            {
                std::lock_guard lock(mutex);
                events.emplace_back(name, payload);
            }
            changed.notify_all();
        });
    }
    std::vector<Json> of(const std::string& name) {
        std::lock_guard lock(mutex);
        std::vector<Json> out;
        for (const auto& [n, p] : events) {
            if (n == name) out.push_back(p);
        }
        return out;
    }
    // Counts the matching events under the lock on each wake-up; it returns false after 20
    // seconds, so a stalled thread fails the test instead of hanging it.
    bool wait_for(const std::string& name, std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] {
            std::size_t n = 0;
            for (const auto& e : events) n += e.first == name;
            return n >= count;
        });
    }
};

// Builds a Station by hand with a fake fetch and clock, so polls run on the test thread and every
// answer is scripted.
class StationTest : public ::testing::Test {
protected:
    shell::App app;
    TempDir folder;
    DiagCapture diag;
    Recorder recorder;
    std::shared_ptr<util::feed::WakeChannel> wake = util::feed::make_wake_channel();
    // The cache file lives in a fresh temporary folder, so it is absent until a poll writes it.
    std::filesystem::path cache = folder.path() / "weather.json";
    // Every address the fake fetch was asked for, in order.
    std::vector<std::string> asked;
    // Answers are handed out first-in first-out; once the list is empty, the fetch fails with a
    // timeout error.
    std::vector<util::Result<std::string>> answers;
    // Optional hook run inside the fetch, used to change the settings while a poll is in flight.
    std::function<void()> during_fetch;
    std::shared_ptr<fakes::FakeClock> clock = std::make_shared<fakes::FakeClock>(at_ms(1'772'720'100'000));
    std::shared_ptr<weather::Station> station;

    void SetUp() override { recorder.attach(app); }

    // Mirrors startup: the initial view comes from the wanted settings and from whatever
    // load_cache finds in the cache file.
    void start(const settings::Settings& record) {
        weather::Service service;
        service.forecast = "https://forecast.test";
        service.fetch = [this](const std::string& address) -> util::Result<std::string> {
            asked.push_back(address);
            if (during_fetch) during_fetch();
            if (answers.empty()) return util::Error{"it timed out"};
            auto answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        service.clock = clock;
        const auto w = weather::wanted(record);
        station = std::make_shared<weather::Station>(app, wake, cache,
                                                     weather::initial(w, weather::load_cache(cache, w)), w, service);
    }
    // Reads the view through the station's lock, the same state that poll and settings_changed
    // update.
    weather::Weather view() { return station->lock()->view; }
    static settings::Settings with_place(const settings::Place& place) {
        settings::Settings record;
        record.weatherPlace = place;
        return record;
    }
};

// After one good poll the view is Ok, exactly one weather event carries that view, and the cache
// file holds the key and the view as two-space indented JSON.
TEST_F(StationTest, AGoodPollIsStoredEmittedAndCachedInTheExactFileForm) {
    start(with_place(london));
    answers.push_back(reply());
    EXPECT_EQ(weather::poll(*station), util::feed::Outcome::Good);
    EXPECT_EQ(view().state, weather::State::Ok);
    ASSERT_EQ(recorder.of("weather").size(), 1u);
    EXPECT_EQ(recorder.of("weather")[0], view().to_json());
    const auto text = util::read_file(cache);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({
  "key": {
    "latitude": 51.51,
    "longitude": -0.13,
    "unit": "c"
  },
  "weather": {
    "state": "ok",
    "place": "London",
    "unit": "c",
    "now": {
      "temp": 13,
      "code": 3,
      "day": true
    },
    "high": 15,
    "low": -1,
    "hours": [
      {
        "at": "15:00",
        "temp": 13,
        "code": 2,
        "day": true
      },
      {
        "at": "16:00",
        "temp": -13,
        "code": 3,
        "day": true
      },
      {
        "at": "17:00",
        "temp": 10,
        "code": 45,
        "day": false
      },
      {
        "at": "18:00",
        "temp": 10,
        "code": 61,
        "day": false
      },
      {
        "at": "19:00",
        "temp": 8,
        "code": 80,
        "day": false
      }
    ],
    "checkedAt": 1772720100000
  }
})");

    // The same data later: checkedAt moved, so it is emitted again.
    clock->advance(900'000ms);
    answers.push_back(reply());
    EXPECT_EQ(weather::poll(*station), util::feed::Outcome::Good);
    EXPECT_EQ(recorder.of("weather").size(), 2u);
    // Good polls write no diagnostic line.
    EXPECT_TRUE(diag.lines().empty());
}

TEST_F(StationTest, AFailedPollAfterStartKeepsTheCachedDataOffline) {
    start(with_place(london));
    answers.push_back(reply());
    ASSERT_EQ(weather::poll(*station), util::feed::Outcome::Good);
    const auto good = view();

    // A new start reads the cache; a failing poll turns "loading" into "offline".
    station.reset();
    wake = util::feed::make_wake_channel();
    // The new Station reads the file the first one wrote, so it starts loading with the cached
    // checkedAt.
    start(with_place(london));
    EXPECT_EQ(view().state, weather::State::Loading);
    EXPECT_EQ(view().checkedAt, good.checkedAt);
    answers.push_back(util::Error{"it answered 503 Service Unavailable"});
    // A failure keeps the cached readings and only changes the state to Offline.
    EXPECT_EQ(weather::poll(*station), util::feed::Outcome::Failed);
    auto offline = good;
    offline.state = weather::State::Offline;
    EXPECT_EQ(view(), offline);
    // Every failure writes its own diagnostic line, even when the view does not change.
    answers.push_back(util::Error{"the reply isn't text"});
    EXPECT_EQ(weather::poll(*station), util::feed::Outcome::Failed);
    EXPECT_EQ(recorder.of("weather").size(), 2u);  // the first good poll and the first failure
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"Couldn't get the weather: it answered 503 Service Unavailable\n",
                                                      "Couldn't get the weather: the reply isn't text\n"}));

    // A reply that arrives but does not parse also counts as a failure; it logs only the shape
    // line, without the "Couldn't get the weather" prefix.
    answers.push_back(std::string("{}"));
    EXPECT_EQ(weather::poll(*station), util::feed::Outcome::Failed);
    EXPECT_EQ(diag.lines().back(), "The weather came back in an unknown shape.\n");
    EXPECT_EQ(view(), offline);
}

TEST_F(StationTest, ASettingsChangeDuringAFetchWinsAndWakesTheThread) {
    start(with_place(london));
    settings::Settings paris = with_place(settings::Place{"Paris", "Île-de-France", "France", 48.8566, 2.3522});
    // The hook clears itself before acting, so the second poll's fetch runs plainly; the first
    // fetch switches the settings to Paris mid-flight.
    during_fetch = [&] {
        during_fetch = nullptr;
        weather::settings_changed(*station, paris);
    };
    answers.push_back(reply());
    // The poll still reports Good, but its London result is discarded because the settings changed
    // during the fetch, so the view stays at Paris, loading.
    EXPECT_EQ(weather::poll(*station), util::feed::Outcome::Good);
    EXPECT_EQ(view().state, weather::State::Loading);
    EXPECT_EQ(view().place, "Paris");
    // Only the change's own view went out; nothing was cached.
    ASSERT_EQ(recorder.of("weather").size(), 1u);
    EXPECT_EQ(recorder.of("weather")[0]["place"], "Paris");
    EXPECT_FALSE(std::filesystem::exists(cache));
    // settings_changed posted a message on the wake channel so that the thread would fetch again
    // at once.
    EXPECT_EQ(wake->poll().wake, util::feed::WakeChannel::Wake::Message);

    // The next poll asks for Paris.
    answers.push_back(reply());
    EXPECT_EQ(weather::poll(*station), util::feed::Outcome::Good);
    // 48.8566 and 2.3522 round to 48.86 and 2.35 in the address.
    EXPECT_NE(asked.back().find("latitude=48.86&longitude=2.35&"), std::string::npos) << asked.back();
}

TEST_F(StationTest, SettingsChangesThatLeaveNothingToFetchSendNoWake) {
    start(with_place(london));
    weather::settings_changed(*station, with_place(london));  // unchanged: nothing happens
    EXPECT_TRUE(recorder.of("weather").empty());

    settings::Settings off = with_place(london);
    off.weather = false;
    // Turning the card off emits the off view but sends no wake, since there is nothing to fetch.
    weather::settings_changed(*station, off);
    ASSERT_EQ(recorder.of("weather").size(), 1u);
    EXPECT_EQ(recorder.of("weather")[0]["state"], "off");
    EXPECT_EQ(wake->poll().wake, util::feed::WakeChannel::Wake::Timeout);
    // With the card off, a poll reports Idle without calling fetch.
    EXPECT_EQ(weather::poll(*station), util::feed::Outcome::Idle);
    EXPECT_TRUE(asked.empty());

    weather::settings_changed(*station, settings::Settings{});  // on, no place
    EXPECT_EQ(view().state, weather::State::NoPlace);
    EXPECT_EQ(wake->poll().wake, util::feed::WakeChannel::Wake::Timeout);
    // The generation is 2 after the two real changes; the unchanged settings call at the start did
    // not count.
    EXPECT_EQ(station->lock()->generation, 2u);
}

TEST_F(StationTest, ACacheThatDoesNotParseIsIgnoredWithOneLine) {
    // Valid JSON followed by stray text is rejected as a whole, with a single diagnostic line that
    // names the path.
    std::ofstream(cache)
        << R"({"key":{"latitude":51.51,"longitude":-0.13,"unit":"c"},"weather":{"state":"ok","unit":"c","hours":[]}} x)";
    const auto loaded = weather::load_cache(cache, weather::Wanted{london, true, weather::Unit::Celsius});
    EXPECT_FALSE(loaded.has_value());
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_TRUE(diag.lines()[0].starts_with("Ignoring " + cache.string() + ": it can't be parsed ("))
        << diag.lines()[0];
    EXPECT_TRUE(diag.lines()[0].ends_with(").\n"));

    struct Case {
        const char* name;
        const char* text;
        bool good;
    };
    // Only the minimal form loads. State and unit must be known words, the key is required, and
    // hours must be present with every hour complete. Temperatures must fit the int range.
    const Case cases[] = {
        {"minimal",
         R"({"key":{"latitude":51.51,"longitude":-0.13,"unit":"c"},"weather":{"state":"ok","unit":"c","hours":[]}})",
         true},
        {"unknown state",
         R"({"key":{"latitude":1,"longitude":2,"unit":"c"},"weather":{"state":"sunny","unit":"c","hours":[]}})", false},
        {"unknown unit",
         R"({"key":{"latitude":1,"longitude":2,"unit":"k"},"weather":{"state":"ok","unit":"c","hours":[]}})", false},
        {"no hours", R"({"key":{"latitude":1,"longitude":2,"unit":"c"},"weather":{"state":"ok","unit":"c"}})", false},
        {"hour without day",
         R"({"key":{"latitude":1,"longitude":2,"unit":"c"},"weather":{"state":"ok","unit":"c","hours":[{"at":"10:00","temp":1,"code":2}]}})",
         false},
        {"no key", R"({"weather":{"state":"ok","unit":"c","hours":[]}})", false},
        {"temp too big",
         R"({"key":{"latitude":1,"longitude":2,"unit":"c"},"weather":{"state":"ok","unit":"c","hours":[],"high":3000000000}})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so each case's line count is checked on its own.
        DiagCapture lines;
        // trunc replaces the previous case's text.
        std::ofstream(cache, std::ios::trunc) << c.text;
        EXPECT_EQ(weather::load_cache(cache, weather::Wanted{london, true, weather::Unit::Celsius}).has_value(),
                  c.good);
        EXPECT_EQ(lines.lines().size(), c.good ? 0u : 1u);
    }
    // Not read at all without a place, with the card off, or without a path.
    DiagCapture quiet;
    // This file would produce a parse line if it were read, so an empty capture shows that
    // load_cache skipped it.
    std::ofstream(cache, std::ios::trunc) << "garbage";
    EXPECT_FALSE(weather::load_cache(cache, weather::Wanted{std::nullopt, true, weather::Unit::Celsius}));
    EXPECT_FALSE(weather::load_cache(cache, weather::Wanted{london, false, weather::Unit::Celsius}));
    EXPECT_FALSE(weather::load_cache(std::nullopt, weather::Wanted{london, true, weather::Unit::Celsius}));
    EXPECT_TRUE(quiet.lines().empty());
}

// ---- place search ----

struct SearchFake {
    // Records each search address; the same answer is returned for every fetch and defaults to an
    // empty result list.
    std::vector<std::string> asked;
    util::Result<std::string> answer = std::string(R"({"results": []})");
    weather::Service service() {
        weather::Service s;
        s.search = "https://search.test";
        s.fetch = [this](const std::string& address) -> util::Result<std::string> {
            asked.push_back(address);
            return answer;
        };
        return s;
    }
};

TEST(PlaceSearch, QueryEncodingAndLength) {
    SearchFake fake;
    // The query is trimmed and its space encoded as a plus sign, then count=5 and language=en are
    // appended.
    ASSERT_TRUE(weather::find_place(fake.service(), "  New York ").has_value());
    ASSERT_EQ(fake.asked.size(), 1u);
    EXPECT_EQ(fake.asked[0], "https://search.test/v1/search?name=New+York&count=5&language=en");

    // A query of one character after trimming answers an empty list without any request.
    EXPECT_EQ(weather::find_place(fake.service(), "  L  ")->dump(), "[]");
    EXPECT_EQ(fake.asked.size(), 1u);  // no request
    // Two characters are enough to search.
    ASSERT_TRUE(weather::find_place(fake.service(), " Lo ").has_value());
    EXPECT_EQ(fake.asked.size(), 2u);

    // search_query keeps at most 100 characters, then trims again: 99 b's followed by spaces is
    // cut at 100, and the one space kept there is removed.
    const std::string long_query(150, 'a');
    EXPECT_EQ(weather::search_query(long_query), std::string(100, 'a'));
    EXPECT_EQ(weather::search_query(std::string(99, 'b') + "    cd"), std::string(99, 'b'));
    // Characters, not bytes: 150 × "é" keeps 100 of them.
    std::string accented;
    // Each é is two bytes, so 100 kept characters are 200 bytes.
    for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";
    EXPECT_EQ(weather::search_query(accented).size(), 200u);
    EXPECT_EQ(weather::search_query("\xe3\x80\x80Z\xc3\xbcrich\xc2\xa0"), "Z\xc3\xbcrich");  // Unicode spaces trimmed
    // Non-ASCII text is percent-encoded as its UTF-8 bytes and the ampersand as %26, so a place
    // name cannot add query parameters.
    EXPECT_EQ(weather::search_address("https://s", "São Paulo & co"),
              "https://s/v1/search?name=S%C3%A3o+Paulo+%26+co&count=5&language=en");
}

TEST(PlaceSearch, AnswersCheckedPlacesUpToFive) {
    SearchFake fake;
    // Entries that fail the checks are skipped without failing the search: latitude 95 is out of
    // range, and a name of only control and space characters is empty once cleaned. Null country
    // or admin1 become empty strings, extra fields are ignored and the list stops at five.
    fake.answer = std::string(R"({"generationtime_ms": 0.5, "results": [
        {"id": 1, "name": "Springfield", "latitude": 39.8, "longitude": -89.6, "country": "United States", "admin1": "Illinois"},
        {"name": "Bad", "latitude": 95, "longitude": 0},
        {"name": "Three", "latitude": 1, "longitude": 2, "country": null},
        {"name": "Four", "latitude": 1, "longitude": 2, "admin1": null},
        {"name": "\u0001\u0002 \t", "latitude": 1, "longitude": 2},
        {"name": "Five", "latitude": 1, "longitude": 2},
        {"name": "Six", "latitude": 1, "longitude": 2},
        {"name": "Seven", "latitude": 1, "longitude": 2}
    ]})");
    const auto answer = weather::find_place(fake.service(), "Springfield");
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    // admin1 comes out as region, and whole-number coordinates print as 1.0 and 2.0.
    EXPECT_EQ(
        answer->dump(),
        R"([{"name":"Springfield","region":"Illinois","country":"United States","latitude":39.8,"longitude":-89.6},)"
        R"({"name":"Three","region":"","country":"","latitude":1.0,"longitude":2.0},)"
        R"({"name":"Four","region":"","country":"","latitude":1.0,"longitude":2.0},)"
        R"({"name":"Five","region":"","country":"","latitude":1.0,"longitude":2.0},)"
        R"({"name":"Six","region":"","country":"","latitude":1.0,"longitude":2.0}])");
}

TEST(PlaceSearch, EmptyAnswersAndFailures) {
    struct Case {
        const char* name;
        util::Result<std::string> reply;
        std::optional<std::string> answer;  // the JSON, or none for a rejection
        std::vector<std::string> lines;
        std::string rejection;
    };
    const std::string unreadable = "The place search gave an answer Mirevane can't read.";
    const std::string shape_line = "The place search came back in an unknown shape.\n";
    // Missing or null results mean no places. A wrong type or a repeated key in any entry rejects
    // the whole answer with one shape line, unlike the out-of-range entries above, which are only
    // skipped. A failed fetch logs its own error and answers a different text.
    const Case cases[] = {
        {"empty object", std::string("{}"), "[]", {}, ""},
        {"null results", std::string(R"({"results": null})"), "[]", {}, ""},
        {"white space around", std::string(" \n{\"results\": []}\n "), "[]", {}, ""},
        {"not JSON", std::string("<html>"), std::nullopt, {shape_line}, unreadable},
        {"trailing text", std::string("{} {}"), std::nullopt, {shape_line}, unreadable},
        {"results not a list", std::string(R"({"results": {}})"), std::nullopt, {shape_line}, unreadable},
        {"name missing",
         std::string(R"({"results": [{"latitude": 1, "longitude": 2}]})"),
         std::nullopt,
         {shape_line},
         unreadable},
        {"latitude as text",
         std::string(R"({"results": [{"name": "X", "latitude": "1", "longitude": 2}]})"),
         std::nullopt,
         {shape_line},
         unreadable},
        {"country as number",
         std::string(R"({"results": [{"name": "X", "latitude": 1, "longitude": 2, "country": 3}]})"),
         std::nullopt,
         {shape_line},
         unreadable},
        {"repeated key",
         std::string(R"({"results": [{"name": "X", "name": "Y", "latitude": 1, "longitude": 2}]})"),
         std::nullopt,
         {shape_line},
         unreadable},
        {"fetch failed",
         util::Error{"it answered 500 Internal Server Error"},
         std::nullopt,
         {"The place search failed: it answered 500 Internal Server Error\n"},
         "Couldn't reach the place search."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagCapture diag;
        SearchFake fake;
        fake.answer = c.reply;
        const auto answer = weather::find_place(fake.service(), "Paris");
        if (c.answer) {
            ASSERT_TRUE(answer.has_value()) << answer.error().text;
            EXPECT_EQ(answer->dump(), *c.answer);
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().text, c.rejection);
        }
        EXPECT_EQ(diag.lines(), c.lines);
    }
}

// ---- commands and the thread, over a local HTTPS server ----

class WeatherLive : public ::testing::Test {
protected:
    // A local HTTPS server whose certificate the fetch trusts through the test CA file.
    testing_support::FakeServer server{testing_support::FakeServer::Tls::On};
    shell::App app;
    TempDir folder;
    Recorder recorder;
    std::shared_ptr<util::feed::WakeChannel> wake = util::feed::make_wake_channel();
    // Runs weather::run once started; TearDown closes the wake channel so the loop ends before the
    // join.
    std::jthread thread;

    void SetUp() override {
        ASSERT_TRUE(server.running());
        recorder.attach(app);
    }
    void TearDown() override {
        wake->close();
        if (thread.joinable()) thread.join();
    }

    // Registers the Station with the app, where commands find it, with no cache loaded and the
    // real text fetch over TLS.
    void register_station(const settings::Settings& record) {
        weather::Service service;
        service.forecast = server.base();
        service.search = server.base();
        const net::Transport transport{testing_support::test_certificates().ca_file.string()};
        service.fetch = [transport](const std::string& address) { return net::text(address, transport); };
        const auto w = weather::wanted(record);
        app.manage(std::make_shared<weather::Station>(app, wake, folder.path() / "weather.json",
                                                      weather::initial(w, std::nullopt), w, service));
    }

    // Dispatches a command and blocks up to 20 seconds for its callback, which may run on another
    // thread; the result is moved out under the same mutex.
    util::Result<Json> call(const std::string& command, Json args = Json::object()) {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<util::Result<Json>> answer;
        shell::Invocation invocation{command, std::move(args), "settings", {}};
        commands::dispatch(app, invocation, [&](util::Result<Json> r) {
            {
                std::lock_guard lock(mutex);
                answer.emplace(std::move(r));
            }
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, 20s, [&] { return answer.has_value(); })) return util::Error{"no answer in time"};
        return std::move(*answer);
    }
};

TEST_F(WeatherLive, TheThreadFetchesCachesAndTheGetterAnswers) {
    server.on("/v1/forecast", testing_support::ok_reply(reply()));
    settings::Settings record;
    record.weatherPlace = london;
    register_station(record);

    // Before the thread runs, the getter answers the registered initial view.
    const auto loading = call("get_weather");
    ASSERT_TRUE(loading.has_value()) << loading.error().text;
    EXPECT_EQ((*loading)["state"], "loading");

    thread = std::jthread([this] { weather::run(app, wake); });
    // The first weather event means the thread has finished one poll.
    ASSERT_TRUE(recorder.wait_for("weather", 1));
    const auto ok = call("get_weather");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)["state"], "ok");
    EXPECT_EQ((*ok)["hours"].size(), 5u);
    // Exactly one forecast request was made, with the same query the pure address builder
    // produces.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].query,
              "latitude=51.51&longitude=-0.13&current=temperature_2m,weather_code,is_day&daily=temperature_2m_max,"
              "temperature_2m_min&hourly=temperature_2m,weather_code,is_day&forecast_hours=6&timezone=auto&"
              "temperature_unit=celsius");
    // Ending the thread lets it finish its save first.
    wake->close();
    thread.join();
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "weather.json"));
}

// find_place answers through the command even though no weather thread is running.
TEST_F(WeatherLive, FindPlaceAnswersFromItsOwnTask) {
    server.on(
        "/v1/search",
        testing_support::ok_reply(
            R"({"results":[{"name":"New York","latitude":40.71,"longitude":-74.01,"country":"United States","admin1":"New York"}]})"));
    register_station(settings::Settings{});
    const auto answer = call("find_place", Json{{"query", "New York"}});
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(
        answer->dump(),
        R"([{"name":"New York","region":"New York","country":"United States","latitude":40.71,"longitude":-74.01}])");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].query, "name=New+York&count=5&language=en");

    // Replacing the route with a 500 makes the fetch fail; the caller gets the generic text and
    // the status goes to the diagnostic line.
    server.on("/v1/search", testing_support::status_reply(500));
    DiagCapture diag;
    const auto failed = call("find_place", Json{{"query", "New York"}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, "Couldn't reach the place search.");
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{"The place search failed: it answered 500 Internal Server Error\n"}));
}

TEST_F(WeatherLive, CommandsRejectMissingStatesAndBadArguments) {
    // Before any Station is managed, commands name the state they lack; get_rates shows the same
    // rule for another feature's state.
    const auto missing = call("get_weather");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, shell::missing_state_text("station", "get_weather"));
    const auto no_rates = call("get_rates");
    ASSERT_FALSE(no_rates.has_value());
    EXPECT_EQ(no_rates.error().text, shell::missing_state_text("exchange", "get_rates"));

    register_station(settings::Settings{});
    // A missing query is rejected with a message naming it, and a number is rejected with the
    // standard bad_argument wording.
    const auto no_query = call("find_place");
    ASSERT_FALSE(no_query.has_value());
    EXPECT_NE(no_query.error().text.find("query"), std::string::npos);
    const auto number = call("find_place", Json{{"query", 5}});
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(number.error().text,
              commands::bad_argument("find_place", "query",
                                     "invalid type: " + util::json::type_word(Json(5)) + ", expected a string")
                  .text);
    // Argument errors are caught before any request reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
