/*
 * Tests for the load sampling of the System card: the pure CPU, memory and GPU percentage
 * functions, and the sampler that primes once and then measures against fake counters. They also
 * cover the Monitor, which publishes stats as app events and runs a wait loop on a wake channel,
 * and the reader that parses stat and meminfo files from a directory. The sampler and Monitor
 * tests feed scripted readings one per call, so each expected value follows from the order of
 * those calls.
 */
#include <cstdint>
#include <deque>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/event_log.hpp"
#include "fakes/fake_load_counters.hpp"
#include "platform/load_counters.hpp"
#include "support/test_support.hpp"
#include "system.hpp"
#include "util/monitor_loop.hpp"

namespace {

using platform::GpuItem;
using platform::SystemTimes;
using testing_support::DiagCapture;

// Lets the overflow case put the kernel time at the top of the range, so adding one user tick
// wraps.
constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

// SystemTimes reads as {idle, kernel, user}, with kernel including idle. Busy is kernel plus user
// minus idle over kernel plus user: in the first case 100 of 400, which gives 25.
TEST(SystemCpuLoad, DifferencesOfTwoReadings) {
    struct Case {
        const char* name;
        SystemTimes previous, now;
        std::optional<int> cpu;
    };
    const Case cases[] = {
        {"a quarter busy", {100, 200, 100}, {400, 600, 100}, 25},
        {"user time counts busy", {0, 0, 0}, {50, 50, 50}, 50},
        {"all idle", {0, 0, 0}, {100, 100, 0}, 0},
        {"rounds halves up", {0, 0, 0}, {199, 200, 0}, 1},
        {"idle beyond total counts 0 busy", {0, 0, 0}, {300, 100, 100}, 0},
        {"idle went backwards", {100, 200, 100}, {50, 600, 100}, std::nullopt},
        {"kernel went backwards", {100, 200, 100}, {100, 100, 100}, std::nullopt},
        {"user went backwards", {100, 200, 100}, {100, 200, 99}, std::nullopt},
        {"no time passed", {100, 200, 100}, {100, 200, 100}, std::nullopt},
        {"sum overflows", {0, 0, 0}, {0, max64, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Any counter that goes backwards, a zero total or an overflowing sum gives nullopt rather
        // than a percentage.
        EXPECT_EQ(sysload::cpu_load(c.previous, c.now), c.cpu);
    }
}

// MemoryStatus is {total, available}; used is total minus available.
TEST(SystemMemoryLoad, PercentAndGibibytesWithOneDecimal) {
    constexpr std::uint64_t gib = 1ull << 30;
    // Used is 7.96 GiB, which rounds to 8.0 GiB, and 7.96 of 16 is 49.75 %, which rounds to 50.
    const auto m = sysload::memory_load({16 * gib, 16 * gib - static_cast<std::uint64_t>(7.96 * gib)});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ramTotalGb, 16.0);
    EXPECT_EQ(m->ramUsedGb, 8.0);
    EXPECT_EQ(m->ram, 50);

    // Available above total clamps used to zero instead of wrapping.
    const auto more_free_than_total = sysload::memory_load({gib, 2 * gib});
    ASSERT_TRUE(more_free_than_total);
    EXPECT_EQ(more_free_than_total->ram, 0);
    EXPECT_EQ(more_free_than_total->ramUsedGb, 0.0);

    // A zero total has no percentage, so the result is empty.
    EXPECT_FALSE(sysload::memory_load({0, 0}));
}

// Loads of items whose names differ only in the pid part add up per engine, and the busiest engine
// wins. In the second case that is 30 + 25 = 55 on the 3D engine, against 40 on Copy.
TEST(SystemGpuLoad, BusiestEngineOverProcesses) {
    struct Case {
        const char* name;
        std::vector<GpuItem> items;
        int gpu;
    };
    const Case cases[] = {
        {"no items", {}, 0},
        {"two processes on one engine and another engine",
         {{"pid_1_luid_0x0_0x1_phys_0_eng_0_engtype_3D", 30},
          {"pid_2_luid_0x0_0x1_phys_0_eng_0_engtype_3D", 25},
          {"pid_1_luid_0x0_0x1_phys_0_eng_1_engtype_Copy", 40}},
         55},
        {"above 100 is 100", {{"pid_1_luid_a", 120}}, 100},
        {"negatives count 0", {{"pid_1_luid_a", -20}, {"pid_2_luid_a", 10.4}}, 10},
        {"items without the mark are left out", {{"pid_1_other", 90}, {"pid_1_luid_a", 10.5}}, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sysload::gpu_load(c.items), c.gpu);
    }
}

// The fake's default GPU open fails, so gpu stays nullopt and the failure is reported once as a
// diagnostic. CPU: idle 50 of 100 gives 50.
TEST(SystemSampler, NoGraphicsCountersIsOneLineAndNoGpu) {
    DiagCapture diag;
    fakes::FakeLoadCounters counters;
    counters.times = {SystemTimes{0, 0, 0}, SystemTimes{50, 100, 0}};
    auto sampler = sysload::make_sampler(counters);
    sysload::prime(sampler, counters);
    const auto stats = sysload::measure(sampler, counters);
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, (sysload::Stats{50, 50, 8.0, 16.0, std::nullopt}));
    EXPECT_EQ(diag.lines(), std::vector<std::string>{
                                "No GPU load to show (no GPU Engine counters: 0xc0000bb8); the System card leaves it "
                                "out.\n"});
}

TEST(SystemSampler, GraphicsFailuresLogOncePerRunAndKeepTheLastLoad) {
    DiagCapture diag;
    fakes::FakeLoadCounters counters;
    // An empty gpu_open lets the GPU counters open, so each measure reads the next scripted gpu
    // result.
    counters.gpu_open = {};
    counters.times = {SystemTimes{0, 0, 0},   SystemTimes{0, 100, 0}, SystemTimes{0, 200, 0},
                      SystemTimes{0, 300, 0}, SystemTimes{0, 400, 0}, SystemTimes{0, 500, 0}};
    counters.gpu = {std::vector<GpuItem>{{"p_luid_a", 42}}, util::Error{"x"}, util::Error{"x"}, std::vector<GpuItem>{},
                    util::Error{"x"}};
    auto sampler = sysload::make_sampler(counters);
    sysload::prime(sampler, counters);
    std::vector<std::optional<int>> gpus;
    for (int i = 0; i < 5; ++i) {
        const auto stats = sysload::measure(sampler, counters);
        ASSERT_TRUE(stats);
        gpus.push_back(stats->gpu);
    }
    // A failed read keeps the previous load: 42 stays through two errors. The empty list sets the
    // load to 0, and the last error keeps that 0.
    EXPECT_EQ(gpus, (std::vector<std::optional<int>>{42, 42, 42, 0, 0}));
    const std::string line =
        "Reading the GPU counters failed; the System card keeps the last GPU load until they work again.\n";
    // Two lines, not three: the second error in a row stays silent, and only the error after the
    // successful empty read logs again.
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{line, line}));
}

