#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"
#include "zones.hpp"

namespace ics {

inline constexpr std::string_view NOT_A_CALENDAR = "the reply isn't a calendar Mirevane can read";
inline constexpr std::size_t max_open_components = 16;

// A DURATION in whole seconds.
struct Seconds {
    std::int64_t count = 0;
    bool operator==(const Seconds&) const = default;
};

// How an event ends: a DTEND stamp, a DURATION, or nothing given.
using End = std::variant<std::monostate, zones::Stamp, Seconds>;

// One VEVENT as read, in the order of the text.
struct Entry {
    std::string uid;    // empty without a UID
    std::string title;  // the unescaped SUMMARY, empty without one
    std::vector<zones::Stamp> exceptions;
    std::optional<std::string> rule;
    End end;
    zones::Stamp start;
    std::optional<zones::Stamp> recurrence_id;  // set on an override
    bool cancelled = false;
};

struct Calendar {
    std::vector<Entry> entries;
    std::uint64_t left_out = 0;  // events dropped while reading
};

// Reads a reply as iCalendar text. Zone names that can't be resolved are added to
// `unresolved`. Fails only when the text isn't a calendar or nests too deep.
util::Result<Calendar> parse(std::string_view bytes, zones::Unresolved& unresolved);

// A DURATION value in seconds, or none when it isn't one.
std::optional<std::int64_t> parse_duration(std::string_view value);

}  // namespace ics
