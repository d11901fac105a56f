/*
 * Tests the util::feed polling helpers against a toy View and Wanted pair. The fixture builds a
 * feed State whose cache lives in a folder that doesn't exist yet. Its hooks() fill every
 * callback: the target key comes from Wanted, fetch answers `next` or fails with `failure`, and
 * emit records each payload. The tests cover one poll's outcome and what it stores, emits and
 * saves, loading and reading cache records, settings changes, the wake channel and run_loop's
 * waits traced on a fake sleep, and the conversion to Unix milliseconds.
 */
#include "util/feed_poller.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rates.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "upnext.hpp"
#include "util/files.hpp"
#include "weather.hpp"

namespace {

namespace feed = util::feed;
using testing_support::DiagCapture;
using testing_support::TempDir;

struct View {
    std::string state = "loading";
    double data = 0;
    bool operator==(const View&) const = default;
};

struct Wanted {
    bool on = true;
    bool operator==(const Wanted&) const = default;
};

using Feed = feed::State<View, Wanted>;

// Collects emitted payloads under a mutex so a test can count them while hooks record.
struct Events {
    std::mutex mutex;
    std::vector<util::json::Value> payloads;
    void record(const util::json::Value& payload) {
        std::lock_guard lock(mutex);
        payloads.push_back(payload);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return payloads.size();
    }
};

class FeedPollerTest : public ::testing::Test {
protected:
    shell::App app;
    TempDir folder;
    DiagCapture diag;
    Events events;
    std::shared_ptr<feed::WakeChannel> wake = feed::make_wake_channel();
    // The "sub" folder doesn't exist, so a good poll must create it before saving.
    std::filesystem::path cache = folder.path() / "sub" / "feed.json";
    // Members initialise in declaration order, so wake and cache exist before the state is built
    // from them.
    std::shared_ptr<Feed> state = std::make_shared<Feed>(app, wake, cache, View{}, Wanted{});

    // Answers `next` or fails with `failure`; `during` runs while the fetch is under way.
    std::optional<double> next = 1.5;
    std::string failure = "Couldn't get the feed: it timed out";
    std::function<void()> during;
    int fetches = 0;

    feed::Hooks<View, Wanted, int> hooks() {
        feed::Hooks<View, Wanted, int> h;
        // Wanted on gives the key 7; off gives nothing to fetch, which poll_once reports as Idle.
        h.target = [](const Wanted& w) -> std::optional<int> { return w.on ? std::optional<int>(7) : std::nullopt; };
        h.fetch = [this](int, const View& copy) -> util::Result<View> {
            ++fetches;
            if (during) during();
            if (!next) return util::Error{failure};
            View v = copy;
            v.state = "ok";
            v.data = *next;
            return v;
        };
        // Offline keeps the last data and changes only the state, as the failure test expects
        // {"offline", 1.5}.
        h.offline = [](View copy) {
            copy.state = "offline";
            return copy;
        };
        h.is_ok = [](const View& v) { return v.state == "ok"; };
        h.emit = [this](shell::App&, const View& v) {
            util::json::Value payload = util::json::Value::object();
            payload["state"] = v.state;
            payload["data"] = v.data;
            events.record(payload);
        };
        // Builds {"key": ..., "feed": {"state": ..., "data": ...}}, the shape whose saved text the
        // first test compares byte for byte.
        h.cache_record = [](int key, const View& v) {
            util::json::Value record = util::json::Value::object();
            record["key"] = key;
            util::json::Value data = util::json::Value::object();
            data["state"] = v.state;
            data["data"] = v.data;
            record["feed"] = data;
            return record;
        };
        return h;
    }

    // Copies the view while holding the state's lock.
    View held() { return state->lock()->view; }
};

TEST_F(FeedPollerTest, AGoodPollStoresEmitsAndSavesTheExactCacheText) {
    EXPECT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Good);
    EXPECT_EQ(held(), (View{"ok", 1.5}));
    EXPECT_EQ(events.count(), 1u);
    const auto text = util::read_file(cache);
    ASSERT_TRUE(text.has_value());
    // Saved with two-space indentation and no trailing newline, with no temporary file left
    // behind.
    EXPECT_EQ(*text, "{\n  \"key\": 7,\n  \"feed\": {\n    \"state\": \"ok\",\n    \"data\": 1.5\n  }\n}");
    EXPECT_FALSE(std::filesystem::exists(cache.string() + ".tmp"));

