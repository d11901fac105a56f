/*
 * Tests the usage poller against a local HTTPS fake of the usage service: reading the access token
 * and its expiry, sending it only over https to the same host and port, turning replies into
 * readings or errors, labelling the plan from the account file, choosing between sign-in and
 * status-line readings for the view, caching readings on disk, and pricing today's spend from
 * transcripts. The UsageTest fixture wires the poller to the fake server through Services, with a
 * fake clock set to the noon constant, a lockable environment map and zone, and an event sink that
 * keeps every "usage" event. Most tests build a poller with make, run one pass or scan by hand,
 * then read its fields under its lock.
 */
#include "usage.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "shell/app.hpp"
#include "support/fake_https.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::DiagCapture;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeServer;
using testing_support::TempDir;
using Json = util::json::Value;

// 2026-03-05T12:00:00Z
constexpr std::int64_t noon = 1772712000000;
// The UTC date of noon, which matches the fixture's starting zone; it is passed to initial and
// view as today.
constexpr zones::Date today{2026, 3, 5};

// Default reply. Tests expect it to read as Limit{42.5, reset text} for the session and Limit{10,
// nullopt} for the week, since the week's reset is null.
const std::string good_reply =
    R"({"five_hour":{"utilization":42.5,"resets_at":"2026-03-05T15:00:00+00:00"},"seven_day":{"utilization":10,"resets_at":null}})";

// The fake clock's time in Unix ms.
std::uint64_t clock_ms(const fakes::FakeClock& clock) { return util::feed::unix_ms(clock.now()); }

// Owns one temporary home, one TLS fake server and one App per test. The mutex guards env, events
// and zone, because the poller's thread and event sink read them while the test body changes them.
class UsageTest : public testing::Test {
protected:
    // USERPROFILE points the credential and account lookups at the temporary home, and the default
    // route answers good_reply until a test replaces it.
    UsageTest() : server(FakeServer::Tls::On) {
        fs::create_directories(home.path() / ".claude");
        env["USERPROFILE"] = home.path().string();
        server.on("/api/oauth/usage", testing_support::ok_reply(good_reply));
        // The sink may run on the poller's thread, so the push is taken under the fixture's mutex.
        app.add_event_sink([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex);
            if (name == "usage") events.push_back(payload);
        });
    }

    // The test CA file lets TLS verification pass against the fake server. getenv and zone are
    // read under the mutex on every call, so a test can change them between passes.
    usage::Services services() {
        usage::Services s;
        s.service = server.base();
        s.transport.ca_file = testing_support::test_certificates().ca_file.string();
        s.getenv = [this](const std::string& name) -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional(it->second);
        };
        s.clock = clock;
        s.zone = [this] {
            std::lock_guard lock(mutex);
            return zone;
        };
        return s;
    }

    // A Services still holding default_service means the caller gave none, and the fixture's own
    // is used. The new wake channel is kept in wake so tests can poll or close the one this poller
    // listens on. app.manage is what lets app-level calls such as report_status_line and
    // set_status_line reach this poller.
    std::shared_ptr<usage::Poller> make(bool enabled = true, const usage::Readings& cached = {},
                                        usage::Services s = {}) {
        if (s.service == usage::default_service) s = services();
        wake = util::feed::make_wake_channel();
        auto poller = std::make_shared<usage::Poller>(app, wake, cache, std::move(s),
                                                      usage::initial(enabled, cached, clock_ms(*clock), today));
        app.manage(poller);
        return poller;
    }

    // expires is spliced in raw, so a caller can write a whole number, a fractional one or a
    // quoted text.
    void credentials(const std::string& token, const std::string& expires) {
        std::ofstream(home.path() / ".claude" / ".credentials.json")
            << R"({"claudeAiOauth":{"accessToken":")" + token + R"(","expiresAt":)" + expires + "}}";
    }

    std::vector<Json> usage_events() {
        std::lock_guard lock(mutex);
        return events;
    }

    // Copies the fields while holding the poller's lock, so the test reads a consistent snapshot.
    usage::Fields fields(usage::Poller& poller) { return *poller.lock(); }

    // The flag is only account_pass's out-parameter; both it and the result are dropped, because
    // tests read the outcome from the poller's fields and from diagnostics.
    void pass(usage::Poller& poller) {
        bool enabled = false;
        (void)usage::account_pass(poller, enabled);
    }

    TempDir home;
    FakeServer server;
    shell::App app;
    std::mutex mutex;
    std::map<std::string, std::string> env;
    std::vector<Json> events;
    std::shared_ptr<fakes::FakeClock> clock =
        std::make_shared<fakes::FakeClock>(std::chrono::system_clock::time_point{std::chrono::milliseconds(noon)});
    // No cache path by default, so passes write no file; UsageCacheTest sets one.
    std::optional<fs::path> cache;
    std::shared_ptr<usage::WakeChannel> wake;
    zones::Zone zone = zones::utc();  // the system's zone, changed by the tests that move it
};

// ---- the token and the request ----

