// The real executable with every stand-in: a page changes one field at a time and each module
// shows the change where it can be seen from outside, while settings.json and both pages follow.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hooks.hpp"
#include "platform/registry.hpp"
#include "platform/socket.hpp"
#include "settings.hpp"
#include "support/fake_https.hpp"
#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/standin_home.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::desktop_window;
using testing_support::FakeServer;
using testing_support::Page;
using testing_support::Program;
using testing_support::read_json;
using testing_support::wait_for;
using Value = util::json::Value;

// Runs the real executable against a prepared home folder with fake HTTP and HTTPS servers and
// described displays, windows and wallpaper. It then changes one settings field at a time from the
// settings page and waits until each module's effect is visible outside the process: registry
// entries, the desktop state file, the claude folder's settings.json, requests reaching the fake
// servers and the module caches. After each change both pages must get a look event equal to the
// answer, and settings.json must match it. A final reset is checked for what it removes and what
// it keeps, and usage_token must never show up in stderr.
const std::string usage_token = "sk-e2e-apply-0a1b2c3d4e5f";
const char* const forecast_reply =
    R"({"current":{"time":"2026-03-05T14:15","temperature_2m":12.5,"weather_code":3,"is_day":1},
 "hourly":{"time":["2026-03-05T15:00"],"temperature_2m":[11.0],"weather_code":[2],"is_day":[1]},
 "daily":{"time":["2026-03-05"],"temperature_2m_max":[14.0],"temperature_2m_min":[3.0]}})";
const char* const rates_reply = R"([{"date":"2026-03-04","base":"GBP","quote":"USD","rate":1.27},
 {"date":"2026-03-05","base":"GBP","quote":"USD","rate":1.28}])";
const char* const calendar_reply =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:one\r\nSUMMARY:Review\r\n"
    "DTSTART:20990101T090000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Listening on port 0 lets the system choose a free port, which is read back; 0 is returned if
// listening fails.
std::uint16_t free_port() {
    auto probe = platform::listen_loopback(0, 1);
    return probe ? probe->local_port().value() : 0;
}

// Counts requests whose target begins with path: rfind(path, 0) matches only at position 0, so a
// query string after the path still counts.
std::size_t requests_to(const FakeServer& server, const std::string& path) {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.target.rfind(path, 0) == 0;
    return n;
}

bool is_event(const Value& m, const char* name) {
    return m.value("kind", "") == "event" && m.value("event", "") == name;
}

