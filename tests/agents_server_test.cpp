/*
 * Tests the loopback server that takes Claude Code's hook and status posts. A fixture builds a
 * shell::App with an agents::Hub, starts the server on a port the system picks, and speaks raw
 * HTTP through Client, comparing the answer bytes exactly. An event sink collects the "agents"
 * events the hub emits. Because the server answers before it acts and serves one connection at a
 * time, tests send a trailing "{}" hook, whose answer shows the earlier actions are done. Other
 * tests drive agents::exchange through PieceConn, and QuietRelease with fixed instants, with no
 * socket.
 */
#include "agents.hpp"

#include <sys/socket.h>
#include <sys/wait.h>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "agents/quiet_release.hpp"
#include "agents/request.hpp"
#include "platform/socket.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Value = util::json::Value;
using Clock = std::chrono::steady_clock;

// Thirty-two characters, given to the hub as its token; the "short token" case drops the first one
// and the "wrong token" case keeps the length with other letters.
constexpr const char* token = "0123456789abcdef0123456789abcdef";
// The accepted answer carries no Content-Length, unlike error_answer, so both are compared as
// whole strings.
const std::string no_content = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

// Builds the exact bytes of a refusal: status line, reason, an empty body and Connection: close,
// as the server and agents::answer_text write them.
std::string error_answer(int code, const std::string& reason) {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// A plain client: sends what it is given, then reads until the server closes.
class Client {
public:
    // Connects within 2 s and throws on failure, which ends the current test with that text; the
    // 10 s send timeout keeps a send to a server that stopped reading from blocking forever.
    explicit Client(std::uint16_t port) {
        auto socket = platform::connect_loopback(port, 2s);
        if (!socket) throw std::runtime_error("connect failed: " + socket.error().text);
        socket_ = std::move(*socket);
        (void)socket_.set_send_timeout(10s);
    }
    // Returns false once a send fails, which is how the sender threads notice that the server has
    // closed the connection.
    bool send(std::string_view bytes) { return socket_.send_all(bytes).has_value(); }
    // Ends the sending side; the answer can still be read.
    void finish() { ::shutdown(static_cast<int>(socket_.handle()), SHUT_WR); }
    // Everything until the end of the stream, a reset, or the deadline (then the test fails).
    std::string read_all(std::chrono::milliseconds deadline = 10s) {
        std::string received;
        const auto until = Clock::now() + deadline;
        char buffer[4096];
        for (;;) {
            // The time left is worked out again on each pass and rounded up, so a remainder under
            // a millisecond still counts as time left rather than as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left <= 0ms) {
                ADD_FAILURE() << "the server didn't close the connection in time";
                return received;
            }
            (void)socket_.set_receive_timeout(left);
            auto n = socket_.receive(buffer);
            // A failed receive (timeout or reset) and an orderly close both end the read with
            // whatever has arrived so far.
            if (!n || *n == 0) return received;
            received.append(buffer, *n);
        }
    }

private:
    platform::Socket socket_;
};

std::string request(const std::string& path, const std::string& body, const std::string& extra = {},
                    std::uint16_t port = 0, const std::string& method = "POST") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Mirevane-Token: " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

class HookServerTest : public ::testing::Test {
protected:
    // The sink keeps only "agents" events, storing each payload under the mutex and waking
    // wait_for_events. Port 0 is asked for, so start reads the real port back from the server.
    HookServerTest() {
        app.add_event_sink([this](const std::string& name, const Value& payload) {
            if (name != "agents") return;
            std::lock_guard lock(mutex);
            events.push_back(payload);
            changed.notify_all();
        });
        agents::HubFields fields;
        fields.port = 0;
        fields.token = token;
        fields.enabled = true;
        hub = std::make_shared<agents::Hub>(app, std::move(fields));
        app.manage(hub);
    }
    ~HookServerTest() override { stop(); }

    void SetUp() override { start(); }

    // Runs under the hub lock; the control handle is kept because stop resets the server and still
    // needs something to wait on for its thread to end.
    void start() {
        auto locked = hub->lock();
        agents::start_server(locked);
        ASSERT_TRUE(locked->server);
        port = locked->server->port();
        control = locked->server->control();
    }
    // Does nothing without a control handle, so tests that stop the server themselves and the
    // destructor can both call it. Resetting the server under the lock asks it to end; the wait
    // then allows it 10 s.
    void stop() {
        if (!control) return;
        hub->lock()->server.reset();
        EXPECT_TRUE(control->wait_ended(10s));
        control.reset();
    }