TEST_F(UsageTest, TokenRulesDecideWhetherToAsk) {
    struct Case {
        std::string name;
        std::optional<std::string> file;  // none: no credentials file
        usage::State state;
        std::size_t requests;
    };
    // Expiry is compared with noon as now. Equal counts as expired, one millisecond later is still
    // valid, and noon plus half a millisecond also counts as later.
    const std::string at_now = std::to_string(noon);
    const std::string later = std::to_string(noon + 1);
    const std::vector<Case> cases{
        {"expires now", R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":)" + at_now + "}}",
         usage::State::SignedOut, 0},
        {"expires a millisecond later", R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":)" + later + "}}",
         usage::State::Ok, 1},
        {"fractional expiry", R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":)" + at_now + ".5}}",
         usage::State::Ok, 1},
        {"empty token", R"({"claudeAiOauth":{"accessToken":"","expiresAt":)" + later + "}}", usage::State::SignedOut,
         0},
        {"expiry as text", R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":")" + later + "\"}}",
         usage::State::SignedOut, 0},
        {"no oauth object", R"({"claudeAiOauth":[]})", usage::State::SignedOut, 0},
        {"half written", R"({"claudeAiOauth":{"accessTo)", usage::State::Error, 0},
        {"missing", std::nullopt, usage::State::SignedOut, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        // A fresh folder per case, so a file left by an earlier case can't be read.
        env["CLAUDE_CONFIG_DIR"] = folder.path().string();
        if (c.file) std::ofstream(folder.path() / ".credentials.json") << *c.file;
        // The request count before and after shows whether the token was ever sent.
        const std::size_t before = server.requests().size();
        auto s = services();
        const auto token = usage::read_token(s.getenv, noon);
        usage::Outcome outcome;
        // Only a token text leads to a request. Any other alternative leaves outcome
        // default-constructed, and the half-written case expects that to compare as Error.
        if (const auto* text = std::get_if<std::string>(&token)) {
            const auto reply = usage::request(s, *text);
            ASSERT_TRUE(std::holds_alternative<std::string>(reply));
            outcome = usage::read_reply(std::get<std::string>(reply));
        } else if (std::holds_alternative<usage::SignedOut>(token)) {
            outcome.kind = usage::Outcome::Kind::SignedOut;
        }
        // Maps the expected State onto the Outcome kind it must produce.
        const auto expected_kind = c.state == usage::State::Ok          ? usage::Outcome::Kind::Ok
                                   : c.state == usage::State::SignedOut ? usage::Outcome::Kind::SignedOut
                                                                        : usage::Outcome::Kind::Error;
        EXPECT_EQ(outcome.kind, expected_kind);
        EXPECT_EQ(server.requests().size() - before, c.requests);
    }
}

TEST_F(UsageTest, RequestSendsTheTokenOnlyOverHttpsToTheSameService) {
    // One hour past noon keeps the token valid for every pass here, including after the clock
    // moves a second.
    const std::string future = std::to_string(noon + 3'600'000);
    credentials("secret-token", future);
    auto poller = make();
    pass(*poller);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer secret-token");
    EXPECT_EQ(requests[0].headers.find("anthropic-beta")->second, "oauth-2025-04-20");
    const auto f = fields(*poller);
    EXPECT_EQ(f.state, usage::State::Ok);
    ASSERT_TRUE(f.sign_in);
    EXPECT_EQ(f.sign_in->session, (usage::Limit{42.5, "2026-03-05T15:00:00+00:00"}));
    EXPECT_EQ(f.sign_in->week, (usage::Limit{10, std::nullopt}));
    // The reading is stamped with the fake clock's time, not the wall clock.
    EXPECT_EQ(f.sign_in->at, static_cast<std::uint64_t>(noon));

    // A redirect elsewhere (another port here) ends the request; the header never goes there.
    FakeServer elsewhere(FakeServer::Tls::On);
    elsewhere.on("/api/oauth/usage", testing_support::ok_reply(good_reply));
    // The target differs from the service only in its port. The pass ends with the 302 line, and
    // elsewhere receives nothing.
    server.on("/api/oauth/usage", testing_support::redirect_reply(302, elsewhere.base() + "/api/oauth/usage"));
    DiagCapture diag;
    pass(*poller);
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"Couldn't get Claude's usage: it answered 302 Found\n"}));

    // On the same host and port it is followed.
    server.on("/moved", testing_support::ok_reply(good_reply));
    // A relative target stays on the same host and port, so the pass follows it and the reply from
    // /moved counts.
    server.on("/api/oauth/usage", testing_support::redirect_reply(307, "/moved"));
    clock->advance(1000ms);
    pass(*poller);
    EXPECT_EQ(fields(*poller).state, usage::State::Ok);
    EXPECT_EQ(server.requests().back().path, "/moved");

    // A token that can't be a header value is refused before any request, and never shown.
    const std::size_t before = server.requests().size();
    // The NUL token is built with an explicit length of 6 because a literal stops at the NUL. Each
    // token is written through Json's dump with the quotes cut off, so CR, LF and NUL are stored
    // as JSON escapes and come back from the file as raw bytes. Binary mode keeps the file byte
    // for byte.
    for (const std::string& bad : std::vector<std::string>{"to\rken", "to\nken", std::string("to\0ken", 6)}) {
        std::ofstream(home.path() / ".claude" / ".credentials.json", std::ios::binary)
            << R"({"claudeAiOauth":{"accessToken":")" + Json(bad).dump().substr(1, Json(bad).dump().size() - 2) +
                   R"(","expiresAt":)" + future + "}}";
        DiagCapture refused;
        pass(*poller);
        EXPECT_EQ(
            refused.lines(),
            (std::vector<std::string>{"Couldn't get Claude's usage: the access token can't be sent in a header\n"}));
    }
    // None of the three bad tokens led to a request.
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(UsageTest, PlainHttpStandInNeverGetsTheToken) {
    credentials("secret-token", std::to_string(noon + 3'600'000));
    FakeServer plain(FakeServer::Tls::Off);
    plain.on("/api/oauth/usage", testing_support::ok_reply(good_reply));
    usage::Services s = services();
    // A plain http base differs from default_service, so make keeps it and does not swap in the
    // fixture's TLS server.
    s.service = plain.base();
    auto poller = make(true, {}, s);
    DiagCapture diag;
    pass(*poller);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(
        diag.lines(),
        (std::vector<std::string>{"Couldn't get Claude's usage: the Claude service is reached only over https\n"}));
    EXPECT_EQ(fields(*poller).state, usage::State::Error);
}