TEST(SettingsApplyEndToEnd, EachFieldChangedFromAPageReachesItsModule) {
    // The feeds are served over plain HTTP, while the usage endpoint is served over TLS.
    FakeServer feeds(FakeServer::Tls::Off);
    FakeServer usage(FakeServer::Tls::On);
    ASSERT_TRUE(feeds.running() && usage.running());
    feeds.on("/v1/forecast", testing_support::ok_reply(forecast_reply));
    feeds.on("/v2/rates", testing_support::ok_reply(rates_reply));
    auto calendar = testing_support::ok_reply(calendar_reply);
    // The calendar feed has to be served as text/calendar, not the default content type.
    calendar.content_type = "text/calendar";
    feeds.on("/cal/feed.ics", calendar);
    usage.on("/api/oauth/usage", testing_support::ok_reply(R"({"five_hour":{"utilization":10,"resets_at":null}})"));

    testing_support::StandInHome home;
    const fs::path config = home.config();
    const fs::path state = home.state();
    const fs::path claude = home.claude();
    // No startWithWindows in the file: the entry is added at start, so turning it off removes it.
    home.write_settings_text(
        R"({"autoUpdate": false, "claudeUsage": false, "rates": false, "upNext": true, "icsUrl": ""})");
    // The usage token is stored under the claude folder, so the usage poller has something to send
    // to the fake server.
    testing_support::sign_in(claude, usage_token);
    // The array given here is the rectangle the display row later expects the layer to report
    // after switching to the right display.
    ASSERT_TRUE(home.describe("displays.json", testing_support::two_displays(Value::array({1920, 0, 3840, 1040}))));
    // An editor on the left display, and Ctrl+Alt+Q held by another program.
    const Value editor = desktop_window(100, "Notepad", Value::array({100, 100, 700, 700}));
    const Value desktop = desktop_window(101, "Progman", Value::array({0, 0, 3840, 1080}));
    const Value taken = Value::array({Value{{"modifiers", 3}, {"virtualKey", 81}}});
    ASSERT_TRUE(
        home.describe("desktop.json",
                      Value{{"windows", Value::array({editor, desktop})}, {"shell", 101}, {"shortcutsTaken", taken}}));
    // A file holding only the BM header bytes serves as the user's own wallpaper on the left
    // display.
    const fs::path mine = home.path() / "mine.bmp";
    std::ofstream(mine) << "BM";
    ASSERT_TRUE(home.describe("wallpaper.json", testing_support::left_wallpaper(mine.string(), 0)));

    // The hook port is chosen here and passed through the environment, so the test knows where to
    // post hooks.
    const std::uint16_t hook_port = free_port();
    std::vector<std::string> env = testing_support::usage_stand_in(usage.base());
    // The test's variables go before the usage ones; the weather and rates URLs both point at the
    // same feeds server.
    env.insert(env.begin(), {"MIREVANE_HOOK_PORT=" + std::to_string(hook_port), "MIREVANE_WEATHER_URL=" + feeds.base(),
                             "MIREVANE_RATES_URL=" + feeds.base()});
    Program program(home.path(), {.args = {"--settings"}, .env = env});
    ASSERT_TRUE(program.started());
    const auto layer_launch = program.launch_address("desktop");
    const auto settings_launch = program.launch_address("settings");
    ASSERT_TRUE(layer_launch && settings_launch) << program.stderr_text();
    Page layer(*layer_launch);
    Page page(*settings_launch);
    ASSERT_TRUE(layer.ready() && page.ready()) << program.stderr_text();
    // Every event the rows wait for is listened to on both pages before any change, so no
    // broadcast is lost.
    for (Page* p : {&layer, &page}) {
        for (const char* event : {"look", "media", "volume", "system", "network", "peek", "agents"}) {
            const auto listening = p->call("plugin:event|listen", {{"event", event}});
            ASSERT_TRUE(listening && (*listening)["ok"] == true) << event;
        }
    }
    // The desktop writes its state to desktop-state.json; each call reads and parses the file
    // again.
    const auto reported = [&] { return read_json(state / "desktop-state.json"); };
    // At start the layer is shown and placed just below window 100, the editor.
    ASSERT_TRUE(wait_for([&] { return reported()["shown"] == true && reported()["below"] == 100; }))
        << reported().dump() << program.stderr_text();
    // A full-screen game comes to the front of the left display: the layer hides for it.
    const Value game = desktop_window(102, "GameWindow", Value::array({0, 0, 1920, 1080}));
    ASSERT_TRUE(home.describe("desktop.json", Value{{"windows", Value::array({game, editor, desktop})},
                                                    {"shell", 101},
                                                    {"foreground", 102},
                                                    {"shortcutsTaken", taken}}));
    // hideFullscreen is on by default, so the full-screen foreground window hides the layer; the
    // hideFullscreen row later brings it back.
    ASSERT_TRUE(wait_for([&] { return reported()["shown"] == false; })) << reported().dump() << program.stderr_text();
    const auto registry = platform::make_registry(state / "registry.json");
    // The settings file has no startWithWindows, so start-up added the entry; the first row relies
    // on this to see a removal.
    ASSERT_TRUE(settings::startup_active(*registry));

    // A session that says what it is doing, for the privacy row.
    const auto post_hook = [&] {
        const auto hook_token = util::read_file(config / "hook-token");
        if (!hook_token) return false;
        const auto posted = testing_support::http::post(
            hook_port, "/hook", {{"X-Mirevane-Token", *hook_token}},
            R"({"session_id":"e2e","hook_event_name":"UserPromptSubmit","cwd":"/work/shop","prompt":"Add the basket"})",
            "application/json");
        return posted && posted->status == 204;
    };

    // Each row changes one field of the current record and names an effect that is polled with
    // wait_for until it holds.
    struct Row {
        const char* name;
        std::function<void(Value&)> change;
        std::function<bool()> effect;  // polled until it holds
    };
    // The order matters: hideFullscreen undoes the hide caused by the game, and claudePrivacy
    // needs the session the claudeAgents row posted.
    const Row rows[] = {
        {"startWithWindows", [](Value& s) { s["startWithWindows"] = false; },
         [&] { return !settings::startup_active(*registry); }},
        {"clickThrough", [](Value& s) { s["clickThrough"] = false; },
         // Only the hover thread's dwell changes, which no file shows; the store and the pages do.
         [] { return true; }},
        {"hideFullscreen", [](Value& s) { s["hideFullscreen"] = false; }, [&] { return reported()["shown"] == true; }},
        {"peekHotkey", [](Value& s) { s["peekHotkey"] = "Ctrl+Alt+Q"; },
         [&] {
             // Each poll waits up to 100 ms for a peek event saying the shortcut is taken, since
             // desktop.json lists Ctrl+Alt+Q as taken.
             return layer
                 .next([](const Value& m) { return is_event(m, "peek") && m["payload"]["status"] == "taken"; }, nullptr,
                       std::chrono::milliseconds(100))
                 .has_value();
         }},
        {"display", [](Value& s) { s["display"] = "right"; },
         [&] {
             // After the change the layer reports the right display's rectangle described above.
             return reported()["rect"] == Value::array({1920, 0, 3840, 1040});
         }},
        {"claudeAgents", [](Value& s) { s["claudeAgents"] = true; },
         [&] {
             // The hooks must be in the claude folder's settings.json, and a hook post must
             // succeed, which shows the hook server is running.
             const auto doc = read_json(claude / "settings.json");
             return doc.is_object() && hooks::has_ours(doc) && post_hook();
         }},
        {"claudeStatusLine", [](Value& s) { s["claudeStatusLine"] = true; },
         [&] { return hooks::is_wrapper(read_json(claude / "settings.json")["statusLine"]); }},
        {"claudePrivacy", [](Value& s) { s["claudePrivacy"] = true; },
         [&] {
             // The one session from the claudeAgents row is still listed, but with what it is
             // doing hidden as null.
             const auto agents = page.call("get_agents");
             return agents && (*agents)["value"]["sessions"].size() == 1 &&
                    (*agents)["value"]["sessions"][0]["doing"].is_null();
         }},
        {"claudeUsage", [](Value& s) { s["claudeUsage"] = true; },
         [&] { return requests_to(usage, "/api/oauth/usage") > 0; }},
        {"nowPlaying", [](Value& s) { s["nowPlaying"] = false; },
         [&] {
             // A module turned off shows up as its event with a null payload; the same check is
             // used for network and system.
             return layer
                 .next([](const Value& m) { return is_event(m, "media") && m["payload"].is_null(); }, nullptr,
                       std::chrono::milliseconds(100))
                 .has_value();
         }},
        {"systemNetwork", [](Value& s) { s["systemNetwork"] = false; },
         [&] {
             return layer
                 .next([](const Value& m) { return is_event(m, "network") && m["payload"].is_null(); }, nullptr,
                       std::chrono::milliseconds(100))
                 .has_value();
         }},
        {"system", [](Value& s) { s["system"] = false; },
         [&] {
             return layer
                 .next([](const Value& m) { return is_event(m, "system") && m["payload"].is_null(); }, nullptr,
                       std::chrono::milliseconds(100))
                 .has_value();
         }},
        {"weatherPlace",
         [](Value& s) {
             s["weatherPlace"] = Value{{"name", "London"},
                                       {"region", "England"},
                                       {"country", "United Kingdom"},
                                       {"latitude", 51.5074},
                                       {"longitude", -0.1278}};
         },
         [&] {
             // The weather module must request the forecast and write an ok state into its cache
             // in the data folder.
             return requests_to(feeds, "/v1/forecast") > 0 &&
                    read_json(program.data_folder() / "weather.json")["weather"]["state"] == "ok";
         }},
        {"rates",
         [](Value& s) {
             s["rates"] = true;
             s["ratesQuotes"] = Value::array({"USD"});
         },
         [&] {
             // The rates cache key must list exactly the one chosen quote.
             return requests_to(feeds, "/v2/rates") > 0 &&
                    read_json(program.data_folder() / "rates.json")["key"]["quotes"] == Value::array({"USD"});
         }},
        {"icsUrl", [&](Value& s) { s["icsUrl"] = feeds.base() + "/cal/feed.ics"; },
         [&] { return requests_to(feeds, "/cal/feed.ics") > 0 && fs::exists(program.data_folder() / "upnext.json"); }},
        {"wallpaper", [](Value& s) { s["wallpaper"] = "ridges"; },
         [&] {
             // The left display's wallpaper path must contain the chosen pack name followed by a
             // dash.
             const std::string left = read_json(state / "wallpaper.json")["wallpapers"].value("left", "");
             return left.find("ridges-") != std::string::npos;
         }},
    };
    // Each row starts from the current look, so the changes made by earlier rows are kept.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto look = page.call("get_look");
        ASSERT_TRUE(look && (*look)["ok"] == true);
        Value record = (*look)["value"]["settings"];
        row.change(record);
        const auto answer = page.call("set_settings", {{"settings", record}});
        ASSERT_TRUE(answer && (*answer)["ok"] == true) << (answer ? answer->dump() : "no answer");
        const Value applied = (*answer)["value"];
        // EXPECT rather than ASSERT, so one failing effect doesn't stop the later rows from
        // running.
        EXPECT_TRUE(wait_for(row.effect)) << program.stderr_text();
        for (Page* p : {&layer, &page}) {
            // Both pages must receive a look event whose payload equals the whole answer value.
            EXPECT_TRUE(p->next([&](const Value& m) { return is_event(m, "look") && m["payload"] == applied; }));
        }
        // settings.json is written after a delay, so it is polled and compared as JSON with the
        // answered settings.
        EXPECT_TRUE(wait_for([&] { return read_json(config / "settings.json") == applied["settings"]; }))
            << read_json(config / "settings.json").dump() << "\n"
            << applied["settings"].dump();
    }

    // The reset: the hooks and the status line go, the startup entry stays as it is.
    const auto reset = page.call("reset_settings");
    ASSERT_TRUE(reset && (*reset)["ok"] == true);
    // False because the first row removed the entry; the reset reports the entry as it stands and
    // doesn't add it back.
    EXPECT_EQ((*reset)["value"]["settings"]["startWithWindows"], false);
    const auto after = read_json(claude / "settings.json");
    EXPECT_FALSE(hooks::has_ours(after));
    EXPECT_FALSE(after.contains("statusLine"));
    EXPECT_FALSE(settings::startup_active(*registry));
    EXPECT_EQ(program.quit(), 0);
    // The token was sent to the fake usage server, but it must never be written to stderr.
    EXPECT_EQ(program.stderr_text().find(usage_token), std::string::npos);
}

}  // namespace
