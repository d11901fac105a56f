#include "upnext/recurrence.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <date/date.h>
#include <libical/ical.h>

#include "upnext/local_time.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace upnext {
namespace {

namespace utf8 = util::utf8;

constexpr std::array<std::string_view, 14> rule_parts{"FREQ",      "WKST",     "UNTIL",   "COUNT",   "INTERVAL",
                                                      "BYSECOND",  "BYMINUTE", "BYHOUR",  "BYDAY",   "BYMONTHDAY",
                                                      "BYYEARDAY", "BYWEEKNO", "BYMONTH", "BYSETPOS"};

std::string utc_text(Millis instant) {
    const Local t = local_at(instant, nullptr);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02d%02d%02dZ", t.date.year, t.date.month, t.date.day,
                  t.time.hour, t.time.minute, t.time.second);
    return buffer;
}

date::local_seconds to_local_seconds(const Local& t) {
    using namespace std::chrono;
    return date::local_days{date::year{t.date.year} / date::month{t.date.month} / date::day{t.date.day}} +
           hours{t.time.hour} + minutes{t.time.minute} + seconds{t.time.second};
}

icaltimetype to_ical(const Local& t) {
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

std::optional<Local> from_ical(const icaltimetype& t) {
    const date::year_month_day ymd{date::year{t.year}, date::month{unsigned(t.month)}, date::day{unsigned(t.day)}};
    if (!ymd.ok()) return std::nullopt;
    if (t.is_date) return Local{{t.year, unsigned(t.month), unsigned(t.day)}, {}};
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60)
        return std::nullopt;
    return Local{{t.year, unsigned(t.month), unsigned(t.day)}, {t.hour, t.minute, std::min(t.second, 59)}};
}

struct Iterator {
    icalrecur_iterator* it = nullptr;
    Iterator() = default;
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;
    ~Iterator() {
        if (it) icalrecur_iterator_free(it);
    }
};

bool none_set(const short* list) { return list[0] == ICAL_RECURRENCE_ARRAY_MAX; }

std::int64_t unit_seconds(icalrecurrencetype_frequency freq) {
    switch (freq) {
        case ICAL_SECONDLY_RECURRENCE: return 1;
        case ICAL_MINUTELY_RECURRENCE: return 60;
        case ICAL_HOURLY_RECURRENCE: return 3600;
        case ICAL_DAILY_RECURRENCE: return 86400;
        case ICAL_WEEKLY_RECURRENCE: return 604800;
        default: return 0;
    }
}

date::sys_days days_of(const zones::Date& d) {
    return date::sys_days{date::year{d.year} / date::month{d.month} / date::day{d.day}};
}