// Prime reads kernel 100. Each measure compares with the last good reading and keeps the new one
// as the baseline, even when it is rejected.
TEST(SystemSampler, FailedOrBackwardsReadingsSkipOnePass) {
    fakes::FakeLoadCounters counters;
    DiagCapture quiet;
    counters.times = {SystemTimes{0, 100, 0}, SystemTimes{0, 200, 0},  SystemTimes{0, 50, 0},  SystemTimes{25, 150, 0},
                      util::Error{"gone"},    SystemTimes{25, 250, 0}, SystemTimes{25, 350, 0}};
    auto sampler = sysload::make_sampler(counters);
    sysload::prime(sampler, counters);
    EXPECT_TRUE(sysload::measure(sampler, counters));   // 100 -> 200
    EXPECT_FALSE(sysload::measure(sampler, counters));  // went backwards
    const auto from_new = sysload::measure(sampler, counters);
    ASSERT_TRUE(from_new);  // measured from the reading that went backwards
    // Against {0, 50, 0}: idle 25 of kernel 100, so 75 busy.
    EXPECT_EQ(from_new->cpu, 75);
    EXPECT_FALSE(sysload::measure(sampler, counters));  // the call failed
    EXPECT_FALSE(sysload::measure(sampler, counters));  // nothing to compare with
    EXPECT_TRUE(sysload::measure(sampler, counters));

    // A failing or zero-total memory reading makes measure fail as a whole, even when the times
    // compare.
    counters.mem = util::Error{"no memory"};
    EXPECT_FALSE(sysload::measure(sampler, counters));
    counters.mem = platform::MemoryStatus{0, 0};
    EXPECT_FALSE(sysload::measure(sampler, counters));
}

