/*
 * Turns a fetched calendar reply into a sorted, deduplicated list of events that overlap [now, now
 * + window). read parses the ICS text, reports each unknown zone once per Memory, calls expand and
 * reports the left-out count only when it changes. expand makes two passes over the entries. The
 * first collects the instants that overrides replace, keyed by UID. The second works out each
 * uncancelled entry's length and occurrences, either its own start or the instants of expand_rule,
 * drops the replaced ones and builds Events. One Budget is shared by all entries, so a large
 * master can exhaust it for those after it.
 */
#include "upnext.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "ics.hpp"
#include "net.hpp"
#include "upnext/local_time.hpp"
#include "upnext/recurrence.hpp"
#include "util/diag.hpp"
#include "util/utf8.hpp"

// Reading a feed: the expansion of its events into the occurrences of the window, and the
// limits that bound it.
namespace upnext {
namespace {

namespace utf8 = util::utf8;
// clean_title cuts the title to this with utf8::head. It also stops scanning once 4 × 120 + 64 =
// 544 non-white characters have been kept.
constexpr std::size_t title_limit = 120;
// One hour, added to how far back all-day masters are searched.
constexpr Millis all_day_margin = 3600000;

std::string zone_line(const std::string& name) {
    return "The calendar feed has a time zone Mirevane doesn't know, " + name + "; its times are read as this PC's.";
}

std::string left_out_line(std::uint64_t count) {
    return "Left out " + std::to_string(count) + ": events of the calendar feed that Mirevane can't read.";
}

// Direction overrides could reorder the card's text, and control characters have no
// place on one line.
std::string clean_title(std::string_view raw) {
    // The reservation is capped at 4096 bytes, so a huge raw title does not reserve its full size.
    std::string kept;
    kept.reserve(std::min(raw.size(), std::size_t(4096)));
    // Anything past the cut can't matter beyond the white space trimmed before it.
    std::size_t i = 0;
    std::size_t printable = 0;
    // Example: for a 10,000-character title the loop stops after 544 kept characters that are not
    // white space.
    while (i < raw.size() && printable < title_limit * 4 + 64) {
        const auto next = utf8::next(raw, i);
        i += next.length;
        char32_t c = next.point;
        // The ranges U+202A to U+202E and U+2066 to U+2069 are dropped.
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
        // Tabs and line breaks become spaces, so words on either side stay apart. Every other
        // control character is dropped.
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
        else if (utf8::is_control(c))
            continue;
        utf8::append(kept, c);
        // White space does not count toward the cap, so spaces cannot cut the scan short.
        if (!utf8::is_white_space(c)) ++printable;
    }
    // Trimming again after the cut removes a space left at the end when the cut falls right after
    // one.
    return std::string(utf8::trim(utf8::head(utf8::trim(kept), title_limit)));
}

}  // namespace

std::vector<Event> expand(const ics::Calendar& calendar, Millis now, zones::Zone local, const Limits& limits,
                          std::uint64_t& left_out) {
    // The deadline and the examined count in budget bound the whole call, across every entry.
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    // Saturates, so a `now` near the top of the range still gives a window end and does not
    // overflow.
    const Millis window_end = add_saturating(now, window);
    Budget budget{limits.examined_per_fetch, deadline};

    // The string_views point into calendar.entries, which outlives this set.
    std::set<std::pair<std::string_view, Millis>> overrides;
    for (const auto& entry : calendar.entries) {
        // An entry without a RECURRENCE-ID or a UID cannot name the occurrence it replaces.
        // Cancelled overrides are collected too, so they still remove the master's occurrence
        // while adding none of their own.
        if (!entry.recurrence_id || entry.uid.empty()) continue;
        if (const auto at = zones::instant(*entry.recurrence_id, local)) overrides.emplace(entry.uid, *at);
    }

    std::vector<Event> events;
    for (const auto& entry : calendar.entries) {
        if (entry.cancelled) continue;
        const bool all_day = entry.start.kind == zones::Stamp::Kind::Date;

        // Timed entries last this many milliseconds, all-day ones this many days.
        Millis length = 0;
        std::int64_t days = 1;
        if (!all_day) {
            // For a timed entry, DTEND minus start, or DURATION in milliseconds, floored at 0. If
            // either end cannot be placed, or neither DTEND nor DURATION is given, the length
            // stays 0.
            if (const auto* end = std::get_if<zones::Stamp>(&entry.end)) {
                const auto a = zones::instant(entry.start, local);
                const auto b = zones::instant(*end, local);
                if (a && b) length = std::max<Millis>(sub_saturating(*b, *a), 0);
            } else if (const auto* duration = std::get_if<ics::Seconds>(&entry.end)) {
                length = std::max<Millis>(duration->count * 1000, 0);
            }
        } else {
            if (const auto* end = std::get_if<zones::Stamp>(&entry.end)) {
                // An all-day entry whose DTEND has a time keeps the default of one day.
                if (end->kind == zones::Stamp::Kind::Date)
                    days = std::max<std::int64_t>(days_between(entry.start.date, end->date), 1);
            } else if (const auto* duration = std::get_if<ics::Seconds>(&entry.end)) {
                // Rounds up to whole days: 90,000 seconds gives (90,000 + 86,399) / 86,400 = 2
                // days, and 0 seconds gives 0, which is raised to 1.
                days = std::max<std::int64_t>((duration->count + 86399) / 86400, 1);
            }
        }

        std::vector<Millis> occurrences;
        // An override contributes only its own start. It is not expanded, filtered against other
        // overrides or charged to the budget.
        if (entry.recurrence_id) {
            const auto at = zones::instant(entry.start, local);
            if (!at) continue;
            occurrences.push_back(*at);
        } else {
            // The search starts early enough to find occurrences that began before now but are
            // still running. For example, a 2-day all-day event searches from now − 172,800,000 −
            // 3,600,000. The day count is capped so that days × 86,400,000 cannot overflow.
            const Millis window_start =
                all_day
                    ? sub_saturating(now, add_saturating(days > max_millis / 86400000 ? max_millis : days * 86400000,
                                                         all_day_margin))
                    : sub_saturating(now, length);
            const auto placed = zones::instant(entry.start, local);
            // A start that cannot be placed makes the whole entry count as left out.
            if (!placed) {
                ++left_out;
                continue;
            }
            if (!entry.rule) {
                // Its one occurrence is taken like any other: not once the budget is spent.
                if (budget.out()) {
                    ++left_out;
                    continue;
                }
                // A single occurrence costs one unit of the budget, the same as one rule
                // occurrence.
                --budget.examined_left;
                occurrences.push_back(*placed);
            } else {
                // UTC starts expand with no zone, zoned starts in their own zone, and floating or
                // date starts in the local zone.
                const zones::Zone rule_zone = entry.start.kind == zones::Stamp::Kind::Utc     ? nullptr
                                              : entry.start.kind == zones::Stamp::Kind::Zoned ? entry.start.zone
                                                                                              : local;
                const auto rule_text = build_rule(*entry.rule, rule_zone);
                // A rule that cannot be built, or an expansion that gives up, counts the master as
                // left out once. expand_rule has already cleared the occurrences it collected.
                if (!rule_text || expand_rule(entry, *rule_text, rule_zone, local, all_day, window_start, window_end,
                                              limits, budget, occurrences) == Outcome::LeftOut) {
                    ++left_out;
                    continue;
                }
            }
            // Removes the instants whose (UID, instant) pair matches an override's RECURRENCE-ID.
            // An entry without a UID is not matched.
            if (!entry.uid.empty()) {
                std::erase_if(occurrences, [&](Millis at) { return overrides.count({entry.uid, at}) > 0; });
            }
        }

        if (occurrences.empty()) continue;
        const std::string title = clean_title(entry.title);
        for (const Millis at : occurrences) {
            Event event{title, at, 0, all_day};
            if (!all_day) {
                // A timed occurrence whose end would overflow is dropped.
                if (__builtin_add_overflow(at, length, &event.end)) continue;
            } else {
                // An all-day occurrence runs from the zero time of its local day to the zero time
                // `days` days later. If any of those steps fails, the occurrence is dropped.
                const Local day = local_at(at, local);
                const auto start = zones::from_local(day.date, {}, local);
                const auto end_day = add_days(day.date, days);
                if (!start || !end_day) continue;
                const auto end = zones::from_local(*end_day, {}, local);
                if (!end) continue;
                event.start = *start;
                event.end = *end;
            }
            // Keeps an event that starts before the window's end and ends after now. A zero-length
            // event exactly at now ends at now, so it is dropped.
            if (event.start < window_end && event.end > now) events.push_back(std::move(event));
        }
    }

    // Sorting by start, end and title puts equal events next to each other, so the loop below
    // removes duplicates in one pass.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end < b.end;
        return a.title < b.title;
    });
    std::vector<Event> unique;
    for (auto& event : events) {
        // Compares with Event's == against the last kept event only, which is enough because of
        // the sort.
        if (!unique.empty() && unique.back() == event) continue;
        unique.push_back(std::move(event));
    }
    // Cut after sorting, so the earliest `answered` events are the ones kept.
    if (unique.size() > limits.answered) unique.resize(limits.answered);
    return unique;
}

