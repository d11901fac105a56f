/*
 * Tests for the exchange-rate code: entry and array build reply text, read_reply turns it into
 * rows at a fixed time, and change_of, initial and load_cache are checked directly. Each reply is
 * read against a Key, which is a base and an ordered list of quotes. Only entries for that pair
 * count, and one bad wanted entry rejects the whole reply. The ExchangeTest fixture wires an
 * Exchange to a queue of fake fetch answers, a fixed clock, a cache file and the app's "rates"
 * events. It drives the Exchange through poll and settings_changed, checking the view, events,
 * wake messages and cache file after each step.
 */
#include "rates.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

using testing_support::DiagCapture;
using testing_support::TempDir;
using Json = rates::Json;

// 2026-03-05T10:00:00Z
constexpr std::uint64_t march_5 = 1'772'704'800'000;

// The rate is pasted in raw, not quoted, so callers can pass text such as "\"1.1\"" or "1e400" to
// build malformed replies. The base defaults to the one in gbp.
std::string entry(const std::string& date, const std::string& quote, const std::string& rate,
                  const std::string& base = "GBP") {
    return R"({"date":")" + date + R"(","base":")" + base + R"(","quote":")" + quote + R"(","rate":)" + rate + "}";
}

std::string array(const std::vector<std::string>& entries) {
    std::string out = "[";
    // A comma goes before every entry but the first, because the size passes 1 only once something
    // follows the bracket. An empty list gives "[]".
    for (const auto& e : entries) out += (out.size() > 1 ? "," : "") + e;
    return out + "]";
}

// The default settings produce exactly this key, so quote order here is the order rows must come
// out in.
const rates::Key gbp{"GBP", {"ZAR", "USD", "EUR"}};

// Sets up the previous Rates the way a waiting exchange would hold it: Loading, with the key's
// base. On a failed read it records a test failure and returns an empty Rates, so later checks
// fail instead of dereferencing an error.
rates::Rates read(const std::string& body, const rates::Key& key = gbp) {
    rates::Rates copy;
    copy.state = rates::State::Loading;
    copy.base = key.base;
    auto answer = rates::read_reply(body, copy, key, march_5);
    EXPECT_TRUE(answer.has_value()) << answer.error().text;
    return answer ? *answer : rates::Rates{};
}

TEST(RatesRequest, AddressAndStartDate) {
    EXPECT_EQ(rates::rates_address("https://rates.example", gbp, march_5),
              "https://rates.example/v2/rates?base=GBP&quotes=ZAR,USD,EUR&from=2026-02-23&providers=ecb");
    // The start date is ten days before the given time as a UTC day, floored at the epoch. Nine
    // days and 5 ms is still the epoch's day and eleven days is the next one, while march_5 minus
    // ten days gives the from value in the address above.
    EXPECT_EQ(rates::start_date(0), "1970-01-01");
    EXPECT_EQ(rates::start_date(9ull * 86'400'000 + 5), "1970-01-01");
    EXPECT_EQ(rates::start_date(11ull * 86'400'000), "1970-01-02");
    EXPECT_EQ(rates::start_date(march_5), "2026-02-23");

    // Default settings ask for GBP against three quotes with rates turned on. With the quotes
    // cleared there is no key at all.
    settings::Settings record;
    EXPECT_EQ(rates::wanted(record), (rates::Wanted{"GBP", {"ZAR", "USD", "EUR"}, true}));
    EXPECT_EQ(rates::key_for(rates::wanted(record)), gbp);
    record.ratesQuotes.clear();
    EXPECT_FALSE(rates::key_for(rates::wanted(record)));
}

