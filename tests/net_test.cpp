/*
 * Runs the net layer against a local fake server that speaks TLS with a test certificate
 * authority, or plain HTTP. Each NetTest fixture gets a fresh server and a transport that trusts
 * that authority, registers a reply per path, then calls net::text (fixed limit, text check) or
 * net::get (explicit time-out, byte limit and redirect allowance). It compares the error text or
 * body, and the requests the server recorded. The free-standing tests check pure helpers: limit
 * wording, the redirect rule, curl error descriptions, status phrases and the environment
 * override. Error texts are compared word for word, so a wording change in net must be matched
 * here.
 */
#include "net.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/fake_https.hpp"
#include "util/url.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::chunked_reply;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeServer;
using testing_support::ok_reply;
using testing_support::redirect_reply;
using testing_support::silent_reply;
using testing_support::stalling_reply;
using testing_support::status_reply;

// A label over 63 bytes can't be put in a DNS query, so the lookup fails on this
// machine without asking any name server.
const std::string unresolvable_host = std::string(64, 'u') + ".invalid";

// Gives a status reply a Location of "/ok" so the 3xx case carries a target. Every expected text
// still names the first status, so none of these replies is taken anywhere else.
FakeReply with_location(FakeReply reply) {
    reply.headers.emplace_back("Location", "/ok");
    return reply;
}

net::Transport trusting_test_ca() { return net::Transport{testing_support::test_certificates().ca_file.string()}; }

// Each test builds its own TLS server, so replies registered with on() and the recorded requests
// never leak between tests; SetUp stops a test whose server failed to start.
class NetTest : public ::testing::Test {
protected:
    FakeServer https{FakeServer::Tls::On};
    net::Transport transport = trusting_test_ca();

    void SetUp() override { ASSERT_TRUE(https.running()); }

    // text() prefixes the server's base address; get() forwards its arguments in net::get's order:
    // time-out, byte limit, redirect allowance, address.
    util::Result<std::string> text(const std::string& path) { return net::text(https.base() + path, transport); }
    util::Result<std::string> get(std::chrono::milliseconds timeout, std::uint64_t limit, std::uint8_t redirects,
                                  const std::string& address) {
        return net::get(timeout, limit, redirects, address, transport);
    }
    // Maps a success to "<ok>", so comparing against an expected error text fails with a readable
    // value instead of reading error() from a success.
    static std::string error_of(const util::Result<std::string>& r) { return r ? "<ok>" : r.error().text; }
};

TEST_F(NetTest, AnswersTheBodyOfA200AndSendsOurUserAgent) {
    https.on("/ok", ok_reply(R"({"a":1})"));
    const auto body = text("/ok?x=1");
    ASSERT_TRUE(body.has_value()) << body.error().text;
    EXPECT_EQ(*body, R"({"a":1})");
    const auto requests = https.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/ok?x=1");
    const auto agent = requests[0].headers.find("User-Agent");
    ASSERT_NE(agent, requests[0].headers.end());
    EXPECT_EQ(agent->second, "Mirevane/0.1.0");
}

