#pragma once

#include <chrono>
#include <memory>

namespace platform {

// The time as the program reads it; tests hand in a fake.
class Clock {
public:
    virtual ~Clock() = default;
    // The wall clock: what instants are stamped and compared with.
    virtual std::chrono::system_clock::time_point now() const = 0;
    // The monotonic clock: what intervals and deadlines are measured on.
    virtual std::chrono::steady_clock::time_point steady() const = 0;
    // Today in the PC's time zone, with its daylight-saving rules.
    virtual std::chrono::year_month_day local_today() const = 0;
};

std::shared_ptr<const Clock> make_clock();

}  // namespace platform
