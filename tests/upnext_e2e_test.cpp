// The whole program against a local calendar feed: upnext.json is written with the
// address's key only, and a page's get_up_next over the loopback bridge answers the events.
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_https.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "upnext.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Page;
using testing_support::Program;
using testing_support::wait_for;

// Formats a time as a UTC calendar stamp of the form YYYYMMDDTHHMMSSZ, so the feed's start times
// can be set relative to the test's own clock reading. The 32-byte buffer holds the 16 characters
// and the terminator.
std::string utc_stamp(std::time_t t) {
    char text[32];
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

TEST(UpnextEndToEnd, FeedIsReadCachedAndAnsweredToAPage) {
    const std::time_t now = std::time(nullptr);
    // Both events are timed relative to now. The review starts in an hour and lasts one. The daily
    // 15-minute stand-up began three days and ten minutes ago and has five occurrences: the fourth
    // is running now and the fifth comes a day later.
    const std::string feed =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
        "BEGIN:VEVENT\r\nUID:one\r\nSUMMARY:Design review\r\nDTSTART:" +
        utc_stamp(now + 3600) +
        "\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:two\r\nSUMMARY:Daily stand-up\r\nDTSTART:" +
        utc_stamp(now - 86400 * 3 - 600) +
        "\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    // With TLS off the fake server is reached over plain http, which the address check accepts
    // only for local hosts.
    testing_support::FakeServer service(testing_support::FakeServer::Tls::Off);
    ASSERT_TRUE(service.running());
    testing_support::FakeReply reply = testing_support::ok_reply(feed);
    reply.content_type = "text/calendar";
    service.on("/cal/feed.ics", reply);
    // The query token must reach neither the cache file nor the program's error output, as the
    // checks further down confirm.
    const std::string address = service.base() + "/cal/feed.ics?token=very-secret";

    testing_support::TempDir home;
    // Every other network feature is switched off, so the only request the fake server sees is the
    // calendar fetch, counted at the end.
    fs::create_directories(home.path() / "config" / "com.mirevane.app");
    std::ofstream(home.path() / "config" / "com.mirevane.app" / "settings.json")
        << R"({"startWithWindows": false, "autoUpdate": false, "weather": false, "rates": false, "upNext": true, "icsUrl": ")"
        << address << R"("})";

    Program program(home.path());
    ASSERT_TRUE(program.started());
    const auto stderr_text = [&] { return program.stderr_text(); };

    const auto cache_path = program.data_folder() / "upnext.json";
    // The cache file appears only once the first fetch has been read, so waiting for it keeps the
    // checks below from racing the program's thread.
    ASSERT_TRUE(wait_for([&] { return fs::exists(cache_path); })) << stderr_text();
    const auto cache_text = util::read_file(cache_path).value();
    EXPECT_EQ(cache_text.find("very-secret"), std::string::npos);
    const auto cache = util::json::parse(cache_text);
    ASSERT_TRUE(cache.has_value()) << cache_text;
    // The cache stores a key derived from the address, not the address itself, so calling wanted()
    // with the same address must give the stored key.
    EXPECT_EQ((*cache)["key"], *upnext::wanted(true, address).key);
    // Three stand-ups are over, one is under way and one is tomorrow.
    ASSERT_EQ((*cache)["known"]["events"].size(), 3u) << cache_text;
    EXPECT_EQ((*cache)["known"]["events"][0]["title"], "Daily stand-up");

    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch.has_value()) << stderr_text();

    {
        Page page(*launch);
        ASSERT_TRUE(page.ready()) << stderr_text();
        const auto answer = page.call("get_up_next");
        ASSERT_TRUE(answer.has_value()) << stderr_text();
        EXPECT_EQ((*answer)["ok"], true);
        const auto& view = (*answer)["value"];
        EXPECT_EQ(view["state"], "ok");
        ASSERT_EQ(view["events"].size(), 3u);
        EXPECT_EQ(view["events"][0]["title"], "Daily stand-up");
        // Starts and ends are in milliseconds. The running stand-up began 600 seconds before now,
        // and the review ends 7200 seconds after now: an hour until it starts plus an hour's
        // duration.
        EXPECT_EQ(view["events"][0]["start"], std::int64_t(now - 600) * 1000);
        EXPECT_EQ(view["events"][1]["title"], "Design review");
        EXPECT_EQ(view["events"][1]["end"], std::int64_t(now + 7200) * 1000);
        EXPECT_EQ(view["events"][2]["start"], std::int64_t(now + 86400 - 600) * 1000);
        EXPECT_EQ(view["checkedAt"], (*cache)["known"]["checkedAt"]);
        // Quitting closes the page's stream, which lets the page go.
        EXPECT_EQ(program.quit(), 0);
    }
    // Only one request was made, so answering the page did not start another fetch.
    EXPECT_EQ(service.requests().size(), 1u);
    const std::string lines = stderr_text();
    EXPECT_EQ(lines.find("very-secret"), std::string::npos) << lines;
    // No line mentions the calendar, so no fetch failure, unknown zone or left-out report was
    // written.
    EXPECT_EQ(lines.find("calendar"), std::string::npos) << lines;
}

}  // namespace
