/*
 * Tests the network line in three layers. First come the pure helpers: whether a new status is
 * worth publishing, whether an adapter counts as a VPN, how a latency rounds, and when a
 * wall-clock jump means the machine slept. Then probe and scan_vpn run against a FakeNetProbe that
 * shares a FakeClock; net.connects scripts connect results in order and net.tried records each
 * target tried. The Lookout publishes status events through the app and wakes its thread, and that
 * thread body runs both on a real thread and with a scripted wait. The last two tests use the real
 * platform probe against loopback listeners and the host's adapter list.
 */
#include <chrono>
#include <cstdint>
#include <deque>
#include <ratio>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/event_log.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_net_probe.hpp"
#include "network.hpp"
#include "platform/net_probe.hpp"
#include "platform/socket.hpp"
#include "support/test_support.hpp"
#include "util/monitor_loop.hpp"

namespace {

using namespace std::chrono_literals;
using network::Status;
using platform::Adapter;
using testing_support::DiagCapture;

// The probe tests compare net.tried against this list, so its order is the order probe must try
// the targets in.
const std::vector<platform::ProbeTarget> two_targets = {{"127.0.0.1", 1}, {"127.0.0.1", 2}};

// A latency change publishes only when it is 5 ms or more in either direction: 20 to 25 and 25 to
// 20 publish, while 20 to 24 and 24 to 20 don't. Any change of online or vpn publishes, as does a
// latency appearing where none was. With nothing stored, every status publishes.
TEST(NetworkDiffers, JitterBelowFiveMillisecondsIsSilent) {
    struct Case {
        const char* name;
        std::optional<Status> stored;
        Status next;
        bool publish;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, Status{false, std::nullopt, false}, true},
        {"20 to 24 ms", Status{true, 20, false}, Status{true, 24, false}, false},
        {"20 to 25 ms", Status{true, 20, false}, Status{true, 25, false}, true},
        {"25 to 20 ms", Status{true, 25, false}, Status{true, 20, false}, true},
        {"24 to 20 ms", Status{true, 24, false}, Status{true, 20, false}, false},
        {"goes offline", Status{true, 20, false}, Status{false, std::nullopt, false}, true},
        {"vpn comes up", Status{true, 20, false}, Status{true, 20, true}, true},
        {"still offline", Status{false, std::nullopt, false}, Status{false, std::nullopt, false}, false},
        {"latency appears alone", Status{true, std::nullopt, false}, Status{true, 20, false}, true},
    };
    for (const auto& c : cases) {
        // Names the failing case in the failure output, since all cases share one loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(network::differs(c.stored, c.next), c.publish);
    }
}