TEST(RatesReply, RowsInSettingsOrderSortedAndDeduplicated) {
    // Worked trace: ZAR comes first because the key lists it first, whatever the reply order.
    // USD's three dates sort into the week 1.25, 1.26, 1.27, and the second 03-03 entry is
    // dropped. Its change is (1.27 - 1.25) / 1.25 = 1.6 percent, while ZAR's single value gives 0.
    // The date is the newest among kept entries, so the EUR entry with a USD base does not count.
    const auto r = read(array({
        entry("2026-03-04", "USD", "1.27"), entry("2026-03-02", "USD", "1.25"), entry("2026-03-03", "USD", "1.26"),
        entry("2026-03-03", "USD", "9.99"),  // the same date again: the first one counts
        entry("2026-03-04", "ZAR", "23.5"), entry("2026-03-05", "EUR", "1.2", "USD"),  // another base: passed over
        entry("2026-03-05", "JPY", "190"),                                             // another quote: passed over
    }));
    EXPECT_EQ(r.state, rates::State::Ok);
    EXPECT_EQ(r.base, "GBP");
    ASSERT_EQ(r.rows.size(), 2u);  // no EUR entries
    EXPECT_EQ(r.rows[0], (rates::Row{"ZAR", 23.5, {23.5}, 0.0}));
    EXPECT_EQ(r.rows[1], (rates::Row{"USD", 1.27, {1.25, 1.26, 1.27}, 1.6}));
    EXPECT_EQ(r.date, "2026-03-04");
    EXPECT_EQ(r.checkedAt, march_5);
}

TEST(RatesReply, AWeekIsTheLastSevenDates) {
    std::vector<std::string> entries;
    // Ten dates are given newest first, with rate 1.0 plus a tenth of the day, so day 4 is 1.4 and
    // day 10 is 2.0.
    for (int day = 10; day >= 1; --day) {
        char date[16];
        std::snprintf(date, sizeof date, "2026-02-%02d", day);
        entries.push_back(entry(date, "USD", std::to_string(1.0 + day / 10.0)));
    }
    const auto r = read(array(entries), rates::Key{"GBP", {"USD"}});
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].week, (std::vector<double>{1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0}));
    EXPECT_EQ(r.rows[0].rate, 2.0);
    // (2.0 - 1.4) / 1.4 is 42.857 percent, rounded to one decimal.
    EXPECT_EQ(r.rows[0].change, 42.9);  // 1.4 to 2.0
    EXPECT_EQ(r.date, "2026-02-10");
}

TEST(RatesReply, ChangeRounding) {
    // change_of returns a percentage rounded to one decimal, with halves away from zero: 20 to
    // 20.5 is exactly 2.5.
    EXPECT_EQ(rates::change_of(20.00, 20.50), 2.5);
    // 20 to 19.999 is -0.005 percent, which rounds to zero, and the result must be positive zero
    // so it prints as 0.0, not -0.0.
    const double flat = rates::change_of(20.00, 19.999);
    EXPECT_EQ(flat, 0.0);
    EXPECT_FALSE(std::signbit(flat));
    EXPECT_EQ(rates::change_of(20.00, 19.99), -0.1);  // r = -0.5 rounds away from zero
    // 0.049 percent is 0.49 tenths, below a half, so it rounds to 0.
    EXPECT_EQ(rates::change_of(1.0, 1.00049), 0.0);
    const auto r = read(array({entry("2026-03-01", "USD", "20.00"), entry("2026-03-02", "USD", "19.999")}),
                        rates::Key{"GBP", {"USD"}});
    ASSERT_EQ(r.rows.size(), 1u);
    // Whole numbers keep a decimal point in the output (20.0, 0.0), and checkedAt is the read time
    // in milliseconds.
    EXPECT_EQ(r.to_json().dump(),
              R"({"state":"ok","base":"GBP","rows":[{"quote":"USD","rate":19.999,"week":[20.0,19.999],"change":0.0}],)"
              R"("date":"2026-03-02","checkedAt":1772704800000})");
}

TEST(RatesReply, NoMatchingEntriesIsOkWithoutRows) {
    // No wanted entries is still a good reply: state ok, no rows, a null date, but checkedAt is
    // set.
    const auto r = read("[]\n");
    EXPECT_EQ(r.to_json().dump(), R"({"state":"ok","base":"GBP","rows":[],"date":null,"checkedAt":1772704800000})");
}

