/*
 * Reads calendar times out of feed text and places them on the Unix millisecond timeline with the
 * time-zone database. parse_date and parse_stamp turn the basic-format digits into a Stamp, and
 * read_time applies the VALUE and TZID parameters, resolving zone names through resolve. Every
 * zone lookup goes through one sorted in-memory index built on first use, so a name is only
 * compared, never opened. instant and from_local turn a Stamp into milliseconds, local_date goes
 * back to a calendar date, and throughout a null Zone means UTC.
 */
#include "zones.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <date/date.h>
#include <date/tz.h>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace zones {
namespace {

// Empty text also passes, so callers check the length first.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only; callers pass at most four, so the int can't overflow: "2024" gives 2024.
int number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

// Zone names a feed may name: the database's, held in memory and sorted. The name
// "localtime" is the system's alias for this PC's zone, not a zone a feed can mean.
struct ZoneIndex {
    std::vector<std::pair<std::string_view, Zone>> names;
};

// The index is built once, on the first call; later calls share it.
const ZoneIndex& zone_index() {
    static const ZoneIndex index = [] {
        ZoneIndex built;
        try {
            const auto& db = date::get_tzdb();
            for (const auto& zone : db.zones) {
                const std::string_view name = zone.name();
                if (name.empty() || name == "localtime") continue;
                built.names.emplace_back(name, &zone);
            }
        } catch (const std::exception&) {
            // No database: every name goes the unresolved way and times fall back to UTC.
        }
        // find_zone bisects in the same byte order, so this sort must stay. Without a database the
        // vector is empty and every lookup misses.
        std::sort(built.names.begin(), built.names.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return built;
    }();
    return index;
}

// Drops the control characters U+0000-U+001F and U+007F-U+009F and keeps at most
// `limit` characters of what is left.
std::string printable_prefix(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t count = 0;
    // Counts kept code points, not bytes, and stops as soon as `limit` of them are kept; skipped
    // control characters don't count.
    for (std::size_t i = 0; i < text.size() && count < limit;) {
        const auto c = util::utf8::next(text, i);
        if (!util::utf8::is_control(c.point)) {
            out.append(text.substr(i, c.length));
            ++count;
        }
        i += c.length;
    }
    return out;
}

}  // namespace

std::optional<Date> parse_date(std::string_view text) {
    // "20240229" gives 2024-02-29; "20230229" has eight digits but fails ymd.ok().
    if (text.size() != 8 || !all_digits(text)) return std::nullopt;
    const Date out{number(text.substr(0, 4)), unsigned(number(text.substr(4, 2))), unsigned(number(text.substr(6, 2)))};
    const date::year_month_day ymd{date::year{out.year}, date::month{out.month}, date::day{out.day}};
    if (!ymd.ok()) return std::nullopt;
    return out;
}

std::optional<Stamp> parse_stamp(std::string_view text) {
    // The length check runs before a trailing Z is stripped, so "20240301Z" (nine characters) goes
    // on, finds no T and fails. "20240301T090000Z" gives a Utc stamp at 09:00:00.
    text = util::utf8::trim(text);
    if (text.size() == 8) {
        const auto day = parse_date(text);
        if (!day) return std::nullopt;
        return Stamp{Stamp::Kind::Date, *day, {}, nullptr};
    }
    bool in_utc = false;
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        text.remove_suffix(1);
        in_utc = true;
    }
    const std::size_t t = text.find_first_of("Tt");
    if (t == std::string_view::npos) return std::nullopt;
    const auto day = parse_date(text.substr(0, t));
    const std::string_view clock = text.substr(t + 1);
    // The date part must be exactly eight digits and the clock exactly six; fractions or
    // separators fail.
    if (!day || clock.size() != 6 || !all_digits(clock)) return std::nullopt;
    const int hour = number(clock.substr(0, 2));
    const int minute = number(clock.substr(2, 2));
    // A leap second (60) and anything up to 99 read as the last second of the minute.
    const int second = std::min(number(clock.substr(4, 2)), 59);
    // Hour 24 and minute 60 are refused, unlike the clamped second.
    if (hour > 23 || minute > 59) return std::nullopt;
    return Stamp{in_utc ? Stamp::Kind::Utc : Stamp::Kind::Floating, *day, {hour, minute, second}, nullptr};
}

Zone find_zone(std::string_view name) {
    // Only names from the database itself are ever answered; these shapes can't be
    // among them, and refusing them early keeps a hostile name from going further.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return nullptr;
    const auto& names = zone_index().names;
    // Matching is exact and case-sensitive: "europe/berlin" finds nothing.
    const auto it = std::lower_bound(names.begin(), names.end(), name,
                                     [](const auto& entry, std::string_view n) { return entry.first < n; });
    if (it == names.end() || it->first != name) return nullptr;
    return it->second;
}

Zone utc() {
    // Computed once: "Etc/UTC" first, then "UTC"; null when neither exists, which still reads as
    // UTC.
    static const Zone zone = [] {
        if (const Zone z = find_zone("Etc/UTC")) return z;
        return find_zone("UTC");
    }();
    return zone;
}

Zone this_pc() {
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        return utc();
    }
}

std::string name_of(Zone zone) { return zone ? zone->name() : std::string("UTC"); }