zones::Date date_of(date::sys_days d) {
    const date::year_month_day ymd{d};
    return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

bool positional_days(const icalrecurrencetype& rule) {
    for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        if (icalrecurrencetype_day_position(rule.by_day[i]) != 0) return true;
    return false;
}

// The same rule stepped by the coarsest period it allows. A rule by the second, minute or hour
// whose BY parts fix every finer unit (9:00:00 every day, written by the second), or a daily
// one kept to weekdays, gives the same times period for period when stepped by the day or the
// week; the library then finds an occurrence in every period rather than one in thousands.
icalrecurrencetype coarsest(icalrecurrencetype rule) {
    if (rule.interval > 1 || !none_set(rule.by_set_pos) || !none_set(rule.by_year_day) || !none_set(rule.by_week_no) ||
        rule.rscale != nullptr || positional_days(rule))
        return rule;
    if (rule.freq == ICAL_SECONDLY_RECURRENCE && !none_set(rule.by_second)) rule.freq = ICAL_MINUTELY_RECURRENCE;
    if (rule.freq == ICAL_MINUTELY_RECURRENCE && !none_set(rule.by_minute)) rule.freq = ICAL_HOURLY_RECURRENCE;
    if (rule.freq == ICAL_HOURLY_RECURRENCE && !none_set(rule.by_hour)) rule.freq = ICAL_DAILY_RECURRENCE;
    if (rule.freq == ICAL_DAILY_RECURRENCE && !none_set(rule.by_day) && none_set(rule.by_month_day))
        rule.freq = ICAL_WEEKLY_RECURRENCE;
    return rule;
}

// The occurrences of a rule as local times in ascending order, up to `horizon`.
// The library works each one out through calendar arithmetic that costs microseconds;
// the shapes most feeds use (a fixed step, weekdays of a week, days of a month, a day
// of the year) are stepped here directly and give the same sequence.
class Occurrences {
public:
    // A rule left to the library searches no further than `cap` when that is nearer than
    // `horizon`: the library looks for the next occurrence period by period without end.
    Occurrences(const icalrecurrencetype& given, const Local& start, const Local& horizon, bool library_only = false,
                std::optional<Local> cap = std::nullopt)
        : start_(start), horizon_(horizon), interval_(std::max<std::int64_t>(given.interval, 1)) {
        const icalrecurrencetype rule = library_only ? given : coarsest(given);
        stepped_ = rule;
        const bool plain = !library_only && none_set(rule.by_second) && none_set(rule.by_minute) &&
                           none_set(rule.by_hour) && none_set(rule.by_year_day) && none_set(rule.by_week_no) &&
                           none_set(rule.by_month) && none_set(rule.by_set_pos) && rule.rscale == nullptr;
        const bool no_days = none_set(rule.by_day) && none_set(rule.by_month_day);
        if (plain && no_days && unit_seconds(rule.freq) > 0) {
            kind_ = Kind::Step;
            step_ = interval_ * unit_seconds(rule.freq);
        } else if (plain && none_set(rule.by_month_day) && rule.freq == ICAL_WEEKLY_RECURRENCE &&
                   plain_weekdays(rule)) {
            kind_ = Kind::Weekdays;
            const unsigned first =
                rule.week_start == ICAL_NO_WEEKDAY ? 1 : unsigned(rule.week_start) - 1;  // 0 = Sunday
            const date::weekday day{days_of(start.date)};
            week_ = days_of(start.date) - date::days{(day.c_encoding() + 7 - first) % 7};
        } else if (plain && none_set(rule.by_day) && rule.freq == ICAL_MONTHLY_RECURRENCE && month_days(rule)) {
            kind_ = Kind::MonthDays;
        } else if (plain && no_days && rule.freq == ICAL_YEARLY_RECURRENCE) {
            kind_ = Kind::YearDay;
        } else if (!library_only && rule.freq == ICAL_YEARLY_RECURRENCE && !none_set(rule.by_month) &&
                   none_set(rule.by_second) && none_set(rule.by_minute) && none_set(rule.by_hour) &&
                   none_set(rule.by_day) && none_set(rule.by_year_day) && none_set(rule.by_week_no) &&
                   none_set(rule.by_set_pos) && rule.rscale == nullptr && month_days(rule) && months(rule)) {
            kind_ = Kind::MonthsOfYear;
            // Like the library, refuse a rule no year can ever match (30 February).
            refused_ = std::none_of(months_.begin(), months_.end(), [&](unsigned m) {
                return month_days_.front() <=
                       unsigned(
                           date::year_month_day_last{date::year{2000}, date::month_day_last{date::month{m}}}.day());
            });
        } else {
            kind_ = Kind::Library;
            if (cap && earlier(*cap, horizon_)) {
                horizon_ = *cap;
                capped_ = true;
            }
            bounded_ = rule;
            bounded_.until = to_ical(horizon_);
            iterator_.it = icalrecur_iterator_new(bounded_, to_ical(start));
        }
    }

    // Moves the search to the period holding `from`, in whole intervals from the start, so
    // a series begun decades ago costs no more than one begun last week. Call it before
    // next(), and only when nothing before `from` needs counting (no COUNT).
    void skip_to(const Local& from) {
        if (!earlier(start_, from)) return;
        switch (kind_) {
            case Kind::Library: {
                // The library's own way to move its start misplaces sub-daily steps and
                // occurrences early in a day, so it begins again from a later start of the
                // same series instead.
                const auto later = later_start(from);
                if (!later) return;
                Iterator moved;
                moved.it = icalrecur_iterator_new(bounded_, to_ical(*later));
                if (!moved.it) return;
                std::swap(iterator_.it, moved.it);
                searched_from_ = *later;
                return;
            }
            case Kind::Step: index_ = (to_local_seconds(from) - to_local_seconds(start_)).count() / step_; return;
            case Kind::Weekdays:
                week_ += date::days{(days_of(from.date) - week_).count() / (7 * interval_) * 7 * interval_};
                return;
            case Kind::MonthDays:
            case Kind::YearDay: {
                const std::int64_t months = kind_ == Kind::YearDay ? 12 * interval_ : interval_;
                const std::int64_t span = (std::int64_t(from.date.year) * 12 + from.date.month) -
                                          (std::int64_t(start_.date.year) * 12 + start_.date.month);
                period_ = span / months;
                return;
            }
            case Kind::MonthsOfYear: period_ = (std::int64_t(from.date.year) - start_.date.year) / interval_; return;
        }
    }

    bool ready() const { return kind_ == Kind::Library ? iterator_.it != nullptr : !refused_; }
    // Where the library's search began: the start, or the later start skip_to chose.
    const Local& searched_from() const { return searched_from_; }
    bool library() const { return kind_ == Kind::Library; }
    // The rule as it is stepped: its frequency is the period the search moves by.
    const icalrecurrencetype& stepped() const { return stepped_; }
    // Whether the search stops at the cap rather than at the horizon asked for.
    bool capped() const { return capped_; }
    const Local& horizon() const { return horizon_; }

    std::optional<Local> next() {
        switch (kind_) {
            case Kind::Library: {
                const icaltimetype t = icalrecur_iterator_next(iterator_.it);
                if (icaltime_is_null_time(t)) return std::nullopt;
                return from_ical(t);
            }
            case Kind::Step: {
                const std::int64_t base = to_local_seconds(start_).time_since_epoch().count();
                const long double at = (long double)base + (long double)step_ * (long double)index_++;
                if (at > (long double)latest_local) return std::nullopt;
                return within(from_local_seconds(std::int64_t(at)));
            }
            case Kind::Weekdays:
                while (true) {
                    for (; offset_ < 7; ++offset_) {
                        const auto day = week_ + date::days{offset_};
                        if (!weekdays_[date::weekday{day}.c_encoding()]) continue;
                        const Local candidate{date_of(day), start_.time};
                        if (earlier(candidate, start_)) continue;
                        ++offset_;
                        return within(candidate);
                    }
                    offset_ = 0;
                    week_ += date::days{7 * interval_};
                    if (earlier(horizon_, Local{date_of(week_), {}})) return std::nullopt;
                }
            case Kind::MonthsOfYear:
                while (true) {
                    const std::int64_t year = std::int64_t(start_.date.year) + interval_ * period_;
                    if (year > 9999 || earlier(horizon_, Local{{int(year), 1, 1}, {}})) return std::nullopt;
                    for (; offset_ < months_.size() * month_days_.size(); ++offset_) {
                        const unsigned month = months_[offset_ / month_days_.size()];
                        const unsigned day = month_days_[offset_ % month_days_.size()];
                        const date::year_month_day ymd{date::year{int(year)}, date::month{month}, date::day{day}};
                        if (!ymd.ok()) continue;
                        const Local candidate{{int(year), month, day}, start_.time};
                        if (earlier(candidate, start_)) continue;
                        ++offset_;
                        return within(candidate);
                    }
                    offset_ = 0;
                    ++period_;
                }
            case Kind::MonthDays:
            case Kind::YearDay:
                while (true) {
                    const std::int64_t months = kind_ == Kind::YearDay ? 12 * interval_ : interval_;
                    const std::int64_t month_index =
                        std::int64_t(start_.date.year) * 12 + (start_.date.month - 1) + months * period_;
                    const int year = int(month_index / 12);
                    const unsigned month = unsigned(month_index % 12) + 1;
                    if (year > 9999 || earlier(horizon_, Local{{year, month, 1}, {}})) return std::nullopt;
                    const auto& days = kind_ == Kind::YearDay ? std::vector<unsigned>{start_.date.day} : month_days_;
                    for (; offset_ < days.size(); ++offset_) {
                        const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{days[offset_]}};
                        if (!ymd.ok()) continue;
                        const Local candidate{{year, month, days[offset_]}, start_.time};
                        if (earlier(candidate, start_)) continue;
                        ++offset_;
                        return within(candidate);
                    }
                    offset_ = 0;
                    ++period_;
                }
        }
        return std::nullopt;
    }

private:
    enum class Kind { Library, Step, Weekdays, MonthDays, YearDay, MonthsOfYear };

    // The start moved on by whole intervals to one at least a period and a day before
    // `from` (the library leaves out some occurrences of its start's first day), keeping
    // the day of the month, the weekday and the time of day the rule's defaults are taken
    // from; none when no such start is near (the 31st every five months).
    std::optional<Local> later_start(const Local& from) const {
        const std::int64_t unit = unit_seconds(bounded_.freq);
        if (unit > 0) {
            const std::int64_t step = unit * interval_;
            const std::int64_t span = (to_local_seconds(from) - to_local_seconds(start_)).count();
            const std::int64_t steps = (span - std::max<std::int64_t>(step, 86400)) / step;
            if (steps <= 0) return std::nullopt;
            return from_local_seconds(to_local_seconds(start_).time_since_epoch().count() + steps * step);
        }
        const bool yearly = bounded_.freq == ICAL_YEARLY_RECURRENCE;
        if (!yearly && bounded_.freq != ICAL_MONTHLY_RECURRENCE) return std::nullopt;
        const std::int64_t months = yearly ? 12 * interval_ : interval_;
        const std::int64_t first = std::int64_t(start_.date.year) * 12 + (start_.date.month - 1);
        const std::int64_t target = std::int64_t(from.date.year) * 12 + (from.date.month - 1);
        for (std::int64_t k = (target - first) / months - 1, tries = 0; k > 0 && tries < 48; --k, ++tries) {
            const std::int64_t index = first + k * months;
            const Local candidate{{int(index / 12), unsigned(index % 12) + 1, start_.date.day}, start_.time};
            const date::year_month_day ymd{date::year{candidate.date.year}, date::month{candidate.date.month},
                                           date::day{candidate.date.day}};
            if (ymd.ok() && !earlier(from, candidate)) return candidate;
        }
        return std::nullopt;
    }

    std::optional<Local> within(const Local& candidate) const {
        if (earlier(horizon_, candidate)) return std::nullopt;
        return candidate;
    }

    bool plain_weekdays(const icalrecurrencetype& rule) {
        if (none_set(rule.by_day)) {
            weekdays_[date::weekday{days_of(start_.date)}.c_encoding()] = true;
            return true;
        }
        for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
            if (icalrecurrencetype_day_position(rule.by_day[i]) != 0) return false;
            const int day = int(icalrecurrencetype_day_day_of_week(rule.by_day[i]));  // 1 = Sunday
            if (day < 1 || day > 7) return false;
            weekdays_[unsigned(day - 1)] = true;
        }
        return true;
    }

    bool months(const icalrecurrencetype& rule) {
        for (int i = 0; i < ICAL_BY_MONTH_SIZE && rule.by_month[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
            if (rule.by_month[i] < 1 || rule.by_month[i] > 12) return false;
            months_.push_back(unsigned(rule.by_month[i]));
        }
        std::sort(months_.begin(), months_.end());
        months_.erase(std::unique(months_.begin(), months_.end()), months_.end());
        return !months_.empty();
    }

    bool month_days(const icalrecurrencetype& rule) {
        if (none_set(rule.by_month_day)) {
            month_days_ = {start_.date.day};
            return true;
        }
        for (int i = 0; i < ICAL_BY_MONTHDAY_SIZE && rule.by_month_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
            if (rule.by_month_day[i] < 1 || rule.by_month_day[i] > 31) return false;
            month_days_.push_back(unsigned(rule.by_month_day[i]));
        }
        std::sort(month_days_.begin(), month_days_.end());
        month_days_.erase(std::unique(month_days_.begin(), month_days_.end()), month_days_.end());
        return true;
    }

    Kind kind_ = Kind::Library;
    icalrecurrencetype stepped_{};
    icalrecurrencetype bounded_{};
    bool capped_ = false;
    bool refused_ = false;
    std::vector<unsigned> months_;
    Local start_;
    Local searched_from_ = start_;
    Local horizon_;
    std::int64_t interval_ = 1;
    Iterator iterator_;
    std::int64_t step_ = 0;
    std::int64_t index_ = 0;
    std::array<bool, 7> weekdays_{};
    date::sys_days week_{};
    std::vector<unsigned> month_days_;
    std::int64_t period_ = 0;
    std::size_t offset_ = 0;
};