TEST_F(UsageTest, RepliesAndFailures) {
    struct Case {
        std::string name;
        FakeReply reply;
        usage::State state;
        std::vector<std::string> lines;
        std::optional<usage::Limit> session;  // the sign-in reading's, when there is one
        bool reading = true;
        bool week = true;
    };
    const std::string shape = "Claude's usage came back in an unknown shape\n";
    const usage::Limit kept{42.5, "2026-03-05T15:00:00+00:00"};
    // Utilization is clamped to 0..100, so 130 gives 100. A null seven_day is accepted as no week,
    // while leaving it out, a numeric reset, a text utilization or a list window is an unknown
    // shape. Every error keeps the cached session. Only 401 drops the reading, and it writes no
    // diagnostic line. 1048577 is one byte past 1024 * 1024.
    const std::vector<Case> cases{
        {"clamped",
         testing_support::ok_reply(R"({"five_hour":{"utilization":130},"seven_day":{"utilization":-3}})"),
         usage::State::Ok,
         {},
         usage::Limit{100, std::nullopt}},
        {"week null",
         testing_support::ok_reply(R"({"five_hour":{"utilization":1,"resets_at":"x"},"seven_day":null})"),
         usage::State::Ok,
         {},
         usage::Limit{1, "x"},
         true,
         false},
        {"no week", testing_support::ok_reply(R"({"five_hour":null})"), usage::State::Error, {shape}, kept},
        {"numeric reset",
         testing_support::ok_reply(R"({"five_hour":{"utilization":1,"resets_at":5},"seven_day":null})"),
         usage::State::Error,
         {shape},
         kept},
        {"utilization text",
         testing_support::ok_reply(R"({"five_hour":{"utilization":"1"},"seven_day":null})"),
         usage::State::Error,
         {shape},
         kept},
        {"window list",
         testing_support::ok_reply(R"({"five_hour":[],"seven_day":null})"),
         usage::State::Error,
         {shape},
         kept},
        {"not json", testing_support::ok_reply("<html>"), usage::State::Error, {shape}, kept},
        {"server error",
         testing_support::status_reply(500),
         usage::State::Error,
         {"Couldn't get Claude's usage: it answered 500 Internal Server Error\n"},
         kept},
        {"over the cap",
         testing_support::ok_reply(std::string(1048577, ' ')),
         usage::State::Error,
         {"Couldn't get Claude's usage: the reply is over 1 MB\n"},
         kept},
        {"signed out", testing_support::status_reply(401), usage::State::SignedOut, {}, std::nullopt, false},
    };
    credentials("tok", std::to_string(noon + 3'600'000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::App fresh;
        usage::Readings cached;
        // Each case is seeded with a cached sign-in reading: the kept session, a week of 10, and
        // at 1. This shows whether the reply replaced it, kept it or dropped it.
        cached.signIn = usage::Reading{kept, usage::Limit{10, std::nullopt}, 1};
        // A fresh App and no cache path, so cases can't affect each other through events or files.
        auto poller = std::make_shared<usage::Poller>(fresh, util::feed::make_wake_channel(), std::nullopt, services(),
                                                      usage::initial(true, cached, noon, today));
        // The same server is reused; only the route's reply changes per case.
        server.on("/api/oauth/usage", c.reply);
        DiagCapture diag;
        pass(*poller);
        EXPECT_EQ(diag.lines(), c.lines);
        const auto f = fields(*poller);
        EXPECT_EQ(f.state, c.state);
        ASSERT_EQ(f.sign_in.has_value(), c.reading);
        if (f.sign_in) {
            EXPECT_EQ(f.sign_in->session, c.session);
            EXPECT_EQ(f.sign_in->week.has_value(), c.week);
        }
    }
}

TEST_F(UsageTest, SlowReplyTimesOut) {
    credentials("tok", std::to_string(noon + 3'600'000));
    // The route never answers, so only the 300 ms timeout ends the pass.
    server.on("/api/oauth/usage", testing_support::silent_reply());
    auto s = services();
    s.timeout = 300ms;
    auto poller = make(true, {}, s);
    DiagCapture diag;
    pass(*poller);
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"Couldn't get Claude's usage: it timed out\n"}));
    EXPECT_EQ(fields(*poller).state, usage::State::Error);
}