    // Each exchange uses a new connection and reads until the server closes it, so a request that
    // is never completed waits for the server's deadline.
    std::string exchange(const std::string& bytes) {
        Client client(port);
        client.send(bytes);
        return client.read_all();
    }
    std::string post(const std::string& path, const std::string& body, const std::string& extra = {}) {
        return exchange(request(path, body, extra, port));
    }
    // Reads the session table under the hub lock.
    std::size_t session_count() { return hub->lock()->sessions.size(); }
    // Waits up to 10 s until at least count events have arrived; false means they didn't.
    bool wait_for_events(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
    }

    shell::App app;
    std::shared_ptr<agents::Hub> hub;
    std::shared_ptr<agents::ServerControl> control;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Value> events;
};

TEST_F(HookServerTest, EdgeCasesAnswerExactly) {
    const std::string hook = R"({"session_id":"s"})";
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto head = [&](const std::string& first, const std::string& headers) { return first + "\r\n" + headers + "\r\n"; };
    const std::string auth = "X-Mirevane-Token: " + std::string(token) + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    const std::string host_line = "Host: " + host + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"valid", request("/hook", hook, {}, port), no_content},
        {"get", request("/hook", hook, {}, port, "GET"), error_answer(404, "Not Found")},
        {"trailing slash", request("/hook/", hook, {}, port), error_answer(404, "Not Found")},
        {"query", request("/hook?x=1", hook, {}, port), error_answer(404, "Not Found")},
        {"letter case", request("/Hook", hook, {}, port), error_answer(404, "Not Found")},
        {"no host", head("POST /hook HTTP/1.1", auth + json + "Content-Length: 2\r\n") + "{}",
         error_answer(403, "Forbidden")},
        {"other host name",
         head("POST /hook HTTP/1.1",
              "Host: localhost:" + std::to_string(port) + "\r\n" + auth + json + "Content-Length: 2\r\n") +
             "{}",
         error_answer(403, "Forbidden")},
        {"token header in capitals",
         head("POST /hook HTTP/1.1",
              host_line + "X-MIREVANE-TOKEN: " + token + "\r\n" + json + "Content-Length: 2\r\n") +
             "{}",
         no_content},
        {"short token",
         head("POST /hook HTTP/1.1", host_line + "X-Mirevane-Token: " + std::string(token).substr(1) + "\r\n" + json +
                                         "Content-Length: 2\r\n") +
             "{}",
         error_answer(401, "Unauthorized")},
        {"wrong token",
         head("POST /hook HTTP/1.1",
              host_line + "X-Mirevane-Token: " + std::string(32, 'x') + "\r\n" + json + "Content-Length: 2\r\n") +
             "{}",
         error_answer(401, "Unauthorized")},
        {"no token", head("POST /hook HTTP/1.1", host_line + json + "Content-Length: 2\r\n") + "{}",
         error_answer(401, "Unauthorized")},
        {"charset",
         head("POST /hook HTTP/1.1",
              host_line + auth + "Content-Type: application/json; charset=utf-8\r\n" + "Content-Length: 2\r\n") +
             "{}",
         no_content},
        {"type case",
         head("POST /hook HTTP/1.1", host_line + auth + "Content-Type: Application/JSON\r\nContent-Length: 2\r\n") +
             "{}",
         error_answer(415, "Unsupported Media Type")},
        {"text json",
         head("POST /hook HTTP/1.1", host_line + auth + "Content-Type: text/json\r\nContent-Length: 2\r\n") + "{}",
         error_answer(415, "Unsupported Media Type")},
        {"no type", head("POST /hook HTTP/1.1", host_line + auth + "Content-Length: 2\r\n") + "{}",
         error_answer(415, "Unsupported Media Type")},
        {"plus length",
         head("POST /hook HTTP/1.1", host_line + auth + json + "Content-Length: +12\r\n") + R"({"a":"1234"})",
         no_content},
        {"length with letters",
         head("POST /hook HTTP/1.1", host_line + auth + json + "Content-Length: 12abc\r\n") + "{}",
         error_answer(411, "Length Required")},
        {"no length", head("POST /hook HTTP/1.1", host_line + auth + json) + "{}",
         error_answer(411, "Length Required")},
        {"two lengths",
         head("POST /hook HTTP/1.1", host_line + auth + json + "Content-Length: 2\r\nContent-Length: 2\r\n") + "{}",
         error_answer(400, "Bad Request")},
        {"chunked",
         head("POST /hook HTTP/1.1", host_line + auth + json + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n") +
             "{}",
         error_answer(411, "Length Required")},
        {"status over a mebibyte",
         head("POST /status HTTP/1.1", host_line + auth + json + "Content-Length: 1048577\r\n"),
         error_answer(413, "Content Too Large")},
        {"hook over its limit", head("POST /hook HTTP/1.1", host_line + auth + json + "Content-Length: 33554433\r\n"),
         error_answer(413, "Content Too Large")},
        {"continue", request("/hook", hook, "Expect: 100-Continue\r\n", port),
         "HTTP/1.1 100 Continue\r\n\r\n" + no_content},
        {"continue refused",
         head("POST /hook HTTP/1.1", host_line + json + "Expect: 100-continue\r\nContent-Length: 2\r\n"),
         error_answer(401, "Unauthorized")},
        {"status array", request("/status", "[1]", {}, port), error_answer(400, "Bad Request")},
        {"status object", request("/status", " {\"rate_limits\":1,\"x\":[2]} \n", {}, port), no_content},
        {"hook array", request("/hook", "[1]", {}, port), no_content},
        {"not json", request("/hook", "{nope}", {}, port), error_answer(400, "Bad Request")},
        {"trailing data", request("/hook", "{} {}", {}, port), error_answer(400, "Bad Request")},
        {"deep nesting", request("/hook", std::string(200, '[') + std::string(200, ']'), {}, port), no_content},
        {"bad utf-8 in a header",
         head("POST /hook HTTP/1.1", host_line + auth + json + "X-Other: \xC3\x28\r\nContent-Length: 2\r\n") + "{}",
         error_answer(400, "Bad Request")},
        {"header without colon", head("POST /hook HTTP/1.1", host_line + "Broken\r\n"),
         error_answer(400, "Bad Request")},
        {"request line without path", "POST\r\n\r\n", error_answer(400, "Bad Request")},
        {"bare line feeds",
         "POST /hook HTTP/1.1\nHost: " + host + "\nX-Mirevane-Token: " + token +
             "\nContent-Type: application/json\nContent-Length: 2\n\n{}",
         no_content},
        {"closed at once", "", error_answer(400, "Bad Request")},
    };
    // A fresh connection per case. For "closed at once" nothing is sent, so the write side is shut
    // down to give the server an end of stream, which it answers with 400.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port);
        client.send(c.bytes);
        if (c.bytes.empty()) client.finish();
        EXPECT_EQ(client.read_all(), c.answer);
    }
}

