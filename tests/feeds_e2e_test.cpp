// The whole program against a local forecast and rates service: the caches are written
// and a page's get_weather and get_rates over the loopback bridge answer "ok".
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_https.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Page;
using testing_support::Program;
using testing_support::wait_for;

// The current temperature here is 12.5, which the page later reports as 13.
const char* forecast_reply =
    R"({"current":{"time":"2026-03-05T14:15","temperature_2m":12.5,"weather_code":3,"is_day":1},
 "hourly":{"time":["2026-03-05T15:00"],"temperature_2m":[11.0],"weather_code":[2],"is_day":[1]},
 "daily":{"time":["2026-03-05"],"temperature_2m_max":[14.0],"temperature_2m_min":[3.0]}})";
// The reply holds two USD rows on different days and one EUR row, and the test expects one row per
// configured quote in the cache.
const char* rates_reply = R"([{"date":"2026-03-04","base":"GBP","quote":"USD","rate":1.27},
 {"date":"2026-03-05","base":"GBP","quote":"USD","rate":1.28},{"date":"2026-03-05","base":"GBP","quote":"EUR","rate":1.19}])";

TEST(FeedsEndToEnd, CachesAreWrittenAndThePagesGettersAnswerOk) {
    // With TLS off, the fake serves plain HTTP; its base address is what both feed URLs point at
    // below.
    testing_support::FakeServer service(testing_support::FakeServer::Tls::Off);
    ASSERT_TRUE(service.running());
    service.on("/v1/forecast", testing_support::ok_reply(forecast_reply));
    service.on("/v2/rates", testing_support::ok_reply(rates_reply));

    testing_support::TempDir home;
    // The settings must exist before the program starts, so its first read already has the place
    // and the rates base and quotes.
    fs::create_directories(home.path() / "config" / "com.mirevane.app");
    std::ofstream(home.path() / "config" / "com.mirevane.app" / "settings.json")
        << R"({"startWithWindows": false, "upNext": false, "autoUpdate": false,
        "weatherPlace": {"name": "London", "region": "England", "country": "United Kingdom",
                         "latitude": 51.5074, "longitude": -0.1278},
        "ratesBase": "GBP", "ratesQuotes": ["USD", "EUR"]})";

    // These environment overrides point both feeds at the fake service, so no real service is
    // contacted.
    Program program(
        home.path(),
        {.args = {}, .env = {"MIREVANE_WEATHER_URL=" + service.base(), "MIREVANE_RATES_URL=" + service.base()}});
    ASSERT_TRUE(program.started());
    // stderr is read only when a failed assertion streams it, so the message shows what the
    // program had logged by then.
    const auto stderr_text = [&] { return program.stderr_text(); };

    const auto caches = program.data_folder();
    // The feeds are fetched in the background after start, so the test polls until both cache
    // files exist.
    ASSERT_TRUE(wait_for([&] { return fs::exists(caches / "weather.json") && fs::exists(caches / "rates.json"); }))
        << stderr_text();
    const auto weather_cache = util::json::parse(util::read_file(caches / "weather.json").value());
    ASSERT_TRUE(weather_cache.has_value());
    // The key keeps the place to two decimals: 51.5074 becomes 51.51 and -0.1278 becomes -0.13,
    // with the unit c.
    EXPECT_EQ((*weather_cache)["key"].dump(), R"({"latitude":51.51,"longitude":-0.13,"unit":"c"})");
    EXPECT_EQ((*weather_cache)["weather"]["state"], "ok");
    const auto rates_cache = util::json::parse(util::read_file(caches / "rates.json").value());
    ASSERT_TRUE(rates_cache.has_value());
    EXPECT_EQ((*rates_cache)["key"].dump(), R"({"base":"GBP","quotes":["USD","EUR"]})");
    EXPECT_EQ((*rates_cache)["rates"]["rows"].size(), 2u);

    // The desktop launch address is where a page connects to the program over the loopback bridge.
    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch.has_value()) << stderr_text();

    {
        Page page(*launch);
        ASSERT_TRUE(page.ready()) << stderr_text();
        // Each call returns an envelope whose ok flag reports the call and whose value holds the
        // feed's own state.
        const auto weather = page.call("get_weather");
        ASSERT_TRUE(weather.has_value()) << stderr_text();
        EXPECT_EQ((*weather)["ok"], true);
        EXPECT_EQ((*weather)["value"]["state"], "ok");
        EXPECT_EQ((*weather)["value"]["place"], "London");
        // The 12.5 from the reply comes back as 13, a whole degree.
        EXPECT_EQ((*weather)["value"]["now"]["temp"], 13);
        const auto rates = page.call("get_rates");
        ASSERT_TRUE(rates.has_value()) << stderr_text();
        EXPECT_EQ((*rates)["ok"], true);
        EXPECT_EQ((*rates)["value"]["state"], "ok");
        EXPECT_EQ((*rates)["value"]["rows"][0]["quote"], "USD");
        EXPECT_EQ((*rates)["value"]["date"], "2026-03-05");
        // Quitting closes the page's stream, which lets the page go.
        EXPECT_EQ(program.quit(), 0);
    }
    // Both services were asked exactly once, with our user agent.
    int forecasts = 0, rate_requests = 0;
    // Each bool adds 0 or 1 to its count, and every request, whatever its path, must carry the
    // agent header.
    for (const auto& request : service.requests()) {
        forecasts += request.path == "/v1/forecast";
        rate_requests += request.path == "/v2/rates";
        const auto agent = request.headers.find("User-Agent");
        ASSERT_NE(agent, request.headers.end());
        EXPECT_EQ(agent->second, "Mirevane/0.1.0");
    }
    EXPECT_EQ(forecasts, 1);
    EXPECT_EQ(rate_requests, 1);
    const std::string lines = stderr_text();
    // Neither word may appear in stderr, so any logged message about either feed fails the test.
    EXPECT_EQ(lines.find("weather"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("exchange"), std::string::npos) << lines;
}

}  // namespace
