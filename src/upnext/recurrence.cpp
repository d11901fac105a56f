/*
 * Prepares a master's RRULE text and walks it into instants. build_rule keeps only the parts it
 * knows, upper-cases their names and rewrites UNTIL as UTC text. expand_rule reads that text with
 * read_rule and builds a Series up to a horizon. It then turns each local occurrence into an
 * instant in rule_zone and applies COUNT, UNTIL, the exception dates, the window and the limits,
 * charging the shared Budget. rule_occurrences and library_occurrences give lists of local times:
 * one from the Series and one from libical's own iterator.
 */
#include "upnext/recurrence.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <libical/ical.h>

#include "upnext/local_time.hpp"
#include "upnext/series.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace upnext {
namespace {

namespace utf8 = util::utf8;

// Every other part, RSCALE among them, is dropped from the rule.
constexpr std::array<std::string_view, 14> rule_parts{"FREQ",      "WKST",     "UNTIL",   "COUNT",   "INTERVAL",
                                                      "BYSECOND",  "BYMINUTE", "BYHOUR",  "BYDAY",   "BYMONTHDAY",
                                                      "BYYEARDAY", "BYWEEKNO", "BYMONTH", "BYSETPOS"};

// Formats as YYYYMMDDTHHMMSSZ, read with no zone.
std::string utc_text(Millis instant) {
    const Local t = local_at(instant, nullptr);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02d%02d%02dZ", t.date.year, t.date.month, t.date.day,
                  t.time.hour, t.time.minute, t.time.second);
    return buffer;
}

// A floating date-time, since zone is null and is_date is 0.
icaltimetype to_ical(const LocalTime& t) {
    icaltimetype out = icaltime_null_time();
    out.year = t.date.year;
    out.month = int(t.date.month);
    out.day = int(t.date.day);
    out.hour = t.time.hour;
    out.minute = t.time.minute;
    out.second = t.time.second;
    out.is_date = 0;
    out.zone = nullptr;
    return out;
}

// Frees the libical iterator when the walk leaves scope. Copying is deleted so the iterator is
// never freed twice.
struct Iterator {
    icalrecur_iterator* it = nullptr;
    Iterator() = default;
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;
    ~Iterator() {
        if (it) icalrecur_iterator_free(it);
    }
};

// The recurrence library's own walk of a rule, which tests hold our series against for the
// shapes it gets right.
std::optional<std::vector<LocalTime>> library_occurrences(const std::string& text, const LocalTime& start,
                                                          const LocalTime& until, std::size_t limit,
                                                          const std::optional<LocalTime>& from) {
    icalrecurrencetype rule = icalrecurrencetype_from_string(text.c_str());
    if (rule.freq == ICAL_NO_RECURRENCE) return std::nullopt;
    // The until passed in replaces any UNTIL in the text, and libical compares it as a local time.
    rule.until = to_ical(until);
    Iterator walk;
    walk.it = icalrecur_iterator_new(rule, to_ical(start));
    if (!walk.it) return std::nullopt;
    std::vector<LocalTime> out;
    while (out.size() < limit) {
        const icaltimetype t = icalrecur_iterator_next(walk.it);
        if (icaltime_is_null_time(t)) break;
        // A second of 60 is read as 59.
        const LocalTime next{{t.year, unsigned(t.month), unsigned(t.day)}, {t.hour, t.minute, std::min(t.second, 59)}};
        if (std::tie(next.date, next.time) > std::tie(until.date, until.time)) break;
        // Times before `from` are walked but skipped, so they do not use up `limit`.
        if (from && std::tie(next.date, next.time) < std::tie(from->date, from->time)) continue;
        out.push_back(next);
    }
    return out;
}

}  // namespace

// The rule is split on ';' and parts without '=' are ignored. Names are trimmed and upper-cased
// and values are trimmed. Repeated parts are kept in order.
std::optional<RuleText> build_rule(std::string_view rule, zones::Zone rule_zone) {
    RuleText out;
    std::vector<std::string> parts;
    while (true) {
        const std::size_t semicolon = rule.find(';');
        const std::string_view part = rule.substr(0, semicolon);
        if (const std::size_t eq = part.find('='); eq != std::string_view::npos) {
            const std::string name = util::ascii::to_upper(utf8::trim(part.substr(0, eq)));
            const std::string_view value = utf8::trim(part.substr(eq + 1));
            if (std::find(rule_parts.begin(), rule_parts.end(), name) != rule_parts.end()) {
                if (name == "UNTIL") {
                    const auto stamp = zones::parse_stamp(value);
                    if (!stamp) return std::nullopt;
                    std::optional<Millis> instant;
                    // A date UNTIL means 23:59:59 of that day in rule_zone. A floating one is read
                    // in rule_zone. UTC and zoned stamps are read in their own zone.
                    if (stamp->kind == zones::Stamp::Kind::Date)
                        instant = zones::from_local(stamp->date, {23, 59, 59}, rule_zone);
                    else if (stamp->kind == zones::Stamp::Kind::Floating)
                        instant = zones::from_local(stamp->date, stamp->time, rule_zone);
                    else
                        instant = zones::instant(*stamp, nullptr);
                    // An UNTIL that cannot be read fails the whole rule, rather than leaving it
                    // without an end.
                    if (!instant) return std::nullopt;
                    out.until = *instant;
                    parts.push_back("UNTIL=" + utc_text(*instant));
                } else {
                    parts.push_back(name + "=" + std::string(value));
                }
            }
        }
        if (semicolon == std::string_view::npos) break;
        rule.remove_prefix(semicolon + 1);
    }
    // Joins the kept parts with ';'. The text is empty when no part is known.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.text.push_back(';');
        out.text += parts[i];
    }
    return out;
}