// Every fault gives the same fixed message. Rates must be finite positive numbers, dates exactly
// four-two-two digits with nothing after, and each member present, of the right type and not
// repeated. The change must be finite too: 1e300 over 1e-300 overflows.
TEST(RatesReply, BadRepliesFailAsAWhole) {
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"zero rate", array({entry("2026-03-01", "USD", "1.2"), entry("2026-03-02", "USD", "0")})},
        {"negative rate", array({entry("2026-03-02", "ZAR", "-1")})},
        {"huge rate", array({entry("2026-03-02", "ZAR", "1e400")})},
        {"one-digit month", array({entry("2026-3-02", "EUR", "1.1")})},
        {"date with time", array({entry("2026-03-02T00:00", "EUR", "1.1")})},
        {"rate as text", array({entry("2026-03-02", "XXX", "\"1.1\"")})},
        {"missing member", R"([{"date":"2026-03-02","base":"GBP","rate":1.1}])"},
        {"repeated key", R"([{"date":"2026-03-02","base":"GBP","quote":"USD","quote":"EUR","rate":1.1}])"},
        {"not an array", R"({"rates":[]})"},
        {"element not an object", "[1]"},
        {"not JSON", "<html>"},
        {"trailing text", "[] x"},
        {"infinite change", array({entry("2026-03-01", "USD", "1e-300"), entry("2026-03-02", "USD", "1e300")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = rates::read_reply(c.body, rates::Rates{}, gbp, march_5);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().text, "The exchange rates came back in an unknown shape.");
    }
    // The same faults for a pair not asked for are ignored.
    const auto r = read(array(
        {entry("2026-3-2", "JPY", "0"), entry("2026-03-02", "USD", "-5", "EUR"), entry("2026-03-02", "USD", "1.3")}));
    EXPECT_EQ(r.rows.size(), 1u);
}

TEST(RatesStart, InitialViews) {
    // A cache saved under the gbp key, holding one USD row read at march_5.
    const rates::Cache cache{gbp, read(array({entry("2026-03-02", "USD", "1.3")}))};
    // With rates turned off the cached rows are dropped and checkedAt is null.
    const auto off = rates::initial(rates::Wanted{"GBP", {"USD"}, false}, cache);
    EXPECT_EQ(off.to_json().dump(), R"({"state":"off","base":"GBP","rows":[],"date":null,"checkedAt":null})");
    // With no quotes there is nothing to fetch, so the state is ok at once, with the wanted base.
    const auto none = rates::initial(rates::Wanted{"EUR", {}, true}, cache);
    EXPECT_EQ(none.to_json().dump(), R"({"state":"ok","base":"EUR","rows":[],"date":null,"checkedAt":null})");
    // With the same key the cached rows, date and checkedAt are shown while Loading, until a poll
    // replaces them.
    const auto cached = rates::initial(rates::Wanted{"GBP", {"ZAR", "USD", "EUR"}, true}, cache);
    EXPECT_EQ(cached.state, rates::State::Loading);
    EXPECT_EQ(cached.rows, cache.rates.rows);
    EXPECT_EQ(cached.date, "2026-03-02");
    EXPECT_EQ(cached.checkedAt, march_5);
    // Reordered quotes are another key.
    const auto reordered = rates::initial(rates::Wanted{"GBP", {"USD", "ZAR", "EUR"}, true}, cache);
    EXPECT_EQ(reordered.to_json().dump(), R"({"state":"loading","base":"GBP","rows":[],"date":null,"checkedAt":null})");
}

// fetch records each address and runs during_fetch, if set, inside the call. It then hands out
// answers front first, and once they run out every fetch fails with "couldn't connect". events
// keeps only "rates" payloads from the app.
class ExchangeTest : public ::testing::Test {
protected:
    shell::App app;
    TempDir folder;
    DiagCapture diag;
    std::vector<Json> events;
    std::shared_ptr<util::feed::WakeChannel> wake = util::feed::make_wake_channel();
    // Nothing creates this folder in the fixture, so the first good poll's write has to make it.
    std::filesystem::path cache = folder.path() / "caches" / "rates.json";
    std::vector<std::string> asked;
    std::vector<util::Result<std::string>> answers;
    std::function<void()> during_fetch;
    std::shared_ptr<rates::Exchange> exchange;