TEST_F(HookServerTest, HeaderBudgetIsExactlySixtyFourKibibytes) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string start = "POST /hook HTTP/1.1\r\nHost: " + host + "\r\nX-Mirevane-Token: " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n";
    const std::string filler_head = "X-Fill: ";
    // The filler fills the budget exactly: the start lines, then the 8 bytes of "X-Fill: ", the
    // filler, the CRLF ending its line and the CRLF ending the head. One more filler byte makes
    // the head one byte too large and turns the answer into 431.
    const std::size_t filler = agents::header_budget - start.size() - filler_head.size() - 2 - 2;
    const std::string exact = start + filler_head + std::string(filler, 'a') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), agents::header_budget);
    EXPECT_EQ(exchange(exact + "{}"), no_content);
    const std::string over = start + filler_head + std::string(filler + 1, 'a') + "\r\n\r\n";
    EXPECT_EQ(exchange(over + "{}"), error_answer(431, "Request Header Fields Too Large"));
}

// The head never ends, so the server must answer 431 once the budget is used up, while the client
// may still be sending.
TEST_F(HookServerTest, EndlessHeaderLineAnswers431WhileStillSending) {
    Client client(port);
    client.send("POST /hook HTTP/1.1\r\nX-Endless: ");
    // Far more than the budget, with no line feed; the answer comes without the rest being read.
    std::thread sender([&] {
        const std::string chunk(65536, 'z');
        // At most 64 chunks of 64 KiB; the loop stops early once the server has closed the
        // connection and a send fails.
        for (int i = 0; i < 64 && client.send(chunk); ++i) {}
    });
    const std::string answer = client.read_all();
    sender.join();
    // Only the start is compared, since the server answers while the client may still be sending.
    EXPECT_TRUE(answer.starts_with(error_answer(431, "Request Header Fields Too Large"))) << answer;
}