// The second field decides first: the same tunnel adapter counts when up and not when down.
// Tunnel, dial-up and virtual types count except for the Teredo, ISATAP and 6to4 descriptions. The
// loopback type never counts, and an ordinary type counts only for some descriptions, not for
// plain ethernet or an empty one.
TEST(NetworkVpn, AdapterTable) {
    struct Case {
        const char* name;
        Adapter adapter;
        bool vpn;
    };
    const Case cases[] = {
        {"wireguard down", {6, false, "WireGuard Tunnel"}, false},
        {"wireguard up", {6, true, "WireGuard Tunnel"}, true},
        {"hyper-v vpn skipped", {6, true, "Hyper-V Virtual Ethernet Adapter for VPN"}, false},
        {"tunnel type", {131, true, "Some Tunnel"}, true},
        {"teredo tunnel skipped", {131, true, "Teredo Tunneling Pseudo-Interface"}, false},
        {"isatap skipped", {131, true, "Microsoft ISATAP Adapter"}, false},
        {"6to4 skipped", {131, true, "Microsoft 6to4 Adapter"}, false},
        {"ppp", {23, true, "dial-up"}, true},
        {"virtual type", {53, true, "wg0"}, true},
        {"loopback never", {24, true, "Loopback VPN"}, false},
        {"plain ethernet", {6, true, "Intel Ethernet"}, false},
        {"empty description", {6, true, ""}, false},
        {"words in any case", {6, true, "Cisco AnyConnect Secure Mobility"}, true},
        {"tailscale", {6, true, "tailscale0"}, true},
        {"palo alto", {6, true, "PANGP Virtual Ethernet Adapter"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(network::is_vpn(c.adapter), c.vpn);
    }
}

// Rounds half up to whole milliseconds, so 2500 µs gives 3 and 2499 µs gives 2. Negative durations
// become 0, and the result caps at the largest 32-bit unsigned value, which two hundred years in
// milliseconds far exceeds.
TEST(NetworkLatency, RoundsAndHolds) {
    EXPECT_EQ(network::latency_ms(30ms), 30u);
    EXPECT_EQ(network::latency_ms(2500us), 3u);
    EXPECT_EQ(network::latency_ms(2499us), 2u);
    EXPECT_EQ(network::latency_ms(-5ms), 0u);
    EXPECT_EQ(network::latency_ms(std::chrono::hours(24 * 365 * 200)), 4'294'967'295u);
}

// probe tries the targets in order and stops at the first that connects. The latency is that
// connect's own duration, so the refused 3000 ms attempt before the 30 ms one adds nothing. When
// every target is refused the status is offline with no latency; when the first connects, the
// second is never tried.
TEST(NetworkProbe, SecondTargetCountsOnlyItsOwnConnect) {
    fakes::FakeClock clock;
    fakes::FakeNetProbe net(clock);
    net.connects = {{false, 3000ms}, {true, 30ms}};
    EXPECT_EQ(network::probe(net, clock, two_targets), (Status{true, 30, false}));
    EXPECT_EQ(net.tried, two_targets);

    net.connects = {{false, 10ms}, {false, 10ms}};
    EXPECT_EQ(network::probe(net, clock, two_targets), (Status{false, std::nullopt, false}));

    // tried keeps growing across calls, so it is emptied before counting the connects of the third
    // probe alone.
    net.tried.clear();
    net.connects = {{true, 12ms}};
    EXPECT_EQ(network::probe(net, clock, two_targets), (Status{true, 12, false}));
    EXPECT_EQ(net.tried.size(), 1u);
}

// A failed adapter read answers no VPN. Two failures in a row log one line, while a success in
// between lets the next failure log again. The code appears in hex in the message: 0x6f as (0x6f)
// and 8 as (0x8).
TEST(NetworkScan, FailuresLogOncePerRunAndShowNoVpn) {
    DiagCapture diag;
    fakes::FakeClock clock;
    fakes::FakeNetProbe net(clock);
    network::Scanner scanner;
    net.list = util::Error{"overflow", std::error_code(0x6f, std::system_category())};
    EXPECT_FALSE(network::scan_vpn(scanner, net));
    EXPECT_FALSE(network::scan_vpn(scanner, net));
    // The virtual-type adapter makes the list count as having a VPN even beside a plain one.
    net.list = std::vector<Adapter>{{6, true, "eth0"}, {53, true, "wg0"}};
    EXPECT_TRUE(network::scan_vpn(scanner, net));
    net.list = util::Error{"again", std::error_code(8, std::system_category())};
    EXPECT_FALSE(network::scan_vpn(scanner, net));
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "Reading the network adapters failed (0x6f); the network line shows no VPN until it works again.\n",
                  "Reading the network adapters failed (0x8); the network line shows no VPN until it works again.\n"}));
}

