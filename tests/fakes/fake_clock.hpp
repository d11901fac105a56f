#pragma once

#include <chrono>
#include <mutex>

#include "platform/clock.hpp"

namespace fakes {

// A clock that shows what the test sets; local dates are given separately so
// tests need no time zone. Its monotonic time runs with the real one, shifted by
// every advance, so threads waiting on deadlines taken from it still wake.
class FakeClock final : public platform::Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point now = {},
                       std::chrono::year_month_day today = std::chrono::year{2026} / 1 / 1)
        : now_(now), today_(today) {}

    std::chrono::system_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::chrono::steady_clock::time_point steady() const override {
        std::lock_guard lock(mutex_);
        return std::chrono::steady_clock::now() + skew_;
    }
    std::chrono::year_month_day local_today() const override {
        std::lock_guard lock(mutex_);
        return today_;
    }

    void set_now(std::chrono::system_clock::time_point now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }
    void set_today(std::chrono::year_month_day today) {
        std::lock_guard lock(mutex_);
        today_ = today;
    }
    // Moves the wall clock and the monotonic clock alike.
    void advance(std::chrono::system_clock::duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        skew_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    }

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
    std::chrono::steady_clock::duration skew_{};
    std::chrono::year_month_day today_;
};

}  // namespace fakes