TEST_F(HookServerTest, BodiesUpToTheLimitAreRead) {
    // 32 MiB over loopback under the sanitizers on a loaded machine may take longer than a request
    // is given; what is tested here is the size, so the time is made wide.
    stop();
    // The deadline is only read when the server starts, so the server is stopped, widened and
    // started again.
    hub->lock()->request_deadline = 120s;
    start();
    // Spaces between the braces make a valid object of exactly status_body_limit bytes.
    std::string status(agents::status_body_limit, ' ');
    status.front() = '{';
    status.back() = '}';
    EXPECT_EQ(post("/status", status), no_content);

    std::string big = R"({"session_id":"big","pad":")";
    // The pad leaves room for the 2 closing characters, so the whole body is exactly
    // hook_body_limit bytes, which the assertion checks.
    big += std::string(agents::hook_body_limit - big.size() - 2, 'x');
    big += "\"}";
    ASSERT_EQ(big.size(), agents::hook_body_limit);
    Client client(port);
    client.send(request("/hook", big, {}, port));
    EXPECT_EQ(client.read_all(120s), no_content);
    EXPECT_EQ(post("/hook", "{}"), no_content);  // served once the action above is done
    // The "{}" hook adds no session, so the one session is "big".
    EXPECT_EQ(session_count(), 1u);
}

// Freed memory goes back once the server has gone quiet after a large body: a run of them keeps
// reusing the pages, small bodies never ask for it, and a server that ends gives back what is due.
TEST_F(HookServerTest, FreedMemoryGoesBackOnceQuietAfterLargeBodies) {
    std::atomic<int> released{0};
    // Each restart installs a counting release and a quiet time, which the server takes on start.
    const auto restart = [&](std::chrono::milliseconds quiet) {
        stop();
        {
            auto locked = hub->lock();
            locked->request_deadline = 120s;  // large bodies under the sanitizers on a loaded machine
            locked->quiet_before_release = quiet;
            locked->release_memory = [&] { ++released; };
        }
        start();
    };
    // Wrapped around a pad of large_request bytes, the body is longer than large_request and
    // counts as large; the small body does not.
    const std::string large = R"({"session_id":"s","pad":")" + std::string(agents::large_request, 'x') + "\"}";
    const std::string small = R"({"session_id":"s"})";

    // An hour of quiet never falls due during the test, so nothing is released while it runs;
    // stopping the server still runs the one pending release, giving 1.
    restart(1h);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(post("/hook", large), no_content);
    // Served only once the last large body was dealt with.
    ASSERT_EQ(post("/hook", small), no_content);
    EXPECT_EQ(released, 0);
    stop();
    EXPECT_EQ(released, 1);

    // Quiet at once: the release runs before the next connection is taken, and only once.
    restart(0ms);
    released = 0;
    ASSERT_EQ(post("/hook", small), no_content);
    ASSERT_EQ(post("/hook", large), no_content);
    ASSERT_EQ(post("/hook", small), no_content);
    EXPECT_EQ(released, 1);
    ASSERT_EQ(post("/hook", small), no_content);
    stop();
    EXPECT_EQ(released, 1);
}

// Sizes above large_request count as large, so large_request + 1 is large and large_request itself
// is small. Trace with a 1000 ms quiet: large at t0 is due at 1000 ms, so at 400 ms 600 ms remain;
// the large one at 900 ms moves it to 1900 ms; the small one at 1500 ms leaves it there, 400 ms
// away. Past the due time the wait is 0, and taking it once clears it.
TEST(HookServerQuietRelease, DueOnceQuietAfterTheLastLargeRequest) {
    const agents::QuietRelease::Instant t0{};
    constexpr std::size_t large = agents::large_request + 1;
    constexpr std::size_t small = agents::large_request;
    agents::QuietRelease release(1000ms);
    release.served(small, t0);
    EXPECT_FALSE(release.wait(t0));  // nothing pending: the accept waits as long as it takes
    release.served(large, t0);
    EXPECT_EQ(release.wait(t0 + 400ms), 600ms);
    release.served(large, t0 + 900ms);  // a large one pushes it back
    EXPECT_FALSE(release.take_due(t0 + 1000ms));
    release.served(small, t0 + 1500ms);  // a small one doesn't
    EXPECT_EQ(release.wait(t0 + 1500ms), 400ms);
    EXPECT_FALSE(release.take_due(t0 + 1899ms));
    EXPECT_EQ(release.wait(t0 + 2500ms), 0ms);
    EXPECT_TRUE(release.take_due(t0 + 1900ms));
    EXPECT_FALSE(release.pending());
    EXPECT_FALSE(release.take_due(t0 + 5000ms));
}