// With a 5 s slice, the wall clock moving forward more than 10 s across one wait means a sleep, so
// the thread probes at once. Exactly 10 s, 5 s or any backward move does not.
TEST(NetworkWait, OnlyAForwardJumpPastTheSliceProbesAtOnce) {
    const std::chrono::system_clock::time_point t{std::chrono::hours(500'000)};
    EXPECT_TRUE(network::woke_from_sleep(t, t + 1h, 5s));
    EXPECT_TRUE(network::woke_from_sleep(t, t + 10s + 1ms, 5s));
    EXPECT_FALSE(network::woke_from_sleep(t, t + 10s, 5s));
    EXPECT_FALSE(network::woke_from_sleep(t, t + 5s, 5s));
    EXPECT_FALSE(network::woke_from_sleep(t, t - 24h, 5s));
}

// Each test gets its own app, an event log reading back what is published through it, and a wake
// channel for the Lookout's thread.
class NetworkLookoutTest : public ::testing::Test {
protected:
    shell::App app;
    fakes::EventLog events{app};
    std::shared_ptr<network::WakeChannel> wake = std::make_shared<network::WakeChannel>(util::Keep::Coalesce);
};

// publish compares with the last published status, not the last one seen. 24 is held back, so 25
// is 5 ms from the stored 20 and publishes, and held ends at 25. Turning the lookout off leaves
// exactly one null event even after another publish, and sends no wake; turning it on queues one
// wake message.
TEST_F(NetworkLookoutTest, PublishesNoticeableChangesAndNullOnceWhenOff) {
    network::Lookout lookout(app, wake, true);
    network::publish(lookout, Status{true, 20, false});
    network::publish(lookout, Status{true, 24, false});
    network::publish(lookout, Status{true, 25, false});
    EXPECT_EQ(lookout.held.lock()->status, (Status{true, 25, false}));
    network::apply(lookout, false);
    network::publish(lookout, Status{false, std::nullopt, false});
    EXPECT_EQ(events.all(),
              (std::vector<std::string>{R"(network {"online":true,"latencyMs":20,"vpn":false})",
                                        R"(network {"online":true,"latencyMs":25,"vpn":false})", "network null"}));
    EXPECT_TRUE(wake->poll().messages.empty());
    network::apply(lookout, true);
    EXPECT_EQ(wake->poll().messages.size(), 1u);
}

// The lookout starts off, so the thread probes only once apply turns it on. A wake then probes
// again, and with both targets refused that publishes offline. Closing the channel ends run, so
// the thread can be joined.
TEST_F(NetworkLookoutTest, ThreadProbesWhenTurnedOnAndAgainOnAWake) {
    fakes::FakeClock clock;
    fakes::FakeNetProbe net(clock);
    // One connect for the first probe, which succeeds, then one per target for the second probe.
    net.connects = {{true, 20ms}, {false, 0ms}, {false, 0ms}};
    network::Lookout lookout(app, wake, false);
    std::thread thread([&] { network::run(lookout, net, clock, two_targets); });
    network::apply(lookout, true);
    ASSERT_TRUE(events.wait_for(1));
    wake->send(network::Wake{});
    ASSERT_TRUE(events.wait_for(2));
    wake->close();
    thread.join();
    // The fake connect takes 20 ms on top of the real time the thread spends.
    const auto all = events.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].starts_with(R"(network {"online":true,"latencyMs":2)")) << all[0];
    EXPECT_EQ(all[1], R"(network {"online":false,"latencyMs":null,"vpn":false})");
}

// The thread body with a scripted wait: each step moves the clocks, then says how the wait ended.
class NetworkLoop : public NetworkLookoutTest {
protected:
    using W = network::WakeChannel::Wake;
    using Tenths = std::chrono::duration<std::int64_t, std::deci>;
    // A step of {5s, -24h} lets 5 s pass on both clocks, then sets the wall clock back a day.
    struct Step {
        std::chrono::seconds elapsed{0};  // monotonic and wall clock alike
        std::chrono::hours wall_jump{0};  // the wall clock alone
        W wake = W::Timeout;
    };
    // One record per wait the loop asks for: the timeout it asked for, and how many connects had
    // been made by then.
    struct Wait {
        std::chrono::milliseconds wait;
        std::size_t tried;  // connects made before it
        bool operator==(const Wait&) const = default;
    };

    // Runs the thread body on this thread with the wait replaced. Each wait is recorded, with -1
    // ms standing for a wait with no timeout, and then the next step is applied. When the steps
    // run out the wait reports Closed, which ends run.
    std::vector<Wait> run(std::deque<Step> steps) {
        std::vector<Wait> waits;
        network::Lookout lookout(app, wake, true);
        network::run(lookout, net, clock, two_targets,
                     [&](network::WakeChannel&, std::optional<util::monitor::Duration> wait) {
                         // The fake monotonic clock runs on real time too, so a wait is only exact to a tenth of a second.
                         waits.push_back({wait ? std::chrono::round<Tenths>(*wait) : -1ms, net.tried.size()});
                         if (steps.empty()) return network::WakeChannel::Received{W::Closed, {}};
                         const Step step = steps.front();
                         steps.pop_front();
                         // advance moves both clocks first, so the wall jump is applied on top of
                         // the elapsed time.
                         clock.advance(step.elapsed);
                         clock.set_now(clock.now() + step.wall_jump);
                         return network::WakeChannel::Received{step.wake, {}};
                     });
        return waits;
    }

