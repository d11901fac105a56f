/*
 * Expands an RRULE over local seconds counted from 1970-01-01, with no zone involved. read_rule
 * turns libical's parsed rule into a Rule, checking ranges and refusing combinations of parts with
 * no single reading. Series steps through the frequency's periods from base_, which is a second, a
 * minute, an hour or a day in seconds, a week's first day number, a month index of year × 12 +
 * month − 1, or a year. fill puts a period's candidate times into scratch_ and applies BYSETPOS
 * into set_. next hands those out one at a time, skipping times before start_ and ending at
 * horizon_. day_allowed picks the days and times_of the times of a day. fill_short serves the
 * frequencies finer than a day by jumping over periods the rule rules out. periods_ caps the work
 * at most_periods and sets gave_up_ when the cap is reached.
 */
#include "upnext/series.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include <date/date.h>
#include <libical/ical.h>

namespace upnext {
namespace {

constexpr std::int64_t day_seconds = 86400;
// The day number of 9999-12-31.
constexpr std::int64_t latest_day = latest_local / day_seconds;

// Rounds toward minus infinity: floor_div(−1, 86400) is −1, where −1 / 86400 is 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01, negative before it.
std::int64_t day_number(int year, unsigned month, unsigned day) {
    return date::sys_days{date::year{year} / date::month{month} / date::day{day}}.time_since_epoch().count();
}

date::year_month_day civil(std::int64_t day) { return date::year_month_day{date::sys_days{date::days{day}}}; }

// Sunday is 0 and Saturday 6, the same numbering read_rule gives week_start and the BYDAY
// weekdays.
unsigned weekday_of(std::int64_t day) { return date::weekday{date::sys_days{date::days{day}}}.c_encoding(); }

int month_length(int year, unsigned month) {
    return int(unsigned(date::year_month_day_last{date::year{year}, date::month_day_last{date::month{month}}}.day()));
}

int year_length(int year) { return date::year{year}.is_leap() ? 366 : 365; }

// The lists must be sorted, which read_list does.
bool has(const std::vector<int>& list, int value) { return std::binary_search(list.begin(), list.end(), value); }

// A day's place counted from the start (1, 2, ...) or the end (-1, -2, ...) of a span `length` long.
bool place_matches(const std::vector<int>& list, int place, int length) {
    // For a 31-day month, day 31 has place 31 and also matches −1, because 31 − 31 − 1 = −1.
    return has(list, place) || has(list, place - length - 1);
}

// The first day of week 1: the week, begun on `week_start`, that has at least four days of the year.
std::int64_t first_week(int year, unsigned week_start) {
    const std::int64_t jan1 = day_number(year, 1, 1);
    // offset is the number of days from the week's start to January 1. If it is 3 or fewer, that
    // week holds at least four days of the year and begins on or before January 1. For example,
    // with a Monday start a Thursday January 1 gives offset 3, so week 1 starts the Monday before.
    // A Friday gives offset 4, so week 1 starts jan1 + 3.
    const std::int64_t offset = (weekday_of(jan1) + 7 - week_start) % 7;
    return offset <= 3 ? jan1 - offset : jan1 + 7 - offset;
}

// Reads a list of the library's parsed rule; false when a value is out of range.
bool read_list(const short* list, int size, int low, int high, bool negatives, std::vector<int>& out) {
    for (int i = 0; i < size && list[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        const int v = list[i];
        const int magnitude = v < 0 ? -v : v;
        // A negative value is checked by its magnitude, so −32 in BYMONTHDAY is refused while −31
        // passes.
        if (v < 0 ? !negatives || magnitude < low || magnitude > high : v < low || v > high) return false;
        if (negatives && v == 0) return false;
        out.push_back(v);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

// This is the time axis of the whole series: the day number × 86,400 plus the time of day.
std::int64_t local_seconds(const Local& t) {
    return day_number(t.date.year, t.date.month, t.date.day) * day_seconds + t.time.hour * 3600 + t.time.minute * 60 +
           t.time.second;
}

}  // namespace

std::optional<Rule> read_rule(std::string_view text, const Local& start) {
    const std::string owned(text);
    const icalrecurrencetype r = icalrecurrencetype_from_string(owned.c_str());
    // Rules with RSCALE, or with an interval below 1, are not read.
    if (r.freq == ICAL_NO_RECURRENCE || r.rscale != nullptr || r.interval < 1) return std::nullopt;
    Rule rule;
    switch (r.freq) {
        case ICAL_SECONDLY_RECURRENCE: rule.freq = Rule::Freq::Secondly; break;
        case ICAL_MINUTELY_RECURRENCE: rule.freq = Rule::Freq::Minutely; break;
        case ICAL_HOURLY_RECURRENCE: rule.freq = Rule::Freq::Hourly; break;
        case ICAL_DAILY_RECURRENCE: rule.freq = Rule::Freq::Daily; break;
        case ICAL_WEEKLY_RECURRENCE: rule.freq = Rule::Freq::Weekly; break;
        case ICAL_MONTHLY_RECURRENCE: rule.freq = Rule::Freq::Monthly; break;
        case ICAL_YEARLY_RECURRENCE: rule.freq = Rule::Freq::Yearly; break;
        default: return std::nullopt;
    }
    rule.interval = r.interval;
    // A negative COUNT means none, the same as 0.
    rule.count = std::max(r.count, 0);
    // libical numbers Sunday as 1, so subtracting 1 matches weekday_of.
    if (r.week_start != ICAL_NO_WEEKDAY) rule.week_start = unsigned(r.week_start) - 1;
    if (!read_list(r.by_second, ICAL_BY_SECOND_SIZE, 0, 60, false, rule.seconds) ||
        !read_list(r.by_minute, ICAL_BY_MINUTE_SIZE, 0, 59, false, rule.minutes) ||
        !read_list(r.by_hour, ICAL_BY_HOUR_SIZE, 0, 23, false, rule.hours) ||
        !read_list(r.by_month_day, ICAL_BY_MONTHDAY_SIZE, 1, 31, true, rule.month_days) ||
        !read_list(r.by_year_day, ICAL_BY_YEARDAY_SIZE, 1, 366, true, rule.year_days) ||
        !read_list(r.by_week_no, ICAL_BY_WEEKNO_SIZE, 1, 53, true, rule.week_numbers) ||
        !read_list(r.by_month, ICAL_BY_MONTH_SIZE, 1, 12, false, rule.months) ||
        !read_list(r.by_set_pos, ICAL_BY_SETPOS_SIZE, 1, 366, true, rule.set_positions))
        return std::nullopt;
    // A leap second is a time no clock here shows; a rule whose only second is one gives no
    // time at all, rather than the start's second as if it named none.
    const bool seconds_given = !rule.seconds.empty();
    std::erase(rule.seconds, 60);
    if (seconds_given && rule.seconds.empty()) return std::nullopt;
    for (int i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        const int position = icalrecurrencetype_day_position(r.by_day[i]);
        const int weekday = int(icalrecurrencetype_day_day_of_week(r.by_day[i]));  // 1 = Sunday
        // A BYDAY position must lie within ±53.
        if (weekday < 1 || weekday > 7 || position < -53 || position > 53) return std::nullopt;
        rule.days.push_back({position, unsigned(weekday - 1)});
    }
    using F = Rule::Freq;
    const F f = rule.freq;
    // Parts the frequency has no use for, and a weekday counted within a period that has no
    // such count, leave the rule without a meaning.
    if (!rule.week_numbers.empty() && f != F::Yearly) return std::nullopt;
    // A day of the year only makes sense for the secondly to hourly frequencies and the yearly
    // one.
    if (!rule.year_days.empty() && (f == F::Daily || f == F::Weekly || f == F::Monthly)) return std::nullopt;
    if (!rule.month_days.empty() && f == F::Weekly) return std::nullopt;
    const bool counted_days =
        std::any_of(rule.days.begin(), rule.days.end(), [](const Rule::Day& d) { return d.position != 0; });
    // For example, BYDAY=2MO with a weekly frequency, or a counted weekday together with BYWEEKNO,
    // is refused.
    if (counted_days && ((f != F::Monthly && f != F::Yearly) || !rule.week_numbers.empty())) return std::nullopt;
    // Weeks of the year without the days in them: readings differ.
    if (!rule.week_numbers.empty() && rule.days.empty() && rule.month_days.empty() && rule.year_days.empty())
        return std::nullopt;
    // Days of the month that none of the rule's months has, in any year (30 February).
    if (f == F::Yearly && rule.year_days.empty() && rule.week_numbers.empty() &&
        (!rule.month_days.empty() || rule.days.empty())) {
        // The start's day stands in when BYMONTHDAY is absent. The start's month stands in only
        // when both BYMONTH and BYMONTHDAY are absent.
        const std::vector<int> own_day{int(start.date.day)};
        const std::vector<int>& month_days = rule.month_days.empty() ? own_day : rule.month_days;
        const std::vector<int> own_month{int(start.date.month)};
        const std::vector<int>& months = rule.months.empty() && rule.month_days.empty() ? own_month : rule.months;
        bool possible = false;
        for (unsigned m = 1; m <= 12; ++m) {
            if (!months.empty() && !has(months, int(m))) continue;
            // The month lengths come from 2000, a leap year, so 29 February counts as possible
            // while BYMONTH=2;BYMONTHDAY=30 is refused.
            const int length = month_length(2000, m);
            for (const int v : month_days) possible = possible || (v < 0 ? -v : v) <= length;
        }
        if (!possible) return std::nullopt;
    }
    return rule;
}

// The start's hour, minute and second stand in for any of BYHOUR, BYMINUTE or BYSECOND that the
// rule lacks.
Series::Series(const Rule& rule, const Local& start, const Local& horizon)
    : rule_(rule), start_(local_seconds(start)), horizon_(local_seconds(horizon)) {
    start_hour_ = {start.time.hour};
    start_minute_ = {start.time.minute};
    start_second_ = {start.time.second};
    const std::int64_t start_day = floor_div(start_, day_seconds);
    start_weekday_ = weekday_of(start_day);
    start_day_ = int(start.date.day);
    start_month_ = int(start.date.month);
    // Whether any part picks days. Without one, the day comes from the start.
    day_parts_ =
        !rule_.month_days.empty() || !rule_.year_days.empty() || !rule_.week_numbers.empty() || !rule_.days.empty();
    bool counted = false;
    for (const auto& d : rule_.days) {
        counted = counted || d.position != 0;
        weekday_mask_ |= 1u << d.weekday;
    }
    // Whether day_allowed must look at the civil date, not at the weekday alone.
    needs_date_ = counted || !rule_.months.empty() || !rule_.month_days.empty() || !rule_.year_days.empty() ||
                  !rule_.week_numbers.empty() ||
                  (!day_parts_ && (rule_.freq == Rule::Freq::Monthly || rule_.freq == Rule::Freq::Yearly));
    switch (rule_.freq) {
        case Rule::Freq::Secondly: base_ = start_; break;
        case Rule::Freq::Minutely: base_ = floor_div(start_, 60) * 60; break;
        case Rule::Freq::Hourly: base_ = floor_div(start_, 3600) * 3600; break;
        case Rule::Freq::Daily: base_ = start_day * day_seconds; break;
        // The day number of the week-start day on or before the start. A Wednesday (3) with a
        // Monday (1) week start gives (3 + 7 − 1) % 7 = 2, so the base is two days earlier.
        case Rule::Freq::Weekly: base_ = start_day - (weekday_of(start_day) + 7 - rule_.week_start) % 7; break;
        // Months counted from year 0.
        case Rule::Freq::Monthly: base_ = std::int64_t(start.date.year) * 12 + (start.date.month - 1); break;
        case Rule::Freq::Yearly: base_ = start.date.year; break;
    }
}

namespace {
// A day for every frequency of a day or longer, so skip_to's default branch steps daily rules by
// days.
std::int64_t unit_of(Rule::Freq f) {
    switch (f) {
        case Rule::Freq::Secondly: return 1;
        case Rule::Freq::Minutely: return 60;
        case Rule::Freq::Hourly: return 3600;
        default: return day_seconds;
    }
}
}  // namespace

// Moves period_ to the period that holds `from`, clamped so it never moves back, and drops any
// times still pending. A `from` at or before the start changes nothing.
void Series::skip_to(const Local& from) {
    const std::int64_t f = local_seconds(from);
    if (f <= start_) return;
    std::int64_t period = 0;
    switch (rule_.freq) {
        case Rule::Freq::Weekly: period = floor_div(floor_div(f, day_seconds) - base_, 7 * rule_.interval); break;
        case Rule::Freq::Monthly:
            period = floor_div(std::int64_t(from.date.year) * 12 + (from.date.month - 1) - base_, rule_.interval);
            break;
        case Rule::Freq::Yearly: period = floor_div(from.date.year - base_, rule_.interval); break;
        default: period = floor_div(f - base_, unit_of(rule_.freq) * rule_.interval); break;
    }
    period_ = std::max(period_, period);
    set_.clear();
    at_ = 0;
}

// Times before start_ are skipped because a period can begin before the start. The first time past
// the horizon ends the series for good.
std::optional<Local> Series::next() {
    while (true) {
        while (at_ < set_.size()) {
            const std::int64_t t = set_[at_++];
            if (t > horizon_) {
                done_ = true;
                set_.clear();
                return std::nullopt;
            }
            if (t >= start_) return from_local_seconds(t);
        }
        set_.clear();
        at_ = 0;
        // Once done_ is set, every later call returns none without filling.
        if (done_ || !fill()) {
            done_ = true;
            return std::nullopt;
        }
    }
}

// Whether a day passes the rule's parts about days, as an expansion or a limit alike: within
// a period, the days the standard's table gives are those that match every part given.
bool Series::day_allowed(std::int64_t day, bool in_year_context) const {
    using F = Rule::Freq;
    if (!needs_date_) {
        // Only the weekday can matter.
        if (!rule_.days.empty()) return (weekday_mask_ >> weekday_of(day)) & 1u;
        // Without BYDAY, a weekly rule keeps the start's weekday and every other frequency takes
        // every day.
        return rule_.freq != F::Weekly || weekday_of(day) == start_weekday_;
    }
    const date::year_month_day ymd = civil(day);
    const int year = int(ymd.year());
    const unsigned month = unsigned(ymd.month());
    const int mday = int(unsigned(ymd.day()));
    if (!rule_.months.empty() && !has(rule_.months, int(month))) return false;
    if (!rule_.month_days.empty() && !place_matches(rule_.month_days, mday, month_length(year, month))) return false;
    if (!rule_.year_days.empty() &&
        !place_matches(rule_.year_days, int(day - day_number(year, 1, 1)) + 1, year_length(year)))
        return false;
    // Week numbers follow first_week. A day before its year's week 1 belongs to the last week of
    // the year before, and a day on or after the next year's week 1 is week 1. weeks is that
    // year's count of 52 or 53, for counting from the end.
    if (!rule_.week_numbers.empty()) {
        const std::int64_t this_first = first_week(year, rule_.week_start);
        const std::int64_t next_first = first_week(year + 1, rule_.week_start);
        int number = 0;
        std::int64_t weeks = 0;
        if (day < this_first) {
            const std::int64_t last_first = first_week(year - 1, rule_.week_start);
            number = int((day - last_first) / 7) + 1;
            weeks = (this_first - last_first) / 7;
        } else if (day >= next_first) {
            number = 1;
            weeks = (first_week(year + 2, rule_.week_start) - next_first) / 7;
        } else {
            number = int((day - this_first) / 7) + 1;
            weeks = (next_first - this_first) / 7;
        }
        if (!place_matches(rule_.week_numbers, number, int(weeks))) return false;
    }
    if (!rule_.days.empty()) {
        const unsigned weekday = weekday_of(day);
        // Days 1 to 7 are place 1, and so on. Counting from the end, day 31 of a 31-day month
        // gives −(0 / 7 + 1) = −1 and day 24 gives −(7 / 7 + 1) = −2.
        int place = (mday - 1) / 7 + 1;
        int from_end = -((month_length(year, month) - mday) / 7 + 1);
        // A yearly rule without BYMONTH counts its weekdays within the year, not the month.
        if (in_year_context) {
            const int yday = int(day - day_number(year, 1, 1)) + 1;
            place = (yday - 1) / 7 + 1;
            from_end = -((year_length(year) - yday) / 7 + 1);
        }
        const bool any = std::any_of(rule_.days.begin(), rule_.days.end(), [&](const Rule::Day& d) {
            return d.weekday == weekday && (d.position == 0 || d.position == place || d.position == from_end);
        });
        if (!any) return false;
    }
    if (day_parts_) return true;
    // Without parts about days, the day comes from the start.
    switch (rule_.freq) {
        case F::Weekly: return weekday_of(day) == start_weekday_;
        case F::Monthly: return mday == start_day_;
        // A yearly rule takes the start's day, and also the start's month unless BYMONTH names the
        // months.
        case F::Yearly: return mday == start_day_ && (!rule_.months.empty() || int(month) == start_month_);
        default: return true;
    }
}

// The times of a day the rule gives, or of the hour or minute beginning at `from_secs` when the
// rule steps by that `unit`: units finer than the step take the rule's values or the start's.
void Series::times_of(std::int64_t day, std::int64_t from_secs, std::int64_t unit) {
    static const std::vector<int> zero{0};
    // A part as fine as the step or coarser is 0, because `origin` already holds it. For an hourly
    // rule, the origin is the hour's start and the times are origin + minute × 60 + second.
    const std::vector<int>& hours = unit < day_seconds ? zero : rule_.hours.empty() ? start_hour_ : rule_.hours;
    const std::vector<int>& minutes = unit < 3600 ? zero : rule_.minutes.empty() ? start_minute_ : rule_.minutes;
    const std::vector<int>& seconds = unit < 60 ? zero : rule_.seconds.empty() ? start_second_ : rule_.seconds;
    const std::int64_t origin = unit < day_seconds ? from_secs : day * day_seconds;
    for (const int h : hours)
        for (const int m : minutes)
            for (const int s : seconds) scratch_.push_back(origin + h * 3600 + m * 60 + s);
}

void Series::jump_to(std::int64_t secs) {
    const std::int64_t step = unit_of(rule_.freq) * rule_.interval;
    const std::int64_t span = secs - base_;
    // Rounds up to the first period starting at or after secs, and always at least one period on.
    // With a step of 3600 and a base of 0, 7200 gives 2 and 7201 gives 3.
    period_ = std::max(period_ + 1, floor_div(span + step - 1, step));
}

void Series::fill_days(std::int64_t first_day, std::int64_t last_day, bool in_year_context) {
    for (std::int64_t day = first_day; day <= last_day; ++day)
        if (day_allowed(day, in_year_context)) times_of(day, 0, day_seconds);
}

// The next period's times into `scratch_`, skipping at once the periods a day, hour or minute
// that the rule doesn't allow holds; false past the horizon.
bool Series::fill_short() {
    using F = Rule::Freq;
    const std::int64_t unit = unit_of(rule_.freq);
    const std::int64_t step = unit * rule_.interval;
    while (true) {
        // Stops before base_ + period_ × step could pass year 9999 or overflow.
        if (period_ > (latest_local - base_) / step) return false;
        const std::int64_t at = base_ + period_ * step;
        if (at > horizon_) return false;
        // Skipped periods count toward most_periods as well.
        if (++periods_ > most_periods) {
            gave_up_ = true;
            return false;
        }
        const std::int64_t day = floor_div(at, day_seconds);
        if (!day_allowed(day, false)) {
            const date::year_month_day ymd = civil(day);
            // A month outside BYMONTH is passed over whole, to the first of the next month.
            // December rolls over to January of the next year.
            if (!rule_.months.empty() && !has(rule_.months, int(unsigned(ymd.month())))) {
                const date::year_month_day next = date::year_month_day{ymd.year() / ymd.month() / 1} + date::months{1};
                jump_to(date::sys_days{next}.time_since_epoch().count() * day_seconds);
            } else {
                jump_to((day + 1) * day_seconds);
            }
            continue;
        }
        const std::int64_t in_day = at - day * day_seconds;
        // The unit the rule steps by and every coarser one must be among the rule's values.
        const auto allowed = [&](const std::vector<int>& list, int value, std::int64_t size, std::int64_t whole) {
            if (list.empty() || has(list, value)) return true;
            const auto later = std::upper_bound(list.begin(), list.end(), value);
            // The start of the enclosing hour or day.
            const std::int64_t outer = at - (at - day * day_seconds) % whole;
            jump_to(later != list.end() && *later * size < whole ? outer + *later * size : outer + whole);
            return false;
        };
        if (rule_.freq <= F::Hourly && !allowed(rule_.hours, int(in_day / 3600), 3600, day_seconds)) continue;
        if (rule_.freq <= F::Minutely && !allowed(rule_.minutes, int(in_day / 60 % 60), 60, 3600)) continue;
        // Only a secondly rule is filtered by BYSECOND here. For coarser steps, times_of adds the
        // listed seconds instead.
        if (rule_.freq == F::Secondly && !allowed(rule_.seconds, int(in_day % 60), 1, 60)) continue;
        times_of(day, at, unit);
        ++period_;
        return true;
    }
}

bool Series::fill() {
    using F = Rule::Freq;
    while (true) {
        scratch_.clear();
        if (rule_.freq < F::Weekly) {
            if (!fill_short()) return false;
        } else {
            // Each week, month or year counts toward most_periods even when it yields nothing.
            if (++periods_ > most_periods) {
                gave_up_ = true;
                return false;
            }
            const std::int64_t index = period_++;
            if (rule_.freq == F::Weekly) {
                // Keeps the week's first day within year 9999 and the product from overflowing.
                if (index > (latest_day - base_) / (7 * rule_.interval)) return false;
                const std::int64_t first = base_ + index * 7 * rule_.interval;
                if (first * day_seconds > horizon_) return false;
                fill_days(first, first + 6, false);
            } else if (rule_.freq == F::Monthly) {
                // Keeps the month index below year 10000.
                if (index > (std::int64_t(10000) * 12 - base_) / rule_.interval) return false;
                const std::int64_t month_index = base_ + index * rule_.interval;
                const int year = int(floor_div(month_index, 12));
                const unsigned month = unsigned(month_index - std::int64_t(year) * 12) + 1;
                if (year > 9999) return false;
                const std::int64_t first = day_number(year, month, 1);
                if (first * day_seconds > horizon_) return false;
                const int length = month_length(year, month);
                const bool wanted = rule_.months.empty() || has(rule_.months, int(month));
                // Without day parts, only the start's day of the month is taken, so a series
                // starting on the 31st gives nothing in 30-day months.
                if (wanted && day_parts_)
                    fill_days(first, first + length - 1, false);
                else if (wanted && start_day_ <= length)
                    times_of(first + start_day_ - 1, 0, day_seconds);
            } else {
                if (index > (std::int64_t(10000) - base_) / rule_.interval) return false;
                const std::int64_t year = base_ + index * rule_.interval;
                if (year > 9999) return false;
                if (day_number(int(year), 1, 1) * day_seconds > horizon_) return false;
                // Without BYMONTH, weekdays are placed within the year, and a plain yearly rule
                // keeps only the start's month.
                const bool in_year = rule_.months.empty();
                for (unsigned month = 1; month <= 12; ++month) {
                    if (!in_year && !has(rule_.months, int(month))) continue;
                    const std::int64_t first = day_number(int(year), month, 1);
                    const int length = month_length(int(year), month);
                    if (day_parts_)
                        fill_days(first, first + length - 1, in_year);
                    else if ((!in_year || int(month) == start_month_) && start_day_ <= length)
                        times_of(first + start_day_ - 1, 0, day_seconds);
                }
            }
        }
        // A period with no times moves on at once, since period_ has already advanced.
        if (scratch_.empty()) continue;
        if (rule_.set_positions.empty()) {
            set_.swap(scratch_);
        } else {
            const auto size = std::int64_t(scratch_.size());
            for (const int p : rule_.set_positions) {
                // Positive positions count from 1 at the front and negative ones from the back.
                // With 5 candidates, −1 is index 4, and positions outside the range are ignored.
                const std::int64_t i = p > 0 ? p - 1 : size + p;
                if (i >= 0 && i < size) set_.push_back(scratch_[std::size_t(i)]);
            }
            // Two positions can name the same time, for example 1 and −3 with three candidates, so
            // duplicates are removed.
            std::sort(set_.begin(), set_.end());
            set_.erase(std::unique(set_.begin(), set_.end()), set_.end());
        }
        // When BYSETPOS selects nothing, the next period is tried.
        if (!set_.empty()) return true;
    }
}

}  // namespace upnext