// The request dribbles one byte every 300 ms, far slower than the request deadline allows, so the
// server answers 400 after at least 1.9 s; the next client must still be served.
TEST_F(HookServerTest, SlowClientIsCutOffAtTheDeadlineAndTheNextServed) {
    const auto began = Clock::now();
    Client slow(port);
    std::atomic<bool> done{false};
    std::thread dribble([&] {
        const std::string bytes = request("/hook", "{}", {}, port);
        for (const char c : bytes) {
            // done stops the thread once the answer has arrived, and a failed send stops it once
            // the server has closed.
            if (done || !slow.send(std::string_view(&c, 1))) return;
            std::this_thread::sleep_for(300ms);
        }
    });
    const std::string answer = slow.read_all();
    const auto took = Clock::now() - began;
    done = true;
    dribble.join();
    EXPECT_EQ(answer, error_answer(400, "Bad Request"));
    EXPECT_GE(took, 1900ms);
    EXPECT_EQ(post("/hook", R"({"session_id":"next"})"), no_content);
}

// The silent connection is taken first, so the post waits behind it until its deadline; the check
// only bounds that wait loosely.
TEST_F(HookServerTest, SilentClientHoldsTheServerOnlyUntilItsDeadline) {
    Client silent(port);
    const auto began = Clock::now();
    const std::string next = post("/hook", R"({"session_id":"after"})");
    const auto took = Clock::now() - began;
    EXPECT_EQ(next, no_content);
    EXPECT_LT(took, 6s);  // the silent one costs about 2.2 s, never the whole test
    EXPECT_EQ(silent.read_all(), error_answer(400, "Bad Request"));
}

TEST_F(HookServerTest, ShortBodyAnswers400AtTheDeadline) {
    const auto began = Clock::now();
    Client client(port);
    // One byte short of Content-Length, so the server waits for the missing byte until the
    // deadline and then answers 400.
    client.send(request("/hook", "{}", {}, port).substr(0, request("/hook", "{}", {}, port).size() - 1));
    EXPECT_EQ(client.read_all(), error_answer(400, "Bad Request"));
    EXPECT_GE(Clock::now() - began, 1900ms);
}

TEST_F(HookServerTest, HookEventsReachTheTableAndEmitOnlyWhileOn) {
    EXPECT_EQ(post("/hook", R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","prompt":"Hi"})"), no_content);
    ASSERT_TRUE(wait_for_events(1));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events[0]["sessions"][0]["id"], "s1");
        EXPECT_EQ(events[0]["sessions"][0]["doing"], "Hi");
    }
    // A JSON array is accepted as a hook body but adds no session.
    EXPECT_EQ(post("/hook", "[1]"), no_content);

    // With the hub turned off, the post is still answered 204 but its session is not recorded; the
    // "{}" that follows waits until that is done.
    hub->lock()->enabled = false;
    EXPECT_EQ(post("/hook", R"({"session_id":"s2"})"), no_content);
    // The server acts after answering; a later request is served only after that action.
    EXPECT_EQ(post("/hook", "{}"), no_content);
    auto locked = hub->lock();
    EXPECT_EQ(locked->sessions.size(), 1u);
    EXPECT_TRUE(locked->sessions.contains("s1"));
}

TEST_F(HookServerTest, StatusReportsReachTheUsageSideOnlyWithTheStatusLineOn) {
    std::vector<std::optional<Value>> reports;
    // Records each report the server hands on, nullopt when a status had no rate limits.
    hub->lock()->report_status_line = [&](shell::App&, const std::optional<Value>& limits) {
        reports.push_back(limits);
    };
    // With statusLine off, this status is answered but never reported.
    EXPECT_EQ(post("/status", R"({"rate_limits":{"a":1}})"), no_content);
    // The server answers before it acts; the next request is read only once that is done.
    EXPECT_EQ(post("/hook", "{}"), no_content);
    hub->lock()->statusLine = true;
    // rate_limits appears twice and the last one is kept, so the first report is {"five_hour":2};
    // the next status has no rate_limits and reports nullopt.
    EXPECT_EQ(post("/status", R"({"rate_limits":1,"model":{"id":"x"},"rate_limits":{"five_hour":2}})"), no_content);
    EXPECT_EQ(post("/status", R"({"model":{}})"), no_content);
    EXPECT_EQ(post("/hook", "{}"), no_content);  // the actions above are done once this is served
    auto locked = hub->lock();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], Value({{"five_hour", 2}}));
    EXPECT_EQ(reports[1], std::nullopt);
}

