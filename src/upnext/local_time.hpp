#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "upnext.hpp"
#include "zones.hpp"

// Local times and instants as the calendar expansion reckons with them.
namespace upnext {

inline constexpr Millis max_millis = std::numeric_limits<Millis>::max();
inline constexpr Millis min_millis = std::numeric_limits<Millis>::min();

// Instants that pass the range stop at its end.
Millis add_saturating(Millis a, Millis b);
Millis sub_saturating(Millis a, Millis b);

// A wall-clock time without a zone.
struct Local {
    zones::Date date;
    zones::TimeOfDay time;
};

inline constexpr std::int64_t latest_local = 253402300799;    // 9999-12-31 23:59:59
inline constexpr std::int64_t earliest_local = -62167219200;  // 0000-01-01 00:00:00

bool earlier(const Local& a, const Local& b);

// The local time `secs` seconds from 1970-01-01 00:00:00 (clamped to years 0 to 9999).
Local from_local_seconds(std::int64_t secs);

// The wall-clock time in `zone` at an instant (clamped to years 0 to 9999).
Local local_at(Millis instant, zones::Zone zone);

// `days` days after `d`; none past year 9999.
std::optional<zones::Date> add_days(zones::Date d, std::int64_t days);
std::int64_t days_between(zones::Date from, zones::Date to);

}  // namespace upnext