TEST_F(UsageTest, SwitchMovedDuringARequestDropsItsOutcome) {
    credentials("tok", std::to_string(noon + 3'600'000));
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool asked = false;
    bool release = false;
    // The handler signals that the request arrived, then holds its reply until release. The 10 s
    // bound stops a failed test from hanging forever.
    server.on("/api/oauth/usage", [&](const FakeRequest&) {
        std::unique_lock lock(gate_mutex);
        asked = true;
        gate.notify_all();
        gate.wait_for(lock, 10s, [&] { return release; });
        return testing_support::ok_reply(good_reply);
    });
    auto poller = make();
    std::thread passing([&] { pass(*poller); });
    {
        std::unique_lock lock(gate_mutex);
        ASSERT_TRUE(gate.wait_for(lock, 10s, [&] { return asked; }));
    }
    // Both switches happen while the request is in flight, so the pass's outcome arrives after the
    // generation has moved (to 2 by the end) and is dropped. The fields are left Loading with no
    // reading.
    usage::set_enabled(*poller, false);
    usage::set_enabled(*poller, true);
    {
        std::lock_guard lock(gate_mutex);
        release = true;
    }
    gate.notify_all();
    passing.join();
    const auto f = fields(*poller);
    EXPECT_EQ(f.state, usage::State::Loading);
    EXPECT_FALSE(f.sign_in);
    EXPECT_EQ(f.generation, 2u);
    // Turning it on asked for a fresh pass.
    EXPECT_EQ(wake->poll().wake, usage::WakeChannel::Wake::Message);
    const auto sent = usage_events();
    // Exactly two events, one per switch; the dropped outcome sends none.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["state"], "off");
    EXPECT_EQ(sent[1]["state"], "loading");
}

// ---- the plan ----

TEST(UsagePlan, Labels) {
    struct Case {
        std::string account;
        std::optional<std::string> label;
    };
    // A trimmed planDisplayName gets the "Claude " prefix unless it already begins with "Claude".
    // A blank one falls back to organizationType, which is lowered, split at underscores and
    // capitalised word by word, including multi-byte letters. In these cases the tier adds its
    // last part only when that part is digits followed by a lowercase x: 20x and 5x do, tier_x and
    // tier_20X don't. A type of only underscores, a numeric display name, or no fields at all give
    // no label.
    const std::vector<Case> cases{
        {R"({"planDisplayName":" Max "})", "Claude Max"},
        {R"({"planDisplayName":"Claude Team"})", "Claude Team"},
        {R"({"planDisplayName":"Claudette"})", "Claudette"},
        {R"({"planDisplayName":"  ","organizationType":"claude_pro"})", "Claude Pro"},
        {R"({"organizationType":"claude_max","organizationRateLimitTier":"default_claude_max_20x"})", "Claude Max 20x"},
        {R"({"organizationType":"CLAUDE_PRO","organizationRateLimitTier":"default"})", "Claude Pro"},
        {R"({"organizationType":"claude_max","organizationRateLimitTier":"tier_x"})", "Claude Max"},
        {R"({"organizationType":"claude_max","organizationRateLimitTier":"tier_20X"})", "Claude Max"},
        {R"({"organizationType":"claude_max","organizationRateLimitTier":"5x"})", "Claude Max 5x"},
        {R"({"organizationType":"__ÉQUIPE__ärger"})", "Équipe Ärger"},
        {R"({"organizationType":"___"})", std::nullopt},
        {R"({"planDisplayName":3})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(usage::plan_label(Json::parse(c.account)), c.label);
    }
}

TEST(UsagePlan, AccountFileKeepsOrClearsThePlan) {
    TempDir home;
    // An empty CLAUDE_CONFIG_DIR is present but not used, so the account file is found as
    // .claude.json directly in the USERPROFILE folder.
    std::map<std::string, std::string> env{{"USERPROFILE", home.path().string()}, {"CLAUDE_CONFIG_DIR", ""}};
    const usage::Getenv getenv = [&](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    const fs::path file = home.path() / ".claude.json";
    std::ofstream(file) << R"({"oauthAccount":{"planDisplayName":"Pro"}})";
    // The second argument is the plan shown now. A half-written file keeps it, while a null
    // account or a missing file clears it.
    EXPECT_EQ(usage::read_plan(getenv, std::nullopt), "Claude Pro");
    std::ofstream(file) << R"({"oauthAccount":{"planDis)";
    EXPECT_EQ(usage::read_plan(getenv, "Claude Pro"), "Claude Pro");
    std::ofstream(file) << R"({"oauthAccount":null})";
    EXPECT_EQ(usage::read_plan(getenv, "Claude Pro"), std::nullopt);
    fs::remove(file);
    EXPECT_EQ(usage::read_plan(getenv, "Claude Pro"), std::nullopt);
    // An empty profile folder gives no absolute path: no plan, no credentials.
    env["USERPROFILE"] = "";
    EXPECT_EQ(usage::read_plan(getenv, "Claude Pro"), std::nullopt);
    EXPECT_FALSE(usage::credentials_path(getenv));
    env.erase("USERPROFILE");
    // With USERPROFILE gone, HOME is used, and the credentials sit in .claude under it.
    env["HOME"] = home.path().string();
    EXPECT_EQ(usage::credentials_path(getenv), home.path() / ".claude" / ".credentials.json");
}

// Claude Code's own file can be large and is written by others; only what the label reads of
// "oauthAccount" is built, so the rest costs nothing however it is shaped, and every text the
// grammar allows is taken.
TEST(UsagePlan, AccountFileOfAnySizeOrShape) {
    TempDir home;
    const usage::Getenv getenv = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "CLAUDE_CONFIG_DIR") return home.path().string();
        return std::nullopt;
    };
    std::string empty_lists = "[";
    // Two million empty lists make one value that must be skipped without building it.
    for (std::size_t i = 0; i < 2'000'000; ++i) empty_lists += i == 0 ? "[]" : ",[]";
    empty_lists += "]";
    // 200 levels of nesting, closed properly.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string account = R"({"planDisplayName":"Max"})";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> plan;
    };
    // The last oauthAccount key wins, even when it is null, and within the account the last
    // repeated key wins. Trailing text, unclosed brackets or a cut escape anywhere make the file
    // broken, which keeps "previous". A lone surrogate in the label becomes the three-byte
    // replacement character. A top-level list or a non-object account gives no plan.
    const std::vector<Case> cases{
        {"millions of values beside the account",
         R"({"projects":)" + empty_lists + R"(,"oauthAccount":)" + account + "}", "Claude Max"},
        {"repeated keys beside the account", R"({"a":{"b":1,"b":2},"oauthAccount":)" + account + R"(,"a":3})",
         "Claude Max"},
        {"millions of values in the account", R"({"oauthAccount":{"planDisplayName":"Max","x":)" + empty_lists + "}}",
         "Claude Max"},
        {"nesting past the limit beside the account", R"({"oauthAccount":)" + account + R"(,"x":)" + deep + "}",
         "Claude Max"},
        {"nesting past the limit in the account", R"({"oauthAccount":{"x":)" + deep + R"(,"planDisplayName":"Max"}})",
         "Claude Max"},
        {"lone surrogates beside the account",
         R"({"\udc00":"\ud83d","oauthAccount":{"organizationType":"claude_team","id":"\ud800x"}})", "Claude Team"},
        {"a lone surrogate in the label", R"({"oauthAccount":{"planDisplayName":"Max \ud83d"}})",
         "Claude Max \xEF\xBF\xBD"},
        {"numbers past a double", R"({"n":1e400,"oauthAccount":{"planDisplayName":"Max","limit":-1e999}})",
         "Claude Max"},
        {"the account twice", R"({"oauthAccount":{"planDisplayName":"Pro"},"oauthAccount":)" + account + "}",
         "Claude Max"},
        {"the account, then something else", R"({"oauthAccount":)" + account + R"(,"oauthAccount":null})",
         std::nullopt},
        {"the account repeating a key", R"({"oauthAccount":{"planDisplayName":"Max","planDisplayName":"Pro"}})",
         "Claude Pro"},
        {"text after the object", R"({"oauthAccount":)" + account + "} {}", "previous"},
        {"broken deep beside the account", R"({"oauthAccount":)" + account + R"(,"x":)" + std::string(300, '[') + "}",
         "previous"},
        {"a cut escape beside the account", R"({"oauthAccount":)" + account + R"(,"x":"\ud83d\u12"})", "previous"},
        {"a list", "[" + account + "]", std::nullopt},
        {"an account that isn't an object", R"({"oauthAccount":[1]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(home.path() / ".claude.json", std::ios::trunc) << c.text;
        EXPECT_EQ(usage::read_plan(getenv, "previous"), c.plan);
    }

    // Past the size any file of ours is read up to.
    std::string large = R"({"projects":{"p":")";
    // Pushes the account past util::file_size_limit bytes into the file, yet it is still read.
    large.append(util::file_size_limit, 'x');
    large += R"("},"oauthAccount":)" + account + "}";
    std::ofstream(home.path() / ".claude.json", std::ios::trunc) << large;
    EXPECT_EQ(usage::read_plan(getenv, "previous"), "Claude Max");
}

