#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace zones {

// A zone of the time-zone database; this PC's zone is one too (the caller passes it in).
// Null stands for UTC, so a system without a zone database still places times.
using Zone = const date::time_zone*;

// Unix milliseconds.
using Millis = std::int64_t;

struct Date {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    auto operator<=>(const Date&) const = default;
};

// Whole seconds only: hour 0-23, minute and second 0-59.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    auto operator<=>(const TimeOfDay&) const = default;
};

// A calendar time as read from a feed.
struct Stamp {
    enum class Kind { Date, Utc, Zoned, Floating };
    Kind kind = Kind::Date;
    Date date;
    TimeOfDay time;       // 00:00:00 for a Date
    Zone zone = nullptr;  // set only for Zoned
    bool operator==(const Stamp&) const = default;
};

// One property parameter; names in upper case, values as written.
struct Param {
    std::string name;
    std::string value;
};
using Params = std::vector<Param>;

// Zone names one fetch couldn't resolve: at most 20, no repeats, in the order met.
inline constexpr std::size_t max_unresolved = 20;
using Unresolved = std::vector<std::string>;

std::optional<Date> parse_date(std::string_view text);
std::optional<Stamp> parse_stamp(std::string_view text);
std::optional<Stamp> read_time(const Params& params, std::string_view value, Unresolved& unresolved);

// The instant of a local date and time in `zone`: a repeated time takes the earlier
// instant, a skipped one is moved an hour later; none when even that doesn't exist.
std::optional<Millis> from_local(Date date, TimeOfDay time, Zone zone);
// Dates and floating times are placed in `local`, this PC's zone.
std::optional<Millis> instant(const Stamp& stamp, Zone local);
// The calendar date the clock in `zone` shows at `at`.
Date local_date(Millis at, Zone zone);

// The database zone spelt exactly `name`, looked up among the names held in memory
// (never turned into a path); null when there is none.
Zone find_zone(std::string_view name);
// A TZID value resolved the way feeds write them: database names, Windows names and
// server identifiers that end in a database name. Null when not found.
Zone resolve(std::string_view tzid);
Zone utc();
// This PC's zone as the system sets it; UTC when the system names none.
Zone this_pc();
// The zone's database name.
std::string name_of(Zone zone);

struct WindowsName {
    std::string_view windows;
    std::string_view iana;
};
// Sorted by the Windows name in byte order, looked up by bisection.
extern const std::array<WindowsName, 142> WINDOWS;

}  // namespace zones