// 201, 204 and 299 show that any 2xx other than 200 is an error. 299 has no reason phrase, so it
// reads "<unknown status code>", and 301 is reported rather than followed.
TEST_F(NetTest, OnlyA200IsASuccess) {
    struct Case {
        int status;
        const char* text;
    };
    const Case cases[] = {
        {204, "it answered 204 No Content"},
        {299, "it answered 299 <unknown status code>"},
        {201, "it answered 201 Created"},
        {404, "it answered 404 Not Found"},
        {500, "it answered 500 Internal Server Error"},
        {301, "it answered 301 Moved Permanently"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        https.on("/status", with_location(status_reply(c.status, "ignored")));
        EXPECT_EQ(error_of(text("/status")), c.text);
    }
}

// Exactly net::text_limit bytes pass and one byte more fails. This holds whether the length is
// known up front or only adds up across 10000-byte chunks. The 1001-byte body against get() limits
// of 1000 and 1001 traces the same boundary for an explicit limit.
TEST_F(NetTest, TheSizeLimitIsExactAndCountsChunkedBodiesToo) {
    const std::string exact(net::text_limit, 'a');
    https.on("/exact", ok_reply(exact));
    https.on("/over", ok_reply(exact + "a"));
    https.on("/chunked-exact", chunked_reply(exact, 10000));
    https.on("/chunked-over", chunked_reply(exact + "a", 10000));

    const auto accepted = text("/exact");
    ASSERT_TRUE(accepted.has_value()) << accepted.error().text;
    EXPECT_EQ(accepted->size(), net::text_limit);
    EXPECT_EQ(error_of(text("/over")), "the reply is over 1 MB");
    const auto chunked = text("/chunked-exact");
    ASSERT_TRUE(chunked.has_value()) << chunked.error().text;
    EXPECT_EQ(chunked->size(), net::text_limit);
    EXPECT_EQ(error_of(text("/chunked-over")), "the reply is over 1 MB");

    https.on("/small", ok_reply(std::string(1001, 'b')));
    EXPECT_EQ(error_of(get(5s, 1000, 0, https.base() + "/small")), "the reply is over 1000 bytes");
    EXPECT_TRUE(get(5s, 1001, 0, https.base() + "/small").has_value());
}

// Whole mebibytes read in MB: 10485760 is 10 × 1048576. Anything else, including 1048577 and 0, is
// given in bytes.
TEST(NetTexts, LimitWording) {
    EXPECT_EQ(net::over_limit_text(10485760), "the reply is over 10 MB");
    EXPECT_EQ(net::over_limit_text(1048576), "the reply is over 1 MB");
    EXPECT_EQ(net::over_limit_text(1048577), "the reply is over 1048577 bytes");
    EXPECT_EQ(net::over_limit_text(1000), "the reply is over 1000 bytes");
    EXPECT_EQ(net::over_limit_text(0), "the reply is over 0 bytes");
}

// 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte, so the body is not UTF-8.
// text() refuses it, while get() answers the bytes unchanged.
TEST_F(NetTest, TextRefusesInvalidUtf8WhileGetAnswersTheBytes) {
    const std::string bytes = "{\"a\":\"\xc3\x28\"}";
    https.on("/bad", ok_reply(bytes));
    EXPECT_EQ(error_of(text("/bad")), "the reply isn't text");
    const auto raw = get(5s, 1000, 0, https.base() + "/bad");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(*raw, bytes);
    // A byte-order mark is text and is kept.
    https.on("/bom", ok_reply("\xef\xbb\xbfok"));
    const auto bom = text("/bom");
    ASSERT_TRUE(bom.has_value());
    EXPECT_EQ(*bom, "\xef\xbb\xbfok");
}

// The chain mixes target forms: /r1 gives an absolute address, /r2 a root-relative one, and /r3
// one relative to its own path. Starting at /r1 with an allowance of 3, the hops /r2, /r3 and /r4
// use it up, so /r4's 307 becomes the error and /final is never requested. Starting at /r2, the
// same three hops end at /final. An allowance of 0 reports the first redirect's status.
TEST_F(NetTest, FollowsUpToTheAllowanceOfHttpsRedirects) {
    https.on("/r1", redirect_reply(302, https.base() + "/r2"));
    https.on("/r2", redirect_reply(301, "/r3"));  // relative
    https.on("/r3", redirect_reply(308, "r4"));
    https.on("/r4", redirect_reply(307, "/final"));
    https.on("/final", ok_reply("done"));

    // Three redirects reach /r4, whose redirect is the fourth and ends the request.
    EXPECT_EQ(error_of(get(5s, 1000, 3, https.base() + "/r1")), "it answered 307 Temporary Redirect");
    auto paths = [&] {
        std::vector<std::string> out;
        for (const auto& r : https.requests()) out.push_back(r.path);
        return out;
    };
    EXPECT_EQ(paths(), (std::vector<std::string>{"/r1", "/r2", "/r3", "/r4"}));

    const auto three = get(5s, 1000, 3, https.base() + "/r2");
    ASSERT_TRUE(three.has_value()) << three.error().text;
    EXPECT_EQ(*three, "done");
    EXPECT_EQ(error_of(get(5s, 1000, 0, https.base() + "/r4")), "it answered 307 Temporary Redirect");
}

// Neither direction is followed, https to http or http to https. Each ends as the 302 itself, and
// the server on the far side receives nothing.
TEST_F(NetTest, NeverRedirectsToOrFromPlainHttp) {
    FakeServer http(FakeServer::Tls::Off);
    ASSERT_TRUE(http.running());
    http.on("/final", ok_reply("plain"));
    http.on("/up", redirect_reply(302, https.base() + "/final"));
    https.on("/final", ok_reply("secure"));
    https.on("/down", redirect_reply(302, http.base() + "/final"));

    EXPECT_EQ(error_of(get(5s, 1000, 3, https.base() + "/down")), "it answered 302 Found");
    EXPECT_TRUE(http.requests().empty());
    EXPECT_EQ(error_of(get(5s, 1000, 3, http.base() + "/up")), "it answered 302 Found");
    EXPECT_TRUE(https.requests().size() == 1);  // only /down
}

// A Location with another scheme, or no Location at all, ends with the redirect's own status
// rather than a separate error.
TEST_F(NetTest, AnUnreadableLocationEndsWithTheRedirectsStatus) {
    https.on("/odd", redirect_reply(303, "ftp://127.0.0.1/x"));
    https.on("/none", status_reply(302));
    EXPECT_EQ(error_of(get(5s, 1000, 3, https.base() + "/odd")), "it answered 303 See Other");
    EXPECT_EQ(error_of(get(5s, 1000, 3, https.base() + "/none")), "it answered 302 Found");
}

// The stalling reply sends part of a body and then stops; the silent one never answers. Both must
// end in the time-out error well within the test.
TEST_F(NetTest, ABodyThatStopsArrivingTimesOut) {
    https.on("/slow", stalling_reply("{\"partial\":"));
    https.on("/silent", silent_reply());
    EXPECT_EQ(error_of(get(300ms, 1000, 0, https.base() + "/slow")), "it timed out");
    EXPECT_EQ(error_of(get(300ms, 1000, 0, https.base() + "/silent")), "it timed out");
}

// Each hop takes 450 ms, under the 700 ms limit alone, but 900 ms together. The timeout is
// therefore one budget for the whole request, not one per hop.
TEST_F(NetTest, TheTimeOutCoversEveryHop) {
    // Each hop alone fits the time-out; together they don't.
    const auto hold = [](std::chrono::milliseconds pause, FakeReply reply) {
        return [pause, reply](const FakeRequest&) {
            std::this_thread::sleep_for(pause);
            return reply;
        };
    };
    https.on("/first", hold(450ms, redirect_reply(302, "/second")));
    https.on("/second", hold(450ms, ok_reply("late")));
    EXPECT_EQ(error_of(get(700ms, 1000, 3, https.base() + "/first")), "it timed out");
}

// The rogue server's certificate comes from a different authority, so the TLS handshake fails
// before any request is recorded.
TEST_F(NetTest, ConnectionFailuresReadCouldntConnect) {
    // An untrusted certificate.
    FakeServer rogue(FakeServer::Tls::On, &testing_support::test_certificates("rogue"));
    ASSERT_TRUE(rogue.running());
    rogue.on("/x", ok_reply("never"));
    EXPECT_EQ(error_of(get(5s, 1000, 0, rogue.base() + "/x")), "couldn't connect");
    EXPECT_EQ(error_of(net::text(rogue.base() + "/x")), "couldn't connect");  // the system's store alone
    EXPECT_TRUE(rogue.requests().empty());

    // Nothing listening.
    int closed_port = 0;
    {
        FakeServer gone(FakeServer::Tls::Off);
        closed_port = gone.port();
    }
    EXPECT_EQ(error_of(get(5s, 1000, 0, "http://127.0.0.1:" + std::to_string(closed_port) + "/")), "couldn't connect");

    // A name that can't resolve.
    EXPECT_EQ(error_of(get(5s, 1000, 0, "https://" + unresolvable_host + "/")), "couldn't connect");
}

// Other schemes, free text and the empty string all give the same error text.
TEST_F(NetTest, AnAddressThatIsNotHttpIsRefusedWithoutARequest) {
    for (const std::string address : {"ftp://127.0.0.1/x", "webcal://127.0.0.1/x", "not an address", ""}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(error_of(get(5s, 1000, 0, address)), "the address isn't a valid http or https address");
    }
}

// The secret appears in the userinfo, path, query or host of each address. Every failure from
// get() must leave out both the secret and the loopback address; failures from text() must leave
// out the secret. Addresses that succeed are not checked.
TEST_F(NetTest, NoErrorTextCarriesTheAddressOrItsCredentials) {
    const std::string secret = "tok3n-5ecret";
    https.on("/" + secret, redirect_reply(302, "http://127.0.0.1:1/" + secret));
    https.on("/slow", stalling_reply("x"));
    https.on("/big", ok_reply(std::string(2000, 'x')));
    https.on("/bad", ok_reply("\xff"));  // fails as text only
    const std::string authority = "user:" + secret + "@127.0.0.1:" + std::to_string(https.port());
    const std::vector<std::string> addresses = {
        "https://" + authority + "/" + secret + "?key=" + secret,
        "https://" + authority + "/slow?key=" + secret,
        "https://" + authority + "/big?key=" + secret,
        "https://" + authority + "/bad?key=" + secret,
        "https://" + authority + "/missing?key=" + secret,
        "https://" + secret + "." + unresolvable_host + "/?key=" + secret,
        "http://user:" + secret + "@127.0.0.1:1/?key=" + secret,
        "gopher://" + secret + "/",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        const auto bytes = get(400ms, 1000, 3, address);
        if (!bytes) {
            EXPECT_EQ(bytes.error().text.find(secret), std::string::npos) << bytes.error().text;
            EXPECT_EQ(bytes.error().text.find("127.0.0.1"), std::string::npos) << bytes.error().text;
        }
        if (address.find("/slow") != std::string::npos) continue;  // text() waits its full 10 s there
        const auto t = net::text(address, transport);
        if (!t) {
            EXPECT_EQ(t.error().text.find(secret), std::string::npos) << t.error().text;
        }
    }
}

// The list holds the addresses visited so far, the start included. With an allowance of 3, {a} and
// {a,b,a} may go on, but the fourth entry would make the next hop a fourth redirect. Any plain
// http address in the list or as the target refuses the redirect, and an allowance of 0 refuses
// every one.
TEST(NetRedirectRule, HttpsOnlyWithinTheAllowance) {
    const auto u = [](const char* text) { return *util::url::parse(text); };
    const auto a = u("https://a.example/"), b = u("https://b.example/"), plain = u("http://c.example/");
    EXPECT_TRUE(net::https_redirects(3, {a}, b));
    EXPECT_TRUE(net::https_redirects(3, {a, b, a}, b));
    EXPECT_FALSE(net::https_redirects(3, {a, b, a, b}, a));
    EXPECT_FALSE(net::https_redirects(3, {a}, plain));
    EXPECT_FALSE(net::https_redirects(3, {plain}, a));
    EXPECT_FALSE(net::https_redirects(3, {a, plain}, a));
    EXPECT_FALSE(net::https_redirects(0, {a}, b));
}

// Curl codes fall into three groups: time-out, a group that reads "couldn't connect" (resolving,
// connecting, TLS and proxy failures), and all others, which use curl's own text.
TEST(NetErrors, DescribeByKind) {
    EXPECT_EQ(net::describe_error(CURLE_OPERATION_TIMEDOUT), "it timed out");
    for (const CURLcode code : {CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_CONNECT,
                                CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION, CURLE_PROXY}) {
        EXPECT_EQ(net::describe_error(code), "couldn't connect") << code;
    }
    EXPECT_EQ(net::describe_error(CURLE_RECV_ERROR), curl_easy_strerror(CURLE_RECV_ERROR));
    // While the body is read: the same description, marked as the body's only when it is
    // neither a time-out nor a lost connection.
    EXPECT_EQ(net::describe_body_error(CURLE_OPERATION_TIMEDOUT), "it timed out");
    EXPECT_EQ(net::describe_body_error(CURLE_SSL_CONNECT_ERROR), "couldn't connect");
    // Only the third group gains the body prefix while the body is read.
    EXPECT_EQ(net::describe_body_error(CURLE_PARTIAL_FILE),
              std::string("error reading the reply body: ") + curl_easy_strerror(CURLE_PARTIAL_FILE));
}

// 413 and 422 use their current phrases. 418 and the out-of-range 600 have no phrase and read
// "<unknown status code>".
TEST(NetErrors, StatusReasonPhrases) {
    const std::pair<long, const char*> cases[] = {
        {203, "it answered 203 Non-Authoritative Information"},
        {301, "it answered 301 Moved Permanently"},
        {404, "it answered 404 Not Found"},
        {413, "it answered 413 Content Too Large"},
        // Registered, but with no standard phrase.
        {418, "it answered 418 <unknown status code>"},
        {422, "it answered 422 Unprocessable Content"},
        {425, "it answered 425 Too Early"},
        {600, "it answered 600 <unknown status code>"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(net::status_text(status), text);
}

TEST(NetOverride, AcceptsHttpsOrLoopbackHttpOnly) {
    struct Case {
        const char* text;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {"https://api.example.com", "https://api.example.com"},
        {"https://api.example.com/", "https://api.example.com"},
        {"https://api.example.com/base/", "https://api.example.com/base"},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        {"http://localhost:9/", "http://localhost:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"http://api.example.com", std::nullopt},
        {"http://127.0.0.2", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"https://user:pw@api.example.com", std::nullopt},
        {"https://api.example.com/?q=1", std::nullopt},
        {"", std::nullopt},
        {"api.example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(net::service_override(c.text), c.answer);
    }
}

// A refused address never lets the real service be called: the feed's fetch fails instead.
TEST(NetOverride, RefusedVariableLeavesTheServiceOff) {
    // An unset or empty variable succeeds with no address, meaning the service stays off without a
    // message. An accepted one answers the trimmed address. A refused one is an error naming the
    // variable, and refused_fetch gives a fetch that fails every address it is handed.
    const auto unset = net::service_from_environment(std::nullopt, "MIREVANE_RATES_URL");
    ASSERT_TRUE(unset);
    EXPECT_FALSE(*unset);
    const auto empty = net::service_from_environment(std::string(), "MIREVANE_RATES_URL");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    const auto good = net::service_from_environment(std::string("http://[::1]:9/"), "MIREVANE_RATES_URL");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "http://[::1]:9");
    const auto refused = net::service_from_environment(std::string("http://api.example.com"), "MIREVANE_RATES_URL");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "Ignoring MIREVANE_RATES_URL: only an https address, or http on this PC, can stand in; the service "
              "stays off.");
    const auto fetch = net::refused_fetch("MIREVANE_RATES_URL");
    const auto answer = fetch("https://api.example.com/v2/rates");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "MIREVANE_RATES_URL can't stand in for it");
}

}  // namespace