// One period of the rule's frequency in seconds: months and years vary, so a caller asks for
// the longest (never short of a span) or the shortest (never over-counting periods).
enum class Span { Longest, Shortest };
std::int64_t period_seconds(const icalrecurrencetype& rule, Span span) {
    const bool longest = span == Span::Longest;
    switch (rule.freq) {
        case ICAL_SECONDLY_RECURRENCE: return 1;
        case ICAL_MINUTELY_RECURRENCE: return 60;
        case ICAL_HOURLY_RECURRENCE: return 3600;
        case ICAL_DAILY_RECURRENCE: return 86400;
        case ICAL_WEEKLY_RECURRENCE: return 604800;
        case ICAL_MONTHLY_RECURRENCE: return longest ? 2678400 : 2419200;
        default: return longest ? 31622400 : 31536000;
    }
}

// `count` periods of the rule after `from`, as a local time (clamped to year 9999).
Local periods_after(const Local& from, const icalrecurrencetype& rule, std::uint64_t count) {
    const std::int64_t interval = std::max<std::int64_t>(rule.interval, 1);
    const long double steps = (long double)count * (long double)interval;
    const std::int64_t unit = period_seconds(rule, Span::Longest);
    const long double target = (long double)to_local_seconds(from).time_since_epoch().count() + steps * unit;
    if (target >= (long double)latest_local) return from_local_seconds(latest_local);
    return from_local_seconds(std::int64_t(target));
}