    void SetUp() override {
        app.add_event_sink([this](const std::string& name, const Json& payload) {
            if (name == "rates") events.push_back(payload);
        });
    }
    // Builds the exchange the way a start would: the settings give the wanted pair, load_cache
    // reads the file for it, and initial picks the first view from both.
    void start(const settings::Settings& record) {
        rates::Service service;
        service.address = "https://rates.test";
        service.fetch = [this](const std::string& address) -> util::Result<std::string> {
            asked.push_back(address);
            if (during_fetch) during_fetch();
            if (answers.empty()) return util::Error{"couldn't connect"};
            auto answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        // The clock is fixed at march_5, so every address has the same from date and every good
        // read stamps the same checkedAt.
        service.clock = std::make_shared<fakes::FakeClock>(
            std::chrono::system_clock::time_point{std::chrono::milliseconds(march_5)});
        const auto w = rates::wanted(record);
        exchange = std::make_shared<rates::Exchange>(app, wake, cache, rates::initial(w, rates::load_cache(cache, w)),
                                                     w, service);
    }
    // Copies the view under the exchange's lock.
    rates::Rates view() { return exchange->lock()->view; }
};

TEST_F(ExchangeTest, AGoodPollWritesTheCacheAndAFailureKeepsTheRows) {
    start(settings::Settings{});
    answers.push_back(array({entry("2026-03-02", "USD", "1.3"), entry("2026-03-03", "USD", "1.5")}));
    // One good poll makes one fetch and one event equal to the new view, and it writes the cache
    // as key plus rates in two-space indented JSON.
    EXPECT_EQ(rates::poll(*exchange), util::feed::Outcome::Good);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "https://rates.test/v2/rates?base=GBP&quotes=ZAR,USD,EUR&from=2026-02-23&providers=ecb");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], view().to_json());
    const auto text = util::read_file(cache);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({
  "key": {
    "base": "GBP",
    "quotes": [
      "ZAR",
      "USD",
      "EUR"
    ]
  },
  "rates": {
    "state": "ok",
    "base": "GBP",
    "rows": [
      {
        "quote": "USD",
        "rate": 1.5,
        "week": [
          1.3,
          1.5
        ],
        "change": 15.4
      }
    ],
    "date": "2026-03-03",
    "checkedAt": 1772704800000
  }
})");

    // A restart reads the cache; a failure keeps its rows offline and logs the line.
    exchange.reset();
    wake = util::feed::make_wake_channel();
    // Same app and cache path, so events keep adding up and the new exchange starts from the file
    // just written.
    start(settings::Settings{});
    EXPECT_EQ(view().state, rates::State::Loading);
    EXPECT_EQ(view().rows.size(), 1u);
    // The answers are used up, so the fetch fails. The state goes Offline but keeps the cached row
    // and its checkedAt.
    EXPECT_EQ(rates::poll(*exchange), util::feed::Outcome::Failed);
    EXPECT_EQ(view().state, rates::State::Offline);
    EXPECT_EQ(view().rows.size(), 1u);
    EXPECT_EQ(view().checkedAt, march_5);
    // An entry missing its members is a reply in an unknown shape, another failure.
    answers.push_back(std::string("[{\"date\":\"2026-03-02\"}]"));
    EXPECT_EQ(rates::poll(*exchange), util::feed::Outcome::Failed);
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"Couldn't get the exchange rates: couldn't connect\n",
                                                      "The exchange rates came back in an unknown shape.\n"}));
    // One event for the good poll and one for going Offline. The second failure leaves the view as
    // it was, so nothing is sent.
    EXPECT_EQ(events.size(), 2u);  // the second failure changed nothing
    // Failures never rewrite the cache.
    EXPECT_EQ(util::read_file(cache).value(), *text);
}