// The steps run in order: length cap, the Microsoft UTC name, an exact database name, the WINDOWS
// table, then the text after each slash. "x/Europe/Berlin" tries "Europe/Berlin" before "Berlin",
// and a leading slash rejected by find_zone is retried here without it.
Zone resolve(std::string_view tzid) {
    if (tzid.size() > 128) return nullptr;
    if (util::ascii::equals_ignoring_case(tzid, "tzone://Microsoft/Utc")) {
        // Null also stands for UTC; answer the database's zone when there is one.
        if (const Zone z = utc()) return z;
    }
    if (const Zone z = find_zone(tzid)) return z;
    // Bisection needs WINDOWS sorted in byte order, as its declaration says.
    const auto row = std::lower_bound(WINDOWS.begin(), WINDOWS.end(), tzid,
                                      [](const WindowsName& w, std::string_view n) { return w.windows < n; });
    if (row != WINDOWS.end() && row->windows == tzid) {
        if (const Zone z = find_zone(row->iana)) return z;
    }
    for (std::size_t slash = tzid.find('/'); slash != std::string_view::npos; slash = tzid.find('/', slash + 1)) {
        if (const Zone z = find_zone(tzid.substr(slash + 1))) return z;
    }
    return nullptr;
}

std::optional<Stamp> read_time(const Params& params, std::string_view value, Unresolved& unresolved) {
    value = util::utf8::trim(value);
    const auto value_param =
        std::find_if(params.begin(), params.end(), [](const Param& p) { return p.name == "VALUE"; });
    // Parameter names match exactly; the VALUE value ignores case. Only the first eight characters
    // are read, so text after the date is ignored.
    if (value_param != params.end() && util::ascii::equals_ignoring_case(value_param->value, "date")) {
        if (value.size() < 8) return std::nullopt;
        const auto day = parse_date(value.substr(0, 8));
        if (!day) return std::nullopt;
        return Stamp{Stamp::Kind::Date, *day, {}, nullptr};
    }
    auto stamp = parse_stamp(value);
    // Only a floating time takes the TZID; Date, Utc stamps and failures come back unchanged.
    if (!stamp || stamp->kind != Stamp::Kind::Floating) return stamp;
    const auto tzid = std::find_if(params.begin(), params.end(), [](const Param& p) { return p.name == "TZID"; });
    if (tzid == params.end()) return stamp;

    const std::string_view name = util::utf8::trim(tzid->value);
    // The Microsoft UTC name counts as resolved even when resolve answers null, because null means
    // UTC.
    const bool known_utc = name.size() <= 128 && util::ascii::equals_ignoring_case(name, "tzone://Microsoft/Utc");
    if (const Zone zone = resolve(name); zone || known_utc) {
        stamp->kind = Stamp::Kind::Zoned;
        stamp->zone = zone;
        return stamp;
    }
    // The untrimmed value is cleaned and cut to 64 characters before the duplicate check. The
    // stamp stays Floating, so it is later placed in this PC's zone.
    std::string recorded = printable_prefix(tzid->value, 64);
    if (unresolved.size() < max_unresolved &&
        std::find(unresolved.begin(), unresolved.end(), recorded) == unresolved.end())
        unresolved.push_back(std::move(recorded));
    return stamp;
}

std::optional<Millis> from_local(Date day, TimeOfDay time, Zone zone) {
    using namespace std::chrono;
    const date::year_month_day ymd{date::year{day.year}, date::month{day.month}, date::day{day.day}};
    if (!ymd.ok()) return std::nullopt;
    const date::local_seconds local =
        date::local_days{ymd} + hours{time.hour} + minutes{time.minute} + seconds{time.second};
    // With no zone the local time is read as UTC: 1970-01-02 00:00:00 gives 86400000.
    if (!zone) return (local.time_since_epoch().count()) * 1000;
    try {
        // Tries the time as written, then an hour later. Where clocks jump from 02:00 to 03:00,
        // 02:30 doesn't exist and becomes 03:30. Any exception from get_info ends the search with
        // none.
        for (const seconds shift : {seconds{0}, seconds{3600}}) {
            const auto moved = local + shift;
            const auto info = zone->get_info(moved);
            // A repeated time takes the earlier instant: the offset in force before the change.
            if (info.result != date::local_info::nonexistent)
                return duration_cast<milliseconds>((moved - info.first.offset).time_since_epoch()).count();
        }
    } catch (const std::exception&) {}
    return std::nullopt;
}

std::optional<Millis> instant(const Stamp& stamp, Zone local) {
    switch (stamp.kind) {
        case Stamp::Kind::Utc: return from_local(stamp.date, stamp.time, nullptr);
        case Stamp::Kind::Zoned: return from_local(stamp.date, stamp.time, stamp.zone);
        case Stamp::Kind::Floating: return from_local(stamp.date, stamp.time, local);
        // A date starts at local midnight.
        case Stamp::Kind::Date: return from_local(stamp.date, {}, local);
    }
    // Reached only by a Kind value outside the four above.
    return std::nullopt;
}

Date local_date(Millis at, Zone zone) {
    using namespace std::chrono;
    const date::sys_time<milliseconds> instant{milliseconds{at}};
    seconds offset{0};
    if (zone) {
        try {
            // With a null zone or a failed lookup the offset stays zero, giving the UTC date.
            // floor rounds toward earlier times, so at = -1 gives 1969-12-31. At 0 in a zone ten
            // hours ahead, the result is 1970-01-01.
            offset = zone->get_info(floor<seconds>(instant)).offset;
        } catch (const std::exception&) {}
    }
    const date::year_month_day ymd{floor<date::days>(instant + offset)};
    return Date{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

}  // namespace zones