// How many of the rule's periods lie between two local times.
std::uint64_t periods_between(const Local& from, const Local& to, const icalrecurrencetype& rule) {
    const std::int64_t span = (to_local_seconds(to) - to_local_seconds(from)).count();
    if (span <= 0) return 0;
    const std::int64_t unit = period_seconds(rule, Span::Shortest);
    return std::uint64_t(span / unit / std::max<std::int64_t>(rule.interval, 1));
}

}  // namespace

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
                    if (stamp->kind == zones::Stamp::Kind::Date)
                        instant = zones::from_local(stamp->date, {23, 59, 59}, rule_zone);
                    else if (stamp->kind == zones::Stamp::Kind::Floating)
                        instant = zones::from_local(stamp->date, stamp->time, rule_zone);
                    else
                        instant = zones::instant(*stamp, nullptr);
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
    icalrecurrencetype rule = coarsest(icalrecurrencetype_from_string(rule_text.text.c_str()));
    if (rule.freq == ICAL_NO_RECURRENCE) return Outcome::LeftOut;
    const Local start{entry.start.date, all_day ? zones::TimeOfDay{} : entry.start.time};
    // The library compares UNTIL as a local time; ours is an instant, so it is checked
    // here. COUNT is counted here too, which lets the library's search be bounded by a
    // local end of our own.
    const int count = rule.count;
    Local horizon = local_at(add_saturating(window_end, 86400000), rule_zone);
    if (rule_text.until) {
        const Local until_local = local_at(add_saturating(*rule_text.until, 86400000), rule_zone);
        if (earlier(until_local, horizon)) horizon = until_local;
    }
    // Without COUNT nothing before the window is counted, so the search begins at the
    // period that can reach it. Three hours early: a local time skipped by a change of
    // offset is placed an hour later than it reads, and a repeated hour reads twice.
    Local search_from = start;
    if (count <= 0) {
        const Local from = local_at(sub_saturating(window_start, 3 * 3600000), rule_zone);
        if (earlier(start, from)) search_from = from;
    }
    // The library's search within this master's share of what is left.
    const Local cap = periods_after(search_from, rule, std::min(limits.examined_per_master, budget.examined_left));
    rule.count = 0;
    Occurrences occurrences(rule, start, horizon, false, cap);
    if (!occurrences.ready()) return Outcome::LeftOut;
    occurrences.skip_to(search_from);

    const std::unordered_set<Millis> exceptions = [&] {
        std::unordered_set<Millis> out;
        for (const auto& stamp : entry.exceptions)
            if (const auto at = zones::instant(stamp, local)) out.insert(*at);
        return out;
    }();

    std::uint64_t produced = 0;  // every occurrence of the rule, exceptions included
    std::uint64_t taken = 0;
    Local reached = search_from;
    Outcome outcome = Outcome::Done;
    while (true) {
        if (budget.out()) {
            outcome = Outcome::LeftOut;
            break;
        }
        if (count > 0 && produced >= std::uint64_t(count)) break;
        const auto at_local = occurrences.next();
        if (!at_local) {
            // The library searched on to the end of its search.
            reached = occurrences.horizon();
            if (occurrences.capped()) outcome = Outcome::LeftOut;
            break;
        }
        ++produced;
        reached = *at_local;
        const auto at = all_day ? zones::from_local(at_local->date, {}, rule_zone)
                                : zones::from_local(at_local->date, at_local->time, rule_zone);
        if (!at) continue;
        if (rule_text.until && *at > *rule_text.until) break;
        if (exceptions.count(*at)) continue;
        --budget.examined_left;
        ++taken;
        if (*at >= window_end) break;
        if (*at >= window_start) {
            collected.push_back(*at);
            if (collected.size() >= limits.kept_per_master) break;
        }
        if (taken >= limits.examined_per_master) {
            outcome = Outcome::LeftOut;
            break;
        }
    }
    if (occurrences.library()) {
        const std::uint64_t spanned = periods_between(occurrences.searched_from(), reached, occurrences.stepped());
        const std::uint64_t empty = spanned > produced ? spanned - produced : 0;
        budget.examined_left = empty >= budget.examined_left ? 0 : budget.examined_left - empty;
    }
    if (outcome == Outcome::LeftOut) collected.clear();
    return outcome;
}

std::optional<std::vector<LocalTime>> rule_occurrences(std::string_view rule_text, const LocalTime& start,
                                                       const LocalTime& until, std::size_t limit, bool library_only,
                                                       const std::optional<LocalTime>& from) {
    const std::string text(rule_text);
    const icalrecurrencetype rule = icalrecurrencetype_from_string(text.c_str());
    if (rule.freq == ICAL_NO_RECURRENCE) return std::nullopt;
    Occurrences occurrences(rule, Local{start.date, start.time}, Local{until.date, until.time}, library_only);
    if (!occurrences.ready()) return std::nullopt;
    if (from) occurrences.skip_to(Local{from->date, from->time});
    std::vector<LocalTime> out;
    while (out.size() < limit) {
        const auto next = occurrences.next();
        if (!next) break;
        if (from && std::tie(next->date, next->time) < std::tie(from->date, from->time)) continue;
        out.push_back({next->date, next->time});
    }
    return out;
}

}  // namespace upnext
