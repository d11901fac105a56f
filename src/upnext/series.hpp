#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "upnext/local_time.hpp"

// A recurrence rule and the local times it gives, period by period as the standard's
// table of expanding and limiting parts defines them.
namespace upnext {

struct Rule {
    enum class Freq { Secondly, Minutely, Hourly, Daily, Weekly, Monthly, Yearly };
    struct Day {
        int position;      // 0: every such weekday of the period; else the nth from the start or end
        unsigned weekday;  // 0 = Sunday
    };
    Freq freq = Freq::Daily;
    std::int64_t interval = 1;
    int count = 0;  // 0: no COUNT
    unsigned week_start = 1;
    // Each list sorted and without repeats; empty when the part isn't given.
    std::vector<int> seconds, minutes, hours, month_days, year_days, week_numbers, months, set_positions;
    std::vector<Day> days;
};

// None for a rule that can't be read, that names a part its frequency has no use for, that
// leaves its days unclear, whose days no year holds (from `start`, the day and month it
// takes when it names none), or whose only second is the leap second.
std::optional<Rule> read_rule(std::string_view text, const Local& start);

// The rule's local times from `start` on, in ascending order, up to the period that begins
// after `horizon`.
class Series {
public:
    Series(const Rule& rule, const Local& start, const Local& horizon);

    // Moves the search on to the period holding `from`; nothing before it is counted.
    void skip_to(const Local& from);
    std::optional<Local> next();
    // The search passed this many periods without reaching the horizon: it has stopped.
    bool gave_up() const { return gave_up_; }

    static constexpr std::uint64_t most_periods = 5000000;

private:
    bool fill();
    bool fill_short();
    void fill_days(std::int64_t first_day, std::int64_t last_day, bool in_year_context);
    bool day_allowed(std::int64_t day, bool in_year_context) const;
    void times_of(std::int64_t day, std::int64_t from_secs, std::int64_t unit);
    void jump_to(std::int64_t secs);

    Rule rule_;
    std::int64_t start_;     // local seconds
    std::int64_t horizon_;   // local seconds
    std::int64_t base_ = 0;  // the first period: seconds, a day, a month or a year
    std::int64_t period_ = 0;
    std::uint64_t periods_ = 0;
    bool done_ = false;
    bool gave_up_ = false;
    std::vector<std::int64_t> set_;
    std::vector<std::int64_t> scratch_;
    std::size_t at_ = 0;
    std::vector<int> start_hour_, start_minute_, start_second_;
    unsigned start_weekday_ = 0;
    int start_day_ = 1;
    int start_month_ = 1;
    bool day_parts_ = false;     // any of BYMONTHDAY, BYYEARDAY, BYWEEKNO, BYDAY
    bool needs_date_ = false;    // whether a day's month and day of the month matter
    unsigned weekday_mask_ = 0;  // BYDAY without counts, one bit a weekday
};

}  // namespace upnext