// The file is read a piece at a time: the account reads alike wherever a piece ends in it, in a
// key, a label's character or an escape, and the file is opened as any file of ours is.
TEST(UsagePlan, AccountFileReadInPieces) {
    TempDir home;
    const usage::Getenv getenv = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "CLAUDE_CONFIG_DIR") return home.path().string();
        return std::nullopt;
    };
    const fs::path file = home.path() / ".claude.json";
    const std::string account = "{\"oauthAccount\":{\"planDisplayName\":\" Max \xE2\x82\xAC\\u0021\"}}";
    const std::size_t piece = 64 * 1024;
    for (std::size_t cut = 0; cut < account.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Padding before the object puts the end of the first piece `cut` bytes into it.
        std::ofstream(file, std::ios::trunc) << std::string(piece - cut, '\n') << account << "\n";
        EXPECT_EQ(usage::read_plan(getenv, "previous"), "Claude Max \xE2\x82\xAC!");
    }
    // Cut short after a few pieces, or broken there, it keeps the plan shown.
    const std::string padded =
        "{\"p\":\"" + std::string(3 * piece, 'x') + "\",\"oauthAccount\":{\"planDisplayName\":\"Max\"}}";
    // Dropping the closing brace after three pieces of padding leaves the object cut short.
    std::ofstream(file, std::ios::trunc) << padded.substr(0, padded.size() - 1);
    EXPECT_EQ(usage::read_plan(getenv, "previous"), "previous");
    // A trailing x after a complete object makes the file broken, not merely long.
    std::ofstream(file, std::ios::trunc) << padded << "x";
    EXPECT_EQ(usage::read_plan(getenv, "previous"), "previous");

    // Through a link as before; a folder or a pipe in its place keeps the plan, and the pipe
    // never holds the reader up.
    const fs::path real = home.path() / "real.json";
    std::ofstream(real) << padded;
    fs::remove(file);
    // The link points to the complete padded file, so the plan is read through it.
    fs::create_symlink(real, file);
    EXPECT_EQ(usage::read_plan(getenv, "previous"), "Claude Max");
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(usage::read_plan(getenv, "previous"), "previous");
    fs::remove(file);
    // A FIFO in the file's place; read_plan must return "previous" instead of waiting for a
    // writer.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(usage::read_plan(getenv, "previous"), "previous");
}

