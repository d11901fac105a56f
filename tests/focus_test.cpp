#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "focus.hpp"

namespace {

using namespace std::chrono_literals;

constexpr focus::FileTime some_now = 133'500'000'000'000'000;  // 2024
constexpr focus::FileTime day = 864'000'000'000;

TEST(FocusArm, LimitsOfTheLengthAndTheMinutes) {
    struct Case {
        const char* name;
        std::uint64_t ends_in_ms;
        std::uint32_t minutes;
        focus::FileTime deadline;
        std::uint32_t stored_minutes;
    };
    const Case cases[] = {
        {"a day and more is one day", 90'000'000, 25, some_now + day, 25},
        {"exactly one day", 86'400'000, 25, some_now + day, 25},
        {"zero is now", 0, 25, some_now, 25},
        {"largest", std::numeric_limits<std::uint64_t>::max(), 25, some_now + day, 25},
        {"3 minutes raised", 60'000, 3, some_now + 600'000'000, 5},
        {"120 minutes lowered", 60'000, 120, some_now + 600'000'000, 90},
        {"0 minutes raised", 1, 0, some_now + 10'000, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        focus::Timer timer;
        focus::arm(timer, c.ends_in_ms, c.minutes, some_now);
        const auto s = timer.state.lock();
        ASSERT_TRUE(s->armed);
        EXPECT_EQ(*s->armed, (focus::Period{1, c.deadline, c.stored_minutes}));
        EXPECT_EQ(s->generation, 1u);
    }
}

TEST(FocusArm, NoneDisarmsAndCounts) {
    focus::Timer timer;
    focus::arm(timer, 60'000, 25, some_now);
    focus::arm(timer, std::nullopt, 25, some_now);
    const auto s = timer.state.lock();
    EXPECT_FALSE(s->armed);
    EXPECT_FALSE(s->finished);
    EXPECT_EQ(s->generation, 2u);
}

TEST(FocusArm, ExpiredPeriodMovesToFinished) {
    focus::Timer timer;
    focus::arm(timer, 60'000, 25, some_now);
    // Re-armed before its deadline: simply replaced.
    focus::arm(timer, 60'000, 30, some_now + 1);
    EXPECT_FALSE(timer.state.lock()->finished);
    // Re-armed at its deadline: the old period is kept for its notification.
    const focus::Period second{2, some_now + 1 + 600'000'000, 30};
    focus::arm(timer, 120'000, 45, second.deadline);
    {
        const auto s = timer.state.lock();
        ASSERT_TRUE(s->finished);
        EXPECT_EQ(*s->finished, second);
        EXPECT_EQ(*s->armed, (focus::Period{3, second.deadline + 1'200'000'000, 45}));
    }
    // Another expired one replaces the untaken finished period, even when disarming.
    focus::arm(timer, std::nullopt, 25, second.deadline + 2'000'000'000);
    const auto s = timer.state.lock();
    EXPECT_EQ(s->finished->generation, 3u);
    EXPECT_FALSE(s->armed);
}

TEST(FocusArm, DeadlinePastTheRangeArmsNothing) {
    focus::Timer timer;
    focus::arm(timer, 1000, 25, std::numeric_limits<focus::FileTime>::max() - 5);
    const auto s = timer.state.lock();
    EXPECT_FALSE(s->armed);
    EXPECT_EQ(s->generation, 1u);
}

TEST(FocusArm, WakesTheFocusThread) {
    focus::Timer timer;
    std::atomic<bool> seen{false};
    std::thread waiter([&] {
        auto s = timer.state.lock();
        seen = timer.changed.wait_for(s.unique_lock(), 10s, [&] { return s->generation > 0; });
    });
    focus::arm(timer, 1000, 25, some_now);
    waiter.join();
    EXPECT_TRUE(seen);
}

TEST(FocusNow, FileTimeOfTheUnixEpoch) {
    EXPECT_EQ(focus::now(std::chrono::system_clock::time_point{}), 116'444'736'000'000'000);
    EXPECT_EQ(focus::now(std::chrono::system_clock::time_point{} + 1500ms), 116'444'736'015'000'000);
}

}  // namespace