// EventLog records what the app receives. The channel keeps messages with util::Keep::Coalesce.
class SystemMonitorTest : public ::testing::Test {
protected:
    shell::App app;
    fakes::EventLog events{app};
    std::shared_ptr<sysload::WakeChannel> wake = std::make_shared<sysload::WakeChannel>(util::Keep::Coalesce);
};

// Identical stats publish once, while a change of gpu from nullopt to 0 counts as a change.
// Turning off clears the held stats and emits "system null" once, and publishing while off emits
// nothing.
TEST_F(SystemMonitorTest, PublishesChangesOnlyAndNullOnceWhenTurnedOff) {
    sysload::Monitor monitor(app, wake, true);
    const sysload::Stats a{10, 50, 8.0, 16.0, std::nullopt};
    sysload::publish(monitor, a);
    sysload::publish(monitor, a);
    sysload::publish(monitor, sysload::Stats{10, 50, 8.0, 16.0, 0});
    sysload::apply(monitor, false);
    sysload::apply(monitor, false);
    sysload::publish(monitor, a);
    EXPECT_FALSE(monitor.held.lock()->stats);
    EXPECT_EQ(events.all(),
              (std::vector<std::string>{R"(system {"cpu":10,"ram":50,"ramUsedGb":8.0,"ramTotalGb":16.0,"gpu":null})",
                                        R"(system {"cpu":10,"ram":50,"ramUsedGb":8.0,"ramTotalGb":16.0,"gpu":0})",
                                        "system null"}));
    // Turning off sends no wake; turning on sends exactly one.
    EXPECT_TRUE(wake->poll().messages.empty());
    sysload::apply(monitor, true);
    EXPECT_EQ(wake->poll().messages.size(), 1u);
}

// The monitor starts off, so the run thread only samples after apply(true) wakes it.
TEST_F(SystemMonitorTest, ThreadPrimesMeasuresAndReadsNothingWhileOff) {
    DiagCapture quiet;
    fakes::FakeLoadCounters counters;
    // Every pair of readings is half busy, however the wake and the first look race.
    for (std::uint64_t i = 0; i < 20; ++i) counters.times.push_back(SystemTimes{50 * i, 100 * i, 0});
    sysload::Monitor monitor(app, wake, false);
    std::thread thread([&] { sysload::run(monitor, counters); });
    sysload::apply(monitor, true);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all().front(), R"(system {"cpu":50,"ram":50,"ramUsedGb":8.0,"ramTotalGb":16.0,"gpu":null})");
    sysload::apply(monitor, false);
    wake->close();
    thread.join();
    // Turning off before close still publishes the closing null.
    EXPECT_EQ(events.all().back(), "system null");
}