// ---- the view ----

TEST(UsageView, ChoosesTheNewerReading) {
    usage::Fields f;
    f.enabled = true;
    f.state = usage::State::Error;
    f.plan = "Claude Pro";
    // Both readings carry the same at of 100, which the equal-stamp case below relies on.
    const usage::Reading sign_in{usage::Limit{1, std::nullopt}, std::nullopt, 100};
    const usage::Reading status{usage::Limit{2, "2026-03-05T15:00:00Z"}, usage::Limit{3, std::nullopt}, 100};

    f.sign_in = sign_in;
    auto v = usage::view(f, today);
    // With only a sign-in reading, the poller's Error state shows through, and the reading's at
    // becomes checkedAt.
    EXPECT_EQ(v.state, usage::State::Error);
    EXPECT_EQ(v.source, usage::Source::SignIn);
    EXPECT_EQ(v.checkedAt, 100u);

    f.status_line = status;  // equal at: the status line, and "ok"
    v = usage::view(f, today);
    EXPECT_EQ(v.state, usage::State::Ok);
    EXPECT_EQ(v.source, usage::Source::StatusLine);
    EXPECT_EQ(v.week, status.week);

    // A sign-in reading one millisecond newer takes the source back.
    f.sign_in->at = 101;
    EXPECT_EQ(usage::view(f, today).source, usage::Source::SignIn);

    // Cost is shown only when cost_day equals the today passed to view; yesterday's 1.5 shows as
    // none.
    f.cost_day = zones::Date{2026, 3, 4};
    f.cost = 1.5;
    EXPECT_FALSE(usage::view(f, today).costToday);
    f.cost_day = today;
    EXPECT_EQ(usage::view(f, today).costToday, 1.5);

    // When off, every field is null except statusLine, which still reports the hook's install
    // state.
    f.enabled = false;
    f.status_line_state = hooks::InstallState::Installed;
    EXPECT_EQ(usage::to_json(usage::view(f, today)).dump(),
              R"({"state":"off","plan":null,"session":null,"week":null,"checkedAt":null,"source":null,)"
              R"("costToday":null,"statusLine":"installed"})");
}

TEST_F(UsageTest, CrossingMidnightEmitsOnce) {
    auto poller = make();
    {
        auto f = poller->lock();
        f->cost_day = today;
        f->cost = 2;
        // emit is called while the lock is held, with the locked fields.
        usage::emit(*poller, *f);
    }
    ASSERT_EQ(usage_events().size(), 1u);
    EXPECT_EQ(usage_events()[0]["costToday"], 2.0);
    clock->advance(12h);  // midnight
    // The first current_view after the date change emits the view without yesterday's cost; the
    // second sees nothing new and emits nothing.
    for (int i = 0; i < 2; ++i) (void)usage::current_view(*poller);
    ASSERT_EQ(usage_events().size(), 2u);
    EXPECT_TRUE(usage_events()[1]["costToday"].is_null());
}

// ---- status-line reports ----