// The instants of a ruled master that lie in [window_start, window_end), at most
// `kept_per_master`, as the expansion rules take them.
Outcome expand_rule(const ics::Entry& entry, const RuleText& rule_text, zones::Zone rule_zone, zones::Zone local,
                    bool all_day, Millis window_start, Millis window_end, const Limits& limits, Budget& budget,
                    std::vector<Millis>& collected) {
    // All-day masters are walked at the zero time of day, so their times are only days.
    const Local start{entry.start.date, all_day ? zones::TimeOfDay{} : entry.start.time};
    const auto rule = read_rule(rule_text.text, start);
    if (!rule) return Outcome::LeftOut;
    // The library compares UNTIL as a local time; ours is an instant, so it is checked
    // here. COUNT is counted here too.
    const int count = rule->count;
    // The series stops one day past the window's end, read as a wall-clock time in rule_zone, so
    // that an offset between wall time and instant does not lose occurrences near the edge. An
    // earlier UNTIL, also plus a day, lowers the horizon.
    Local horizon = local_at(add_saturating(window_end, 86400000), rule_zone);
    if (rule_text.until) {
        const Local until_local = local_at(add_saturating(*rule_text.until, 86400000), rule_zone);
        if (earlier(until_local, horizon)) horizon = until_local;
    }
    Series series(*rule, start, horizon);
    // Without COUNT nothing before the window is counted, so the search begins at the
    // period that can reach it. Three hours early: a local time skipped by a change of
    // offset is placed an hour later than it reads, and a repeated hour reads twice.
    if (count <= 0) {
        const Local from = local_at(sub_saturating(window_start, 3 * 3600000), rule_zone);
        if (earlier(start, from)) series.skip_to(from);
    }

    // Exception dates are placed in the local zone, so they must match the occurrence's instant
    // exactly.
    const std::unordered_set<Millis> exceptions = [&] {
        std::unordered_set<Millis> out;
        for (const auto& stamp : entry.exceptions)
            if (const auto at = zones::instant(stamp, local)) out.insert(*at);
        return out;
    }();

    std::uint64_t produced = 0;  // every occurrence of the rule, exceptions included
    std::uint64_t taken = 0;
    Outcome outcome = Outcome::Done;
    while (true) {
        if (budget.out()) {
            outcome = Outcome::LeftOut;
            break;
        }
        // COUNT counts every occurrence produced, including those that cannot be placed and those
        // excepted.
        if (count > 0 && produced >= std::uint64_t(count)) break;
        const auto at_local = series.next();
        if (!at_local) {
            // The series stops either at the horizon or because it hit its period cap. Only the
            // cap counts as left out.
            if (series.gave_up()) outcome = Outcome::LeftOut;
            break;
        }
        ++produced;
        const auto at = all_day ? zones::from_local(at_local->date, {}, rule_zone)
                                : zones::from_local(at_local->date, at_local->time, rule_zone);
        if (!at) continue;
        // UNTIL is checked as an instant, and the first occurrence past it ends the walk.
        if (rule_text.until && *at > *rule_text.until) break;
        if (exceptions.count(*at)) continue;
        // Each occurrence that is not excepted costs budget, including those before the window.
        --budget.examined_left;
        ++taken;
        // The first instant at or past the window's end ends the walk.
        if (*at >= window_end) break;
        if (*at >= window_start) {
            collected.push_back(*at);
            // Reaching kept_per_master ends the walk as Done, with the occurrences kept.
            if (collected.size() >= limits.kept_per_master) break;
        }
        // Examining more than examined_per_master gives up on the master.
        if (taken >= limits.examined_per_master) {
            outcome = Outcome::LeftOut;
            break;
        }
    }
    // A master that is left out contributes nothing, never a partial list.
    if (outcome == Outcome::LeftOut) collected.clear();
    return outcome;
}

// library_only gives libical's walk, otherwise the Series is used. The result is a list of local
// times capped at `limit`.
std::optional<std::vector<LocalTime>> rule_occurrences(std::string_view rule_text, const LocalTime& start,
                                                       const LocalTime& until, std::size_t limit, bool library_only,
                                                       const std::optional<LocalTime>& from) {
    const std::string text(rule_text);
    if (library_only) return library_occurrences(text, start, until, limit, from);
    const auto rule = read_rule(text, Local{start.date, start.time});
    if (!rule) return std::nullopt;
    Series series(*rule, Local{start.date, start.time}, Local{until.date, until.time});
    // skip_to lands on the start of a period, so the times before `from` inside it are still
    // filtered below.
    if (from) series.skip_to(Local{from->date, from->time});
    std::vector<LocalTime> out;
    while (out.size() < limit) {
        const auto next = series.next();
        if (!next) break;
        if (from && std::tie(next->date, next->time) < std::tie(from->date, from->time)) continue;
        out.push_back({next->date, next->time});
    }
    return out;
}

}  // namespace upnext