    // The same view again: nothing stored, emitted or saved.
    std::filesystem::remove(cache);
    EXPECT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Good);
    EXPECT_EQ(events.count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_TRUE(diag.lines().empty());
}

TEST_F(FeedPollerTest, WholeNumbersAsFloatsKeepTheirPointInTheCache) {
    next = 10.0;
    EXPECT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Good);
    const auto text = util::read_file(cache);
    ASSERT_TRUE(text.has_value());
    // 10.0 is written with its point, not as 10.
    EXPECT_NE(text->find("\"data\": 10.0\n"), std::string::npos) << *text;
}

TEST_F(FeedPollerTest, AFailedPollKeepsTheDataOfflineAndASecondFailureEmitsNothing) {
    ASSERT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Good);
    const auto saved = util::read_file(cache);
    next.reset();
    EXPECT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Failed);
    EXPECT_EQ(held(), (View{"offline", 1.5}));
    // The first failure turns the view offline and emits it. The second leaves the same offline
    // view, so nothing is emitted, yet each failure logs the fetch error once.
    EXPECT_EQ(events.count(), 2u);
    EXPECT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Failed);
    EXPECT_EQ(events.count(), 2u);
    EXPECT_EQ(diag.lines(), (std::vector<std::string>(2, "Couldn't get the feed: it timed out\n")));
    // An offline view is never cached.
    EXPECT_EQ(util::read_file(cache).value(), saved.value());
}

TEST_F(FeedPollerTest, ASettingsChangeDuringTheFetchDiscardsTheResult) {
    // Bumping the generation mid-fetch acts as a settings change. poll_once still answers Good but
    // stores, emits and saves nothing.
    during = [this] {
        auto held = state->lock();
        held->view = View{"loading", 0};
        ++held->generation;
    };
    EXPECT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Good);
    EXPECT_EQ(held(), (View{"loading", 0}));
    EXPECT_EQ(events.count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(cache));

    // Failed polls are discarded the same way, but still ask for the short wait.
    next.reset();
    EXPECT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Failed);
    EXPECT_EQ(held(), (View{"loading", 0}));
    EXPECT_EQ(events.count(), 0u);
}

TEST_F(FeedPollerTest, NothingToFetchMeansNoRequestAndAnUnchangedView) {
    // Turning Wanted off leaves no target, so fetch is never called.
    state->lock()->wanted.on = false;
    EXPECT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Idle);
    EXPECT_EQ(fetches, 0);
    EXPECT_EQ(held(), View{});
    EXPECT_EQ(events.count(), 0u);
}

TEST_F(FeedPollerTest, AFailedSaveKeepsThePreviousCacheAndTheStoredView) {
    ASSERT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Good);
    const auto before = util::read_file(cache).value();
    // A folder where the temporary file would go makes the save fail.
    std::filesystem::create_directory(cache.string() + ".tmp");
    next = 2.5;
    EXPECT_EQ(feed::poll_once(*state, hooks()), feed::Outcome::Good);
    EXPECT_EQ(held(), (View{"ok", 2.5}));
    EXPECT_EQ(events.count(), 2u);
    EXPECT_EQ(util::read_file(cache).value(), before);
    ASSERT_EQ(diag.lines().size(), 1u);
    // Only the save fails: the new view is stored and emitted, the old file stays, and one line
    // names the cache path and the error.
    EXPECT_EQ(diag.lines()[0], "Saving " + cache.string() + " failed: " + util::system_error(EISDIR).text + "\n");
}

TEST_F(FeedPollerTest, ACacheFolderThatCantBeMadeIsLoggedWithTheCachePath) {
    // A plain file where the folder should be makes creating the folder fail.
    std::ofstream(folder.path() / "blocker") << "a file, not a folder";
    const auto path = folder.path() / "blocker" / "feed.json";
    feed::save_cache(path, util::json::Value::object());
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_TRUE(diag.lines()[0].starts_with("Saving " + path.string() + " failed: ")) << diag.lines()[0];
}