TEST(UsageStatusLine, Windows) {
    struct Case {
        std::string value;
        std::optional<usage::Limit> limit;
    };
    // resets_at is Unix seconds rendered as UTC text with fractions dropped, so 0.9 gives the
    // epoch. 253402300799 is the last accepted second; half a second more, one more, a negative
    // value or a text value refuse the window. used_percentage clamps to 0..100, and a text
    // percentage, missing fields or a list give none.
    const std::vector<Case> cases{
        {R"({"used_percentage":5,"resets_at":253402300799})", usage::Limit{5, "9999-12-31T23:59:59Z"}},
        {R"({"used_percentage":5,"resets_at":0.9})", usage::Limit{5, "1970-01-01T00:00:00Z"}},
        {R"({"used_percentage":250})", usage::Limit{100, std::nullopt}},
        {R"({"used_percentage":-1,"resets_at":null})", usage::Limit{0, std::nullopt}},
        {R"({"used_percentage":5,"resets_at":-1})", std::nullopt},
        {R"({"used_percentage":5,"resets_at":253402300799.5})", std::nullopt},
        {R"({"used_percentage":5,"resets_at":253402300800})", std::nullopt},
        {R"({"used_percentage":5,"resets_at":"2026-03-05T15:00:00Z"})", std::nullopt},
        {R"({"used_percentage":"5"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(usage::read_status_window(Json::parse(c.value)), c.limit);
    }
}

TEST_F(UsageTest, StatusLineCarriesWindowsThatHaveNotReset) {
    usage::Readings cached;
    const std::string reset_now = "2026-03-05T12:00:00Z";
    const std::string reset_later = "2026-03-05T12:00:00.001Z";
    // The sign-in reading is one second old. Its session resets exactly at noon, and its week
    // resets one millisecond later.
    cached.signIn = usage::Reading{usage::Limit{7, reset_now}, usage::Limit{8, reset_later}, noon - 1000};
    auto poller = make(true, cached);

    // An empty seven_day object is unusable, so the week comes from the sign-in reading, whose
    // reset is still ahead.
    usage::report_status_line(app, Json::parse(R"({"five_hour":{"used_percentage":1},"seven_day":{}})"));
    auto f = fields(*poller);
    ASSERT_TRUE(f.status_line);
    EXPECT_EQ(f.status_line->session, (usage::Limit{1, std::nullopt}));
    EXPECT_EQ(f.status_line->week, cached.signIn->week);  // resets 1 ms from now: carried
    EXPECT_EQ(f.status_line->at, static_cast<std::uint64_t>(noon));

    // Now the status line is the base; its own five-hour window has no reset and is carried.
    usage::report_status_line(app, Json::parse(R"({"seven_day":{"used_percentage":9}})"));
    f = fields(*poller);
    EXPECT_EQ(f.status_line->session, (usage::Limit{1, std::nullopt}));
    EXPECT_EQ(f.status_line->week, (usage::Limit{9, std::nullopt}));

    // A sign-in reading newer than it, whose five-hour window resets exactly now: not carried.
    poller->lock()->sign_in = usage::Reading{usage::Limit{7, reset_now}, std::nullopt, noon + 1};
    usage::report_status_line(app, Json::parse(R"({"seven_day":{"used_percentage":9}})"));
    f = fields(*poller);
    // A reset at exactly now counts as passed, so the newer sign-in session is not carried, and
    // the status line's older session no longer wins.
    EXPECT_FALSE(f.status_line->session);

    // Nothing usable changes nothing.
    const auto before = fields(*poller).status_line;
    // The clock moves so that an accepted report would carry a new at; equality afterwards proves
    // none was taken.
    clock->advance(5000ms);
    for (const auto* body : {"null", "[]", R"({"five_hour":{"resets_at":1}})"})
        usage::report_status_line(app, Json::parse(body));
    usage::report_status_line(app, std::nullopt);
    EXPECT_EQ(fields(*poller).status_line, before);
}

// ---- the cache ----

class UsageCacheTest : public UsageTest {
protected:
    // Gives the fixture a cache path, so passes and reports write usage.json.
    UsageCacheTest() { cache = home.path() / "caches" / "usage.json"; }
    // Removes the file after checking, so the next call sees only writes made since.
    bool written() {
        const bool there = fs::exists(*cache);
        fs::remove(*cache);
        return there;
    }
    Json file() { return Json::parse(*util::read_file(*cache)); }
};

TEST_F(UsageCacheTest, StampOnlyChangesAreWrittenOncePerMinute) {
    auto poller = make();
    const auto post = [&] { usage::report_status_line(app, Json::parse(R"({"five_hour":{"used_percentage":3}})")); };
    post();
    EXPECT_TRUE(written());
    // A report with the same window only refreshes the stamp, so it is written once 60000 ms have
    // passed since the last write, and not at 59999.
    clock->advance(59'999ms);
    post();
    EXPECT_FALSE(written());
    clock->advance(1ms);
    post();
    EXPECT_TRUE(written());
    // A new window is written at once.
    clock->advance(1ms);
    // A changed percentage is written immediately, one millisecond after the last write.
    usage::report_status_line(app, Json::parse(R"({"five_hour":{"used_percentage":4}})"));
    EXPECT_TRUE(written());
}

TEST_F(UsageCacheTest, StatusLineOffDropsItsReadingAndRewritesTheFile) {
    usage::Readings cached;
    cached.signIn = usage::Reading{std::nullopt, usage::Limit{5, std::nullopt}, 10};
    cached.statusLine = usage::Reading{usage::Limit{1, std::nullopt}, std::nullopt, 20};
    auto poller = make(true, cached);
    // What the setup hook does when the status line is off at start-up.
    usage::set_status_line(app, false, hooks::InstallState::NotInstalled);
    ASSERT_TRUE(fs::exists(*cache));
    // The status-line reading is now null in the file, and the sign-in week's used is written as
    // 5.0.
    EXPECT_EQ(file().dump(),
              R"({"signIn":{"session":null,"week":{"used":5.0,"resetsAt":null},"at":10},"statusLine":null})");
    EXPECT_TRUE(written());
    // The second call changes nothing, so nothing is written.
    usage::set_status_line(app, false, hooks::InstallState::NotInstalled);
    EXPECT_FALSE(written());

    // The file reads back as it was written.
    usage::save_cache(*poller, *poller->lock(), noon);  // nothing changed: no write
    EXPECT_FALSE(written());
    // A round trip: to_json of the cached readings saved and loaded back compares equal.
    ASSERT_TRUE(util::save_atomic(*cache, usage::to_json(cached).dump()));
    EXPECT_EQ(usage::load_cache(cache), cached);
}

TEST_F(UsageCacheTest, UnreadableCacheIsIgnoredWithItsLine) {
    fs::create_directories(cache->parent_path());
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {R"({"signIn":{"session":null}})", "missing field `at`"},
        {R"({"signIn":{"at":1,"week":{"resetsAt":null}}})", "missing field `used`"},
        {R"({"statusLine":[]})", "expected struct Reading, found a sequence"},
    };
    // Each unreadable file gives no readings and exactly one diagnostic line, naming the path and
    // the reason inside parentheses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(util::save_atomic(*cache, c.text));
        DiagCapture diag;
        EXPECT_FALSE(usage::load_cache(cache));
        ASSERT_EQ(diag.lines().size(), 1u);
        EXPECT_TRUE(diag.lines()[0].starts_with("Ignoring " + cache->string() + ": it can't be parsed ("));
    }
    fs::remove(*cache);
    DiagCapture quiet;
    // A missing cache is not an error and prints nothing.
    EXPECT_FALSE(usage::load_cache(cache));
    EXPECT_TRUE(quiet.lines().empty());
}