    fakes::FakeClock clock{std::chrono::system_clock::time_point{std::chrono::hours(500'000)}};
    fakes::FakeNetProbe net{clock};
};

// The first probe is online after one connect, then six 5 s slices make 30 s with no probe. The
// next probe tries both refused targets (1 + 2 = 3 connects), and the wait after it is a single 5
// s slice.
TEST_F(NetworkLoop, OnlineWaits30sInSlicesOfFiveOfflineFive) {
    net.connects = {{true, 20ms}};  // then every connect is refused
    const auto waits = run({{5s}, {5s}, {5s}, {5s}, {5s}, {5s}});
    const std::vector<Wait> expected{{5000ms, 1}, {5000ms, 1}, {5000ms, 1}, {5000ms, 1},
                                     {5000ms, 1}, {5000ms, 1}, {5000ms, 3}};
    EXPECT_EQ(waits, expected);
    // 20 ms of fake connect plus the real time the thread spends.
    const auto all = events.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].starts_with(R"(network {"online":true,"latencyMs":2)")) << all[0];
    EXPECT_EQ(all[1], R"(network {"online":false,"latencyMs":null,"vpn":false})");
}

TEST_F(NetworkLoop, ASleepProbesAtOnceAClockSetBackWaits) {
    // Only the first two connects succeed, so the third probe's two connects are both refused,
    // bringing tried to 4.
    net.connects = {{true, 20ms}, {true, 20ms}};
    const auto waits = run({{5s, -24h}, {0s, 1h}, {0s, 0h, W::Message}});
    // Set back a day: the slices go on; an hour ahead: a probe at once; a wake: a probe at once.
    const std::vector<Wait> expected{{5000ms, 1}, {5000ms, 1}, {5000ms, 2}, {5000ms, 4}};
    EXPECT_EQ(waits, expected);
    // The test expects the second online probe to publish nothing, leaving only the online and the
    // offline events.
    EXPECT_EQ(events.all().size(), 2u);
}

// While off, every wait has no timeout and a message alone probes nothing. The second wait returns
// Closed to end run.
TEST_F(NetworkLoop, OffWaitsForAMessageAndProbesNothing) {
    network::Lookout lookout(app, wake, false);
    std::vector<std::optional<util::monitor::Duration>> waits;
    network::run(lookout, net, clock, two_targets,
                 [&](network::WakeChannel&, std::optional<util::monitor::Duration> wait) {
                     waits.push_back(wait);
                     return network::WakeChannel::Received{waits.size() < 2 ? W::Message : W::Closed, {}};
                 });
    EXPECT_EQ(waits, (std::vector<std::optional<util::monitor::Duration>>{std::nullopt, std::nullopt}));
    EXPECT_TRUE(net.tried.empty());
    EXPECT_TRUE(events.all().empty());
}

// Uses the real probe against the loopback interface. A connect to a listening port succeeds,
// while a port whose listener has closed and an unparsable address both fail.
TEST(NetworkPosixProbe, LoopbackListenerRefusalAndFullBacklog) {
    auto net = platform::make_net_probe();
    // Port 0 lets the system pick a free port, which local_port reads back.
    auto listener = platform::listen_loopback(0, 1);
    ASSERT_TRUE(listener);
    const auto port = listener->local_port();
    ASSERT_TRUE(port);
    EXPECT_TRUE(net->connect({"127.0.0.1", *port}, 3s));

    // A port nobody listens on any more refuses.
    std::uint16_t closed_port = 0;
    {
        // This listener is destroyed at the end of the block, leaving its port with nobody
        // listening.
        auto gone = platform::listen_loopback(0, 1);
        ASSERT_TRUE(gone);
        closed_port = *gone->local_port();
    }
    EXPECT_FALSE(net->connect({"127.0.0.1", closed_port}, 3s));
    EXPECT_FALSE(net->connect({"not an address", 443}, 3s));

    // A listener that never accepts: once its queue is full, connects time out.
    auto full = platform::listen_loopback(0, 0);
    ASSERT_TRUE(full);
    const auto full_port = *full->local_port();
    bool timed_out = false;
    // A backlog of 0 can still queue a connection or more, so up to eight 200 ms connects are
    // tried until one times out.
    for (int i = 0; i < 8 && !timed_out; ++i) timed_out = !net->connect({"127.0.0.1", full_port}, 200ms);
    EXPECT_TRUE(timed_out);
}

TEST(NetworkPosixProbe, AdaptersListLoopback) {
    auto adapters = platform::make_net_probe()->adapters();
    ASSERT_TRUE(adapters);
    bool loopback = false;
    // Passes only on a host whose adapter list includes one described as lo with type 24.
    for (const auto& a : *adapters) loopback = loopback || (a.description == "lo" && a.type == 24);
    EXPECT_TRUE(loopback);
}

}  // namespace
