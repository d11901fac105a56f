/*
 * Saturating millisecond arithmetic, plus conversions between instants, wall-clock times and civil
 * dates through the date library, clamped to years 0 to 9999.
 */
#include "upnext/local_time.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <tuple>

#include <date/date.h>
#include <date/tz.h>

namespace upnext {

Millis add_saturating(Millis a, Millis b) {
    Millis out = 0;
    // On overflow the sign of b gives the direction: adding a positive b can only overflow upward.
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? max_millis : min_millis;
    return out;
}

Millis sub_saturating(Millis a, Millis b) {
    Millis out = 0;
    // Subtracting a positive b can only overflow downward.
    if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? min_millis : max_millis;
    return out;
}

bool earlier(const Local& a, const Local& b) { return std::tie(a.date, a.time) < std::tie(b.date, b.time); }

Local from_local_seconds(std::int64_t secs) {
    secs = std::clamp(secs, earliest_local, latest_local);
    const date::local_seconds t{std::chrono::seconds{secs}};
    const auto day = date::floor<date::days>(t);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> hms{t - day};
    return {{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())},
            {int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count())}};
}

Local local_at(Millis instant, zones::Zone zone) {
    // Floors to whole seconds: −1500 ms gives −1 − 1 = −2 s, not the −1 that truncation gives.
    std::int64_t secs = instant / 1000 - (instant % 1000 < 0 ? 1 : 0);
    // Two days inside each end of the range, so that adding a zone's offset cannot carry the time
    // past year 0 or year 9999.
    secs = std::clamp(secs, earliest_local + 86400 * 2, latest_local - 86400 * 2);
    const date::sys_seconds sys{std::chrono::seconds{secs}};
    if (!zone) return from_local_seconds(secs);
    // If the zone's conversion throws, the instant is read as UTC.
    try {
        return from_local_seconds(zone->to_local(sys).time_since_epoch().count());
    } catch (const std::exception&) {
        return from_local_seconds(secs);
    }
}

std::optional<zones::Date> add_days(zones::Date d, std::int64_t days) {
    // 3,660,000 days is more than 10,000 years, so any larger count passes year 9999 from any
    // start, and the sum below stays small.
    if (days > 3660000) return std::nullopt;  // past year 9999 from any start
    const date::sys_days moved =
        date::sys_days{date::year{d.year} / date::month{d.month} / date::day{d.day}} + date::days{days};
    const date::year_month_day ymd{moved};
    if (int(ymd.year()) > 9999) return std::nullopt;
    return zones::Date{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

std::int64_t days_between(zones::Date from, zones::Date to) {
    const auto a = date::sys_days{date::year{from.year} / date::month{from.month} / date::day{from.day}};
    const auto b = date::sys_days{date::year{to.year} / date::month{to.month} / date::day{to.day}};
    // Negative when `to` is earlier than `from`.
    return (b - a).count();
}

}  // namespace upnext