// ---- spend and the thread ----

TEST_F(UsageTest, ScanStoresTodaysCostOnlyWhileOn) {
    const fs::path projects = home.path() / ".claude" / "projects";
    fs::create_directories(projects);
    {
        std::ofstream(projects / "a.jsonl")
            << R"({"type":"assistant","timestamp":"2026-03-05T10:00:00Z","requestId":"r","message":{"id":"m","model":"claude-sonnet-4-5","usage":{"output_tokens":1000}}})"
               "\n";
    }
    // Stamps the file's modification time at the fake clock's noon instead of the real time.
    fs::last_write_time(
        projects / "a.jsonl",
        std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point{std::chrono::milliseconds(noon)}));
    auto poller = make(false);
    usage::Spending spending;
    usage::scan(*poller, spending);
    // While off, the scan reads no files at all, so the tally stays empty.
    EXPECT_TRUE(spending.tally.files.empty());
    usage::set_enabled(*poller, true);
    usage::scan(*poller, spending);
    // One reply of 1000 output tokens is priced at 0.015, the value the next test doubles.
    EXPECT_EQ(usage::current_view(*poller).costToday, 0.015);
}

// The user moves the system to another zone while the program runs: today is the date there
// from the next pass on, counted afresh.
TEST_F(UsageTest, TodayFollowsTheSystemsZoneAtEachPass) {
    const fs::path projects = home.path() / ".claude" / "projects";
    fs::create_directories(projects);
    // 06:00 and 11:00 UTC on 5 March, each one reply of 0.015.
    {
        std::ofstream out(projects / "a.jsonl");
        for (const char* at : {"2026-03-05T06:00:00Z", "2026-03-05T11:00:00Z"})
            out << R"({"type":"assistant","timestamp":")" << at << R"(","requestId":")" << at
                << R"(","message":{"id":")" << at << R"(","model":"claude-sonnet-4-5","usage":{"output_tokens":1000}}})"
                << "\n";
    }
    fs::last_write_time(
        projects / "a.jsonl",
        std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point{std::chrono::milliseconds(noon)}));
    auto poller = make(true);
    usage::Spending spending;
    // Scans, then reads today's cost; -1 stands for no cost shown.
    const auto cost_after_scan = [&] {
        usage::scan(*poller, spending);
        return usage::current_view(*poller).costToday.value_or(-1);
    };
    // In UTC both replies, at 06:00 and at 11:00, fall on 5 March: 0.015 + 0.015 = 0.03.
    EXPECT_DOUBLE_EQ(cost_after_scan(), 0.03);
    struct Case {
        const char* zone;
        double cost;
    };
    const Case cases[] = {
        // 02:00 on the same 5 March: 06:00 UTC was the evening before there.
        {"Pacific/Honolulu", 0.015},
        // Midnight into 6 March: neither is today.
        {"Asia/Kamchatka", 0},
        // 02:00 on 6 March: 11:00 UTC was 01:00 there.
        {"Pacific/Kiritimati", 0.015},
        // 13:00 on 5 March: both.
        {"Europe/Paris", 0.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        {
            std::lock_guard lock(mutex);
            // Changed under the mutex, because the poller's zone callback reads it under the same
            // lock.
            zone = zones::find_zone(c.zone);
            ASSERT_NE(zone, nullptr);
        }
        EXPECT_DOUBLE_EQ(cost_after_scan(), c.cost);
    }
}

TEST_F(UsageTest, ThreadAsksAgainWhenTheCredentialsChange) {
    const fs::path file = home.path() / ".claude" / ".credentials.json";
    credentials("tok", std::to_string(noon + 3'600'000));
    auto s = services();
    // With a one-hour interval, only the credentials change can prompt the second request within
    // the 20 s wait. slice sets how often the thread wakes up to look.
    s.interval = 1h;
    s.slice = 20ms;
    auto poller = make(true, {}, s);
    std::thread thread([this, channel = wake] { usage::poll(app, channel); });
    const auto wait_requests = [&](std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (server.requests().size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return server.requests().size() >= n;
    };
    EXPECT_TRUE(wait_requests(1));
    credentials("tok2", std::to_string(noon + 3'600'000));
    // Pushes the modification time 5 s ahead, so the rewrite is seen even if it lands within the
    // same timestamp as the first write.
    fs::last_write_time(file, fs::last_write_time(file) + 5s);
    EXPECT_TRUE(wait_requests(2));
    EXPECT_EQ(server.requests().back().headers.find("Authorization")->second, "Bearer tok2");
    // Closing the wake channel ends the polling loop, so join returns.
    wake->close();
    thread.join();
}

}  // namespace
