#include "focus.hpp"

#include <algorithm>

namespace focus {
namespace {

constexpr FileTime unix_epoch = 116'444'736'000'000'000;  // 1970-01-01 as a file time
constexpr FileTime per_ms = 10'000;

}  // namespace

FileTime now(std::chrono::system_clock::time_point at) {
    const auto since_1970 = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
        at.time_since_epoch());
    return unix_epoch + since_1970.count();
}

void arm(Timer& timer, std::optional<std::uint64_t> ends_in_ms, std::uint32_t minutes, FileTime now) {
    {
        auto s = timer.state.lock();
        if (s->armed && s->armed->deadline <= now) s->finished = s->armed;
        ++s->generation;
        s->armed.reset();
        if (ends_in_ms) {
            const auto length = static_cast<FileTime>(std::min(*ends_in_ms, longest_period_ms)) * per_ms;
            FileTime deadline = 0;
            if (!__builtin_add_overflow(now, length, &deadline))
                s->armed = Period{s->generation, deadline, std::clamp(minutes, fewest_minutes, most_minutes)};
        }
    }
    timer.changed.notify_all();
}

}  // namespace focus