// Text others write is taken whenever the grammar allows it: a Node program's writer leaves a lone
// surrogate where it cuts an emoji, and what the program doesn't read may be of any size or depth.
TEST_F(HookServerTest, BodiesTheGrammarAllowsReachTheTableAndTheUsageSide) {
    std::vector<std::optional<Value>> reports;
    {
        auto locked = hub->lock();
        locked->statusLine = true;
        locked->report_status_line = [&](shell::App&, const std::optional<Value>& limits) {
            reports.push_back(limits);
        };
    }
    // About 1.1 million array elements, and 100 000 levels of nesting, in members the server does
    // not read, all still accepted.
    std::string values = R"({"session_id":"many","pad":[)";
    for (std::size_t i = 0; i < 1'100'000; ++i) values += i ? ",0" : "0";
    values += "]}";
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::vector<std::string> hooks{
        values,
        R"({"session_id":"cut","hook_event_name":"UserPromptSubmit","prompt":"Hi \ud83d"})",
        R"({"session_id":"first","session_id":"repeated"})",
        R"({"session_id":"deep","tool_input":{"x":)" + deep + R"(},"pad":)" + deep + "}",
        R"({"session_id":"huge","pad":1e400,"tool_input":{"n":-1e400}})",
    };
    for (const auto& body : hooks) EXPECT_EQ(post("/hook", body), no_content);
    EXPECT_EQ(post("/status", R"({"model":{"display_name":"\udc00","d":)" + deep +
                                  R"(},"rate_limits":{"five_hour":{"used_percentage":1e400},"x":"\ud800"}})"),
              no_content);
    EXPECT_EQ(post("/hook", "{}"), no_content);  // the actions above are done once this is served
    auto locked = hub->lock();
    // Duplicate keys keep the last value, so "repeated" is present and "first" is not.
    for (const char* id : {"many", "cut", "repeated", "deep", "huge"}) EXPECT_TRUE(locked->sessions.contains(id)) << id;
    EXPECT_FALSE(locked->sessions.contains("first"));
    // The prompt cut in the middle of an emoji keeps the three bytes the test expects in place of
    // the lone high surrogate.
    EXPECT_EQ(locked->sessions.at("cut").prompt_line, "Hi \xEF\xBF\xBD");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0]);
    // 1e400 overflows a double and is kept as HUGE_VAL rather than refused.
    EXPECT_EQ((*reports[0])["five_hour"]["used_percentage"].get<double>(), HUGE_VAL);
}

TEST_F(HookServerTest, EmptyTokenRefusesEverything) {
    stop();
    // With an empty token the server refuses every request, including one whose token header is
    // present but empty.
    hub->lock()->token = std::string();
    start();
    EXPECT_EQ(post("/hook", "{}"), error_answer(401, "Unauthorized"));
    const std::string empty_header =
        "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nX-Mirevane-Token: \r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    EXPECT_EQ(exchange(empty_header), error_answer(401, "Unauthorized"));
}

TEST_F(HookServerTest, RealCurlPostsAsTheHookCommandDoes) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl isn't installed";
    // Runs the same curl command the installed hook would run and returns its status code as text.
    auto post_with_curl = [&](const std::string& body) {
        return testing_support::run_hook_command(std::string(token), port, body);
    };
    EXPECT_EQ(post_with_curl(R"({"session_id":"curl","hook_event_name":"UserPromptSubmit","cwd":"/w/proj"})"), "204");
    ASSERT_TRUE(wait_for_events(1));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events.back()["sessions"][0]["project"], "proj");
    }
    // Large enough that curl asks for 100-continue first.
    std::string big = R"({"session_id":"curl2","pad":")" + std::string(2 << 20, 'p') + "\"}";
    // A body of 2 MiB plus its wrapper; the answer is still 204, and together with the first post
    // it makes two sessions.
    EXPECT_EQ(post_with_curl(big), "204");
    EXPECT_EQ(post("/hook", "{}"), no_content);
    EXPECT_EQ(session_count(), 2u);
}