TEST_F(ExchangeTest, ReorderingTheQuotesDuringAPollDiscardsItAndWakes) {
    start(settings::Settings{});
    settings::Settings reordered;
    reordered.ratesQuotes = {"USD", "ZAR", "EUR"};
    // Clears itself first so the settings change happens once, in the middle of the first fetch.
    during_fetch = [&] {
        during_fetch = nullptr;
        rates::settings_changed(*exchange, reordered);
    };
    answers.push_back(array({entry("2026-03-02", "USD", "1.3")}));
    // The fetch succeeds but its answer belongs to the old key, so it is dropped. The view is the
    // new key's empty Loading, the only event is that from the settings change, no cache is
    // written, and a wake message asks for a new poll.
    EXPECT_EQ(rates::poll(*exchange), util::feed::Outcome::Good);
    EXPECT_EQ(view().state, rates::State::Loading);
    EXPECT_TRUE(view().rows.empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"], "loading");
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(wake->poll().wake, util::feed::WakeChannel::Wake::Message);

    settings::Settings no_quotes;
    no_quotes.ratesQuotes.clear();
    // Without quotes the view is ok at once, and no wake is sent because there is nothing to
    // fetch.
    rates::settings_changed(*exchange, no_quotes);
    EXPECT_EQ(view().state, rates::State::Ok);
    EXPECT_EQ(wake->poll().wake, util::feed::WakeChannel::Wake::Timeout);
    // Idle: poll makes no fetch while there is no key.
    EXPECT_EQ(rates::poll(*exchange), util::feed::Outcome::Idle);
    EXPECT_EQ(asked.size(), 1u);
    rates::settings_changed(*exchange, no_quotes);  // unchanged
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(ExchangeTest, CacheReadingRules) {
    const rates::Wanted wanted{"GBP", {"ZAR", "USD", "EUR"}, true};
    std::filesystem::create_directories(cache.parent_path());
    struct Case {
        const char* name;
        const char* text;
        bool good;
    };
    // The first case passes although its key lists only ZAR, so load_cache does not compare keys
    // for a wanted list that is not empty. Each bad case must log exactly one line naming the
    // file.
    const Case cases[] = {
        {"no date or checkedAt",
         R"({"key":{"base":"GBP","quotes":["ZAR"]},"rates":{"state":"ok","base":"GBP","rows":[]}})", true},
        {"unknown state", R"({"key":{"base":"GBP","quotes":[]},"rates":{"state":"no-place","base":"GBP","rows":[]}})",
         false},
        {"row without change",
         R"({"key":{"base":"GBP","quotes":[]},"rates":{"state":"ok","base":"GBP","rows":[{"quote":"USD","rate":1,"week":[1]}]}})",
         false},
        {"quotes not texts", R"({"key":{"base":"GBP","quotes":[1]},"rates":{"state":"ok","base":"GBP","rows":[]}})",
         false},
        {"stray character", R"({"key":{"base":"GBP","quotes":[]},"rates":{"state":"ok","base":"GBP","rows":[]}}})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagCapture lines;
        // Truncates and rewrites the file for each case. The temporary stream is closed at the end
        // of the statement, before the read.
        std::ofstream(cache, std::ios::trunc) << c.text;
        EXPECT_EQ(rates::load_cache(cache, wanted).has_value(), c.good);
        ASSERT_EQ(lines.lines().size(), c.good ? 0u : 1u);
        if (!c.good) {
            EXPECT_TRUE(lines.lines()[0].starts_with("Ignoring " + cache.string() + ": it can't be parsed ("));
        }
    }
    // The file now holds the last, damaged case. With no quotes or rates turned off it is not read
    // at all, so nothing is logged.
    DiagCapture quiet;
    EXPECT_FALSE(rates::load_cache(cache, rates::Wanted{"GBP", {}, true}));
    EXPECT_FALSE(rates::load_cache(cache, rates::Wanted{"GBP", {"USD"}, false}));
    EXPECT_TRUE(quiet.lines().empty());
}

}  // namespace