TEST_F(FeedPollerTest, LoadingACache) {
    const std::function<util::Result<int>(const util::json::Value&)> read =
        [](const util::json::Value& v) -> util::Result<int> {
        // Reads `key` as an integer from 0 to 100.
        auto n = feed::integer_member(v, "key", 0, 100);
        if (!n) return n.error();
        return static_cast<int>(*n);
    };
    const auto path = folder.path() / "cache.json";

    EXPECT_EQ(feed::load_cache<int>(path, read), std::nullopt);  // missing: silent
    EXPECT_TRUE(diag.lines().empty());

    struct Case {
        const char* name;
        std::string text;
        std::optional<int> answer;
    };
    // Trailing whitespace is accepted. Any other trailing character, a repeated key, a wrong type
    // or an empty file makes the load answer nothing and log once.
    const Case cases[] = {
        {"good with trailing space", "{\"key\": 5, \"other\": true}\n  ", 5},
        {"stray character after the brace", "{\"key\": 5}x", std::nullopt},
        {"not JSON", "key=5", std::nullopt},
        {"repeated key", "{\"key\": 5, \"key\": 6}", std::nullopt},
        {"wrong type", "{\"key\": \"5\"}", std::nullopt},
        {"missing member", "{}", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for this case alone, so each case's lines are counted on their own.
        DiagCapture lines;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(feed::load_cache<int>(path, read), c.answer);
        if (c.answer) {
            EXPECT_TRUE(lines.lines().empty());
        } else {
            ASSERT_EQ(lines.lines().size(), 1u);
            auto parsed = util::json::parse(c.text);
            // The expected reason is the parser's error if parsing fails, else the reader's.
            const std::string error = parsed ? read(*parsed).error().text : parsed.error().text;
            EXPECT_EQ(lines.lines()[0], "Ignoring " + path.string() + ": it can't be parsed (" + error + ").\n");
        }
        EXPECT_EQ(util::read_file(path).value(), c.text);  // never changed
    }
}

TEST_F(FeedPollerTest, ASettingsChangeRestartsTheViewAndWakesOnlyWithSomethingToFetch) {
    auto h = hooks();
    // Restart makes "loading" when something is wanted and "off" otherwise.
    h.restart = [](const Wanted& w) { return View{w.on ? "loading" : "off", 0}; };
    state->lock()->view = View{"ok", 1.5};

    feed::change(*state, Wanted{true}, h);  // unchanged: nothing happens
    EXPECT_EQ(held(), (View{"ok", 1.5}));
    EXPECT_EQ(state->lock()->generation, 0u);
    EXPECT_EQ(events.count(), 0u);
    // Timeout means no wake message was sent.
    EXPECT_EQ(wake->poll().wake, feed::WakeChannel::Wake::Timeout);

    feed::change(*state, Wanted{false}, h);
    EXPECT_EQ(held(), (View{"off", 0}));
    // Each real change raises the generation by one, restarts the view and emits it.
    EXPECT_EQ(state->lock()->generation, 1u);
    EXPECT_EQ(events.count(), 1u);
    EXPECT_EQ(wake->poll().wake, feed::WakeChannel::Wake::Timeout);  // nothing to fetch

    feed::change(*state, Wanted{true}, h);
    EXPECT_EQ(held(), (View{"loading", 0}));
    EXPECT_EQ(state->lock()->generation, 2u);
    EXPECT_EQ(events.count(), 2u);
    // Turning on gives something to fetch, so a wake message is queued.
    EXPECT_EQ(wake->poll().wake, feed::WakeChannel::Wake::Message);
}

TEST(FeedPollerRecords, AKeyedRecordReadsBackAndItsFaultsAreNamedKeyFirst) {
    struct Record {
        std::string key;
        double data = 0;
    };
    const auto read_key = [](const util::json::Value& key) { return feed::text_member(key, "name"); };
    const auto read_data = [](const util::json::Value& data) { return feed::number_member(data, "n"); };
    // Reads the record's `key` object with read_key and its `feed` object with read_data.
    const auto read = [&](const util::json::Value& value) {
        return feed::read_keyed_record<Record>(value, "feed", read_key, read_data);
    };

    const auto record =
        feed::keyed_record(util::json::Value::object({{"name", "x"}}), "feed", util::json::Value::object({{"n", 2.5}}));
    // Compact output, key first.
    EXPECT_EQ(record.dump(), R"({"key":{"name":"x"},"feed":{"n":2.5}})");
    const auto back = read(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, "x");
    EXPECT_EQ(back->data, 2.5);

    struct Case {
        const char* text;
        const char* error;
    };
    // Faults in `key` are reported before those in `feed`: with both empty, the missing `name` is
    // named, not the missing `n`.
    const Case cases[] = {
        {"[]", "expected an object"},
        {R"({"feed":{"n":1}})", "missing field `key`"},
        {R"({"key":[],"feed":{"n":1}})", "`key` is a sequence, expected an object"},
        {R"({"key":{},"feed":{}})", "missing field `name`"},
        {R"({"key":{"name":"x"}})", "missing field `feed`"},
        {R"({"key":{"name":"x"},"feed":{"n":"1"}})", "`n` is a string, expected a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = read(util::json::parse(c.text).value());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.error);
    }
}

TEST(FeedPollerLines, IgnoringLineIsExact) {
    // The logged form adds a newline to this text, as LoadingACache checks.
    EXPECT_EQ(feed::ignoring_line("/c/weather.json", "expected value at line 1 column 1"),
              "Ignoring /c/weather.json: it can't be parsed (expected value at line 1 column 1).");
}

TEST(FeedPollerLoop, TenWakesDuringOnePollMakeExactlyOneMorePoll) {
    auto wake = feed::make_wake_channel();
    int passes = 0;
    feed::run_loop(*wake, std::chrono::seconds(900), [&]() -> std::optional<feed::Outcome> {
        ++passes;
        if (passes == 1) {
            // Ten wakes queued during the first pass collapse into a single second pass. That pass
            // closes the channel, so the loop ends with passes at 2.
            for (int i = 0; i < 10; ++i) wake->send({});
        } else {
            wake->close();  // whatever is still queued would run another pass first
        }
        return feed::Outcome::Good;
    });
    EXPECT_EQ(passes, 2);
}

// On a fake clock: each poll's outcome chooses the wait before the next one (the module's
// interval after a good poll or with nothing to fetch, 120 s after a failure), and a
// settings change ends a wait at once.
TEST_F(FeedPollerTest, EachOutcomeChoosesTheWaitOnAFakeClock) {
    using feed::Outcome;
    // polls_at is the fake time, in seconds, at which each poll starts.
    struct Case {
        const char* name;
        std::chrono::seconds interval;
        std::vector<Outcome> outcomes;
        int change_after;  // the poll after which the settings change, or -1
        std::vector<long> polls_at;
    };
    // Weather's row, for instance: Good at 0 waits the 900 s interval, Failed at 900 waits 120 s
    // to reach 1020, and Idle waits the interval again to reach 1920. In "weather, settings
    // changed", the change after the failure at 900 queues a wake, so the next poll also starts at
    // 900.
    const Case cases[] = {
        {"weather",
         weather::interval,
         {Outcome::Good, Outcome::Failed, Outcome::Idle, Outcome::Good},
         -1,
         {0, 900, 1020, 1920}},
        {"rates",
         rates::interval,
         {Outcome::Good, Outcome::Failed, Outcome::Failed, Outcome::Idle},
         -1,
         {0, 3600, 3720, 3840}},
        {"up next", upnext::interval, {Outcome::Idle, Outcome::Good, Outcome::Failed}, -1, {0, 300, 600}},
        {"weather, settings changed",
         weather::interval,
         {Outcome::Good, Outcome::Failed, Outcome::Good},
         1,
         {0, 900, 900}},
        {"rates, settings changed after a failure", rates::interval, {Outcome::Failed, Outcome::Good}, 0, {0, 0}},
    };
    auto h = hooks();
    h.restart = [](const Wanted&) { return View{}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long now = 0;
        std::vector<long> polls_at;
        // A queued message ends the wait at once without moving time; otherwise the whole wait
        // passes. It always answers true, so the loop goes on.
        const feed::Sleep fake_clock = [&](feed::WakeChannel& channel, std::chrono::steady_clock::duration wait) {
            if (channel.poll().wake == feed::WakeChannel::Wake::Message) return true;
            now += long(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
            return true;
        };
        std::size_t pass = 0;
        feed::run_loop(
            *wake, c.interval,
            [&]() -> std::optional<Outcome> {
                // nullopt after the scripted outcomes ends the loop.
                if (pass == c.outcomes.size()) return std::nullopt;
                polls_at.push_back(now);
                // The state carries over from case to case, so `wanted` may be either. If it was
                // on, it is turned off and on again, so the final change has something to fetch
                // and queues a wake.
                if (int(pass) == c.change_after) {
                    const bool on = state->lock()->wanted.on;
                    feed::change(*state, Wanted{!on}, h);  // something to fetch either way here
                    if (on) feed::change(*state, Wanted{true}, h);
                }
                return c.outcomes[pass++];
            },
            fake_clock);
        EXPECT_EQ(polls_at, c.polls_at);
    }
}

TEST(FeedPollerLoop, AGoneStateOrAClosedChannelEndsTheThread) {
    auto wake = feed::make_wake_channel();
    int passes = 0;
    feed::run_loop(*wake, std::chrono::seconds(900), [&]() -> std::optional<feed::Outcome> {
        ++passes;
        return std::nullopt;
    });
    // A pass answering nullopt ends the loop after that pass.
    EXPECT_EQ(passes, 1);

    wake->close();
    feed::run_loop(*wake, std::chrono::seconds(900), [&]() -> std::optional<feed::Outcome> {
        ++passes;
        return feed::Outcome::Failed;
    });
    // A closed channel still lets one pass run; the wait after it ends the loop.
    EXPECT_EQ(passes, 2);
}

TEST(FeedPollerLoop, AWaitThatCantBeRepresentedStillWakesOnAMessage) {
    auto wake = feed::make_wake_channel();
    wake->send({});
    // The longest wait still returns true at once for a queued message, and false once the channel
    // is closed.
    EXPECT_TRUE(feed::wait(*wake, std::chrono::steady_clock::duration::max()));
    wake->close();
    EXPECT_FALSE(feed::wait(*wake, std::chrono::steady_clock::duration::max()));
}

TEST(FeedPollerLoop, DroppingTheStateEndsAWaitingThread) {
    shell::App app;
    auto wake = feed::make_wake_channel();
    auto state = std::make_shared<Feed>(app, wake, std::nullopt, View{}, Wanted{});
    std::atomic<int> passes = 0;
    std::thread thread([wake, &passes] {
        feed::run_loop(*wake, std::chrono::seconds(900), [&]() -> std::optional<feed::Outcome> {
            ++passes;
            return feed::Outcome::Good;
        });
    });
    EXPECT_TRUE(state->wake());
    state.reset();  // closes the channel
    thread.join();
    // passes is 1 or 2, depending on whether the loop takes the wake before the channel closes.
    EXPECT_GE(passes.load(), 1);
    EXPECT_LE(passes.load(), 2);
}

TEST(FeedPollerClock, UnixMillisecondsTruncateAndStopAt1970) {
    using namespace std::chrono;
    EXPECT_EQ(feed::unix_ms(system_clock::time_point{}), 0u);
    // Times before 1970 clamp to 0.
    EXPECT_EQ(feed::unix_ms(system_clock::time_point{} - hours(1)), 0u);
    // Microseconds are cut, not rounded: 1,700,000,000,123,999 µs gives 1,700,000,000,123 ms.
    EXPECT_EQ(feed::unix_ms(system_clock::time_point{microseconds(1'700'000'000'123'999)}), 1'700'000'000'123u);
}

}  // namespace
