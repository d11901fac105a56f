/*
 * Reads the real system and steady clocks, and converts the wall clock to today's local calendar
 * date with the reentrant localtime_r, so the process's time zone and daylight-saving rules apply.
 */
#include "platform/clock.hpp"

#include <ctime>

namespace platform {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady() const override { return std::chrono::steady_clock::now(); }

    std::chrono::year_month_day local_today() const override {
        const std::time_t t = std::chrono::system_clock::to_time_t(now());
        std::tm local{};
        localtime_r(&t, &local);
        // tm_year counts years from 1900 and tm_mon months from 0, hence the +1900 and the +1.
        return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                           std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                           std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
    }
};

}  // namespace

std::shared_ptr<const Clock> make_clock() { return std::make_shared<SystemClock>(); }

}  // namespace platform