// Errors from the ICS parser are returned as they are. Everything past parsing only reports and
// counts.
util::Result<std::vector<Event>> read(std::string_view reply, Millis now, Memory& memory, zones::Zone local,
                                      const Limits& limits) {
    zones::Unresolved unresolved;
    auto calendar = ics::parse(reply, unresolved);
    if (!calendar) return calendar.error();
    for (const auto& name : unresolved) {
        // A zone name is reported once for each Memory, not once per reading.
        if (memory.reported_zones.insert(name).second) util::diag(zone_line(name));
    }
    // Starts from the parser's own count of entries it skipped, and expand adds to it.
    std::uint64_t left_out = calendar->left_out;
    auto events = expand(*calendar, now, local, limits, left_out);
    // A count is reported only when it is non-zero and differs from the last reading. Storing it
    // even when zero means the same count is reported again after a clean reading.
    if (left_out != 0 && left_out != memory.last_left_out) util::diag(left_out_line(left_out));
    memory.last_left_out = left_out;
    return events;
}

// Gives the Fetch that production uses: an HTTP GET with the module's timeout, size limit and
// redirect limit.
Fetch network_fetch() {
    return [](const std::string& address) -> util::Result<std::string> {
        return net::get(std::chrono::duration_cast<std::chrono::milliseconds>(fetch_timeout), fetch_limit,
                        fetch_redirects, address);
    };
}

// Fetch errors are returned as they are. The body is read with read's default limits.
util::Result<std::vector<Event>> fetch(const std::string& url, Millis now, Memory& memory, const Fetch& get,
                                       zones::Zone local) {
    auto body = get(url);
    if (!body) return body.error();
    return read(*body, now, memory, local);
}

}  // namespace upnext
