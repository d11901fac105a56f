#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/clock.hpp"
#include "util/guarded.hpp"

namespace focus {

// Windows file time: 100-nanosecond units since 1601-01-01 UTC, compared signed.
using FileTime = std::int64_t;

inline constexpr std::uint64_t longest_period_ms = 86'400'000;  // one day
inline constexpr std::uint32_t fewest_minutes = 5;
inline constexpr std::uint32_t most_minutes = 90;

struct Period {
    std::uint64_t generation = 0;  // the counter's value when the period was armed
    FileTime deadline = 0;
    std::uint32_t minutes = 0;  // 5 to 90, for the notification's text
    bool operator==(const Period&) const = default;
};

struct State {
    std::optional<Period> armed;
    // A period whose deadline had passed when it was replaced, not yet taken by the focus
    // thread, so its notification still shows.
    std::optional<Period> finished;
    std::uint64_t generation = 0;
};

// Managed state shared by the focus_timer command and the focus thread.
// Its lock is taken before settings::Store's, never after.
class Timer {
public:
    explicit Timer(std::shared_ptr<const platform::Clock> clock = platform::make_clock()) : clock(std::move(clock)) {}

    const std::shared_ptr<const platform::Clock> clock;
    util::Guarded<State> state;
    std::condition_variable changed;
};

// An instant of the wall clock as a file time.
FileTime now(std::chrono::system_clock::time_point at);

// Arms the period ending `ends_in_ms` after `now` (at most a day), or disarms with none;
// an expired armed period moves to `finished` first. Wakes the focus thread afterwards.
void arm(Timer& timer, std::optional<std::uint64_t> ends_in_ms, std::uint32_t minutes, FileTime now);

}  // namespace focus