// The directory iterator's own descriptor is open during each count, so counts of /proc/self/fd
// stay comparable with each other.
int count_entries(const char* folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST_F(HookServerTest, FiftyStartStopCyclesLeakNothing) {
    stop();
    // A stopped server's thread ends on its own, unwaited: count once the last one has gone.
    const auto settled_threads = [] {
        // Waits up to 10 s for every thread except the calling one to be gone, since a stopped
        // server's thread is not waited for.
        const auto until = Clock::now() + 10s;
        int count = count_entries("/proc/self/task");
        while (count > 1 && Clock::now() < until) {
            std::this_thread::sleep_for(10ms);
            count = count_entries("/proc/self/task");
        }
        return count;
    };
    // Threads and descriptors are counted before the cycles and must be the same after fifty
    // starts and stops, one post in every ten.
    const int threads = settled_threads();
    const int fds = count_entries("/proc/self/fd");
    for (int i = 0; i < 50; ++i) {
        start();
        if (i % 10 == 0) {
            EXPECT_EQ(post("/hook", "{}"), no_content);
        }
        stop();
    }
    EXPECT_EQ(settled_threads(), threads);
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
}

TEST_F(HookServerTest, RestartRightAfterStopBindsTheSamePortAgain) {
    const std::uint16_t first = port;
    hub->lock()->port = first;
    // The old server is dropped without waiting for its thread; the new one, asked for the same
    // port, must still bind it and serve.
    hub->lock()->server.reset();  // not waited for
    control.reset();
    start();
    EXPECT_EQ(port, first);
    EXPECT_EQ(post("/hook", "{}"), no_content);
}

TEST_F(HookServerTest, PortHeldElsewhereGivesTheListenLine) {
    auto other = platform::listen_loopback(0, 1);
    ASSERT_TRUE(other);
    const std::uint16_t held = other->local_port().value();
    stop();
    testing_support::DiagCapture diag;
    {
        auto locked = hub->lock();
        locked->port = held;
        const auto began = Clock::now();
        agents::start_server(locked);
        // The held port makes every bind fail; after its attempts start_server gives up, leaves no
        // server and writes the single line checked below.
        EXPECT_GE(Clock::now() - began, 190ms);  // four waits between five attempts
        EXPECT_FALSE(locked->server);
    }
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"Couldn't listen on 127.0.0.1:" + std::to_string(held) +
                                                     " for Claude Code (Address already in use); sessions and the "
                                                     "status line's usage won't show.\n"});
}

// The reader on its own, fed bytes in pieces of every size.
class PieceConn final : public agents::Conn {
public:
    // Hands out at most piece bytes per read, and 0 once the input is used up, which the reader
    // sees as the end of the stream.
    PieceConn(std::string input, std::size_t piece) : input_(std::move(input)), piece_(piece) {}
    util::Result<std::size_t> read(std::span<char> buffer) override {
        const std::size_t n = std::min({buffer.size(), piece_, input_.size() - at_});
        std::copy_n(input_.data() + at_, n, buffer.data());
        at_ += n;
        return n;
    }
    // Collects every byte the reader writes, so answers such as 100 Continue followed by 204 can
    // be compared whole.
    void write(std::string_view bytes) override { written += bytes; }
    void set_deadline_in(std::chrono::milliseconds) override {}
    void shutdown() override {}
    std::string written;

private:
    std::string input_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

TEST(HookRequestReader, SameAnswerWhateverThePieceSize) {
    // The same port is given to the Host header and to exchange; they must match for the request
    // to be taken.
    const std::string bytes = request("/hook", R"({"session_id":"x"})", "Expect: 100-continue\r\n", 47824);
    // Pieces of 1, 2 and 7 bytes split the CRLFs and headers across reads; 8192 bytes takes the
    // request in one read.
    for (const std::size_t piece : {1u, 2u, 7u, 8192u}) {
        SCOPED_TRACE(piece);
        PieceConn conn(bytes, piece);
        const auto accepted = agents::exchange(conn, token, 47824);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->body, Value({{"session_id", "x"}}));
        EXPECT_EQ(conn.written, "HTTP/1.1 100 Continue\r\n\r\n" + no_content);
    }
}