// The script shows the loop's timing: it waits 1 s after priming and 2 s after each measure, and a
// message primes again.
TEST_F(SystemMonitorTest, AWakeDuringTheWaitPrimesAgain) {
    using W = sysload::WakeChannel::Wake;
    DiagCapture quiet;
    fakes::FakeLoadCounters counters;
    // Measured against the reading the wake primed: 50 %; against the earlier one it would be 75 %.
    counters.times = {SystemTimes{0, 0, 0}, SystemTimes{50, 100, 0}, SystemTimes{50, 200, 0}, SystemTimes{100, 300, 0}};
    sysload::Monitor monitor(app, wake, true);
    std::deque<W> script{W::Timeout, W::Message, W::Timeout};
    std::vector<std::optional<util::monitor::Duration>> waits;
    sysload::run(monitor, counters, [&](sysload::WakeChannel&, std::optional<util::monitor::Duration> wait) {
        waits.push_back(wait);
        if (script.empty()) return sysload::WakeChannel::Received{W::Closed, {}};
        const W next = script.front();
        script.pop_front();
        return sysload::WakeChannel::Received{
            next, next == W::Message ? std::vector<sysload::Wake>{{}} : std::vector<sysload::Wake>{}};
    });
    using namespace std::chrono_literals;
    // Prime t0 and wait 1s. The timeout measures t1 (50 %) and waits 2s. The message primes t2 and
    // waits 1s. The timeout measures t3 against t2 and waits 2s. The fourth wait returns Closed,
    // which ends the loop.
    EXPECT_EQ(waits, (std::vector<std::optional<util::monitor::Duration>>{1s, 2s, 1s, 2s}));
    // Two primes and two measures, one times read each.
    EXPECT_EQ(counters.times_read, 4);
    // The second 50 % equals the first, so only one event appears.
    EXPECT_EQ(events.all(),
              std::vector<std::string>{R"(system {"cpu":50,"ram":50,"ramUsedGb":8.0,"ramTotalGb":16.0,"gpu":null})"});
}

// The cpu line is user 10, nice 5, system 20, idle 100, iowait 4, irq 1, softirq 2, then zeros.
TEST(SystemProcReader, ReadsStatAndMeminfo) {
    testing_support::TempDir dir;
    testing_support::write_file(dir.path() / "stat", "cpu  10 5 20 100 4 1 2 0 0 0\ncpu0 1 2 3 4 5 6 7\n");
    testing_support::write_file(dir.path() / "meminfo",
                                "MemTotal:       2048 kB\nMemFree: 1 kB\nMemAvailable: 1024 kB\n");
    auto counters = platform::make_load_counters(dir.path());
    const auto times = counters->system_times();
    ASSERT_TRUE(times);
    // ticks to 100 ns units
    const std::uint64_t unit = times->user / 15;
    EXPECT_GT(unit, 0u);
    // Idle is 100 + 4 = 104 and user is 10 + 5 = 15. Kernel is 104 + 20 + 1 + 2 = 127, since it
    // includes idle. The later zero fields add nothing.
    EXPECT_EQ(*times, (SystemTimes{104 * unit, 127 * unit, 15 * unit}));
    const auto memory = counters->memory();
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->total, 2048u * 1024);
    EXPECT_EQ(memory->available, 1024u * 1024);
    // This reader has no GPU counters to open.
    EXPECT_FALSE(counters->open_gpu());
}

// Fewer than the needed cpu time fields, or no cpu line at all, is an error rather than zeros.
TEST(SystemProcReader, MissingFieldsAreErrors) {
    const std::pair<const char*, const char*> stats[] = {
        {"too few times", "cpu  10 5 20 100\n"},
        {"no processor line", "intr 1 2 3\n"},
        {"empty", ""},
    };
    for (const auto& [name, text] : stats) {
        SCOPED_TRACE(name);
        testing_support::TempDir dir;
        testing_support::write_file(dir.path() / "stat", text);
        testing_support::write_file(dir.path() / "meminfo", "MemTotal: 2048 kB\n");
        auto counters = platform::make_load_counters(dir.path());
        EXPECT_FALSE(counters->system_times());
        EXPECT_FALSE(counters->memory());  // no MemAvailable
    }
    // A missing directory fails the read rather than returning empty times.
    EXPECT_FALSE(platform::make_load_counters("/nonexistent-proc")->system_times());
}

// Reads the host's own files through the default path, so it only checks that times come back and
// the total is above zero.
TEST(SystemProcReader, TheRealProcAnswers) {
    auto counters = platform::make_load_counters();
    EXPECT_TRUE(counters->system_times());
    const auto memory = counters->memory();
    ASSERT_TRUE(memory);
    EXPECT_GT(memory->total, 0u);
}

}  // namespace