// Only what is acted on is built; whatever breaks the grammar is still refused.
TEST(HookRequestReader, BodiesKeepWhatIsReadAndRefuseOnlyBrokenText) {
    // 300 levels, past the 200 the socket test uses, in members that are skipped rather than
    // built.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    struct Case {
        const char* name;
        std::string path;
        std::string body;
        std::optional<std::string> kept;  // the hook body, or the status's rate limits; none: 400
    };
    // Expected results show what is kept: the hook members that are read (tool_input keeps only
    // command, transcript_path and timeout go), tasks with the same id kept once, and from a
    // status only five_hour with its two fields and seven_day. A bad escape, invalid UTF-8, a raw
    // tab, unbalanced brackets, a trailing comma, a bare minus, a status list or trailing data are
    // refused anywhere in the body, read or not.
    const std::vector<Case> cases{
        {"hook members read", "/hook",
         R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls",)"
         R"("timeout":)" +
             deep + R"(},"transcript_path":"\udc00","is_interrupt":true})",
         R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"},)"
         R"("is_interrupt":true})"},
        {"hook tasks kept once each", "/hook",
         R"({"background_tasks":[{"id":"a","status":"running","x":1},{"id":"a","status":"done"},{"id":"b"},7]})",
         R"({"background_tasks":[{"id":"a","status":""},{"id":"b"},7]})"},
        {"hook list", "/hook", "[1,[2]]", "[]"},
        {"hook string", "/hook", R"("\ud83d")", "\"\xEF\xBF\xBD\""},
        {"status limits read", "/status",
         R"({"rate_limits":{"five_hour":{"used_percentage":12.5,"resets_at":1,"extra":)" + deep +
             R"(},"seven_day":null,"other":1},"model":{"display_name":"\udc00"}})",
         R"({"five_hour":{"used_percentage":12.5,"resets_at":1},"seven_day":null})"},
        {"status limits repeated", "/status", R"({"rate_limits":{"a":1},"rate_limits":{"five_hour":2,"five_hour":3}})",
         R"({"five_hour":3})"},
        {"status without limits", "/status", R"({"model":{"id":"x","id":"y"},"n":-1E+400})", "null"},
        {"hook cut escape", "/hook", R"({"pad":"\ud83d\u12"})", std::nullopt},
        {"hook bad utf-8 in a skipped string", "/hook", "{\"pad\":\"\xC3\x28\"}", std::nullopt},
        {"hook control character", "/hook", "{\"pad\":\"a\tb\"}", std::nullopt},
        {"hook unbalanced deep down", "/hook", "{\"pad\":" + std::string(300, '[') + "}", std::nullopt},
        {"hook trailing comma", "/hook", R"({"session_id":"s",})", std::nullopt},
        {"hook bare minus", "/hook", "-", std::nullopt},
        {"status list", "/status", "[]", std::nullopt},
        {"status trailing data", "/status", "{} 1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PieceConn conn(request(c.path, c.body, {}, 47824), 8192);
        const auto accepted = agents::exchange(conn, token, 47824);
        // A refused body gives nothing back and writes exactly one 400 answer.
        if (!c.kept) {
            EXPECT_FALSE(accepted);
            EXPECT_EQ(conn.written, error_answer(400, "Bad Request"));
            continue;
        }
        ASSERT_TRUE(accepted);
        EXPECT_EQ(conn.written, no_content);
        // A hook keeps its body; a status keeps only its rate limits, written as null when there
        // are none.
        if (c.path == "/hook") {
            EXPECT_EQ(util::json::compact(accepted->body), *c.kept);
        } else {
            EXPECT_EQ(accepted->rate_limits ? util::json::compact(*accepted->rate_limits) : "null", *c.kept);
        }
    }
}

TEST(HookRequestReader, LengthsAndReasons) {
    // A leading plus is allowed and the largest 64-bit value is accepted, while one more, a plus
    // alone, a minus or an inner space give no length. Codes without their own reason get "Error",
    // and 100 is written without headers.
    EXPECT_EQ(agents::parse_length("+12"), 12u);
    EXPECT_EQ(agents::parse_length("0"), 0u);
    EXPECT_EQ(agents::parse_length("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(agents::parse_length("18446744073709551616"), std::nullopt);
    EXPECT_EQ(agents::parse_length("+"), std::nullopt);
    EXPECT_EQ(agents::parse_length("-1"), std::nullopt);
    EXPECT_EQ(agents::parse_length("1 2"), std::nullopt);
    EXPECT_EQ(agents::answer_text(500), error_answer(500, "Error"));
    EXPECT_EQ(agents::answer_text(100), "HTTP/1.1 100 Continue\r\n\r\n");
}

}  // namespace
