/*
 * Takes the rate limits the status line posts, turns them into a status-line Reading and records
 * whether the status line is installed. report_status_line reads the five_hour and seven_day
 * windows and fills any window it lacks from the newer stored reading, unless that one has already
 * reset. It stores the result stamped with now, then emits and saves the cache. set_status_line
 * updates the install state and, when turned off, drops the stored status-line reading, saving
 * only if there was one.
 */
#include "usage.hpp"

#include <cstdio>

#include <date/date.h>

#include "shell/app.hpp"
#include "spend.hpp"
#include "usage/shared.hpp"

// The limits Claude Code's status line posts, and its install state.
namespace usage {
namespace {

using util::json::Value;

// Upper bound for resets_at in seconds since the epoch. Larger values, negative ones and NaN all
// fail the range check in read_status_window.
constexpr double latest_status_reset = 253402300799.0;  // 9999-12-31T23:59:59Z

// Formats whole seconds since the epoch as UTC with a Z suffix; for example, 0 gives
// 1970-01-01T00:00:00Z. The 32-byte buffer holds the 20 characters with room to spare.
std::string format_reset(std::int64_t seconds) {
    const date::sys_seconds at{std::chrono::seconds{seconds}};
    const auto day = date::floor<date::days>(at);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

// An absent window takes the base's, unless the base's has already reset.
std::optional<Limit> carried(const std::optional<Limit>& window, const std::optional<Limit>& base, std::uint64_t now) {
    // A window the status line posted wins; with no base there is nothing to carry.
    if (window || !base) return window;
    if (base->resetsAt) {
        const auto reset = spend::read_time(*base->resetsAt);
        // A reset time that can't be parsed does not block the carry; only a parsed time at or
        // before now does.
        if (reset && *reset <= static_cast<zones::Millis>(now)) return std::nullopt;
    }
    return base;
}

}  // namespace

void set_status_line(shell::App& app, bool on, hooks::InstallState state) {
    const auto poller = app.try_state<Poller>();
    if (!poller) return;
    auto fields = poller->lock();
    fields->status_line_state = state;
    // Turning on only records the state; the stored reading stays.
    if (on) {
        emit(*poller, *fields);
        return;
    }
    const bool had = fields->status_line.has_value();
    fields->status_line.reset();
    emit(*poller, *fields);
    // Only a dropped reading can have changed the cache, so otherwise the save is skipped.
    if (had) save_cache(*poller, *fields, now_ms(poller->services()));
}

// A malformed window gives no window: a non-object, a missing or non-number used_percentage, a
// non-number resets_at, or one outside 0 to latest_status_reset. A missing or null resets_at keeps
// the window without a reset time.
std::optional<Limit> read_status_window(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    const auto used = value.find("used_percentage");
    if (used == value.end() || !used->is_number()) return std::nullopt;
    Limit limit{clamp_percent(used->get<double>()), std::nullopt};
    const auto resets = value.find("resets_at");
    if (resets == value.end() || resets->is_null()) return limit;
    if (!resets->is_number()) return std::nullopt;
    const double m = resets->get<double>();
    if (!(m >= 0 && m <= latest_status_reset)) return std::nullopt;
    // The cast drops fractional seconds.
    limit.resetsAt = format_reset(static_cast<std::int64_t>(m));
    return limit;
}

void report_status_line(shell::App& app, const std::optional<Value>& rate_limits) {
    const auto poller = app.try_state<Poller>();
    if (!poller) return;
    // now is read before the lock and serves both the carry-over reset check and the new reading's
    // stamp.
    const std::uint64_t now = now_ms(poller->services());
    auto fields = poller->lock();
    std::optional<Limit> five_hour;
    std::optional<Limit> seven_day;
    if (rate_limits && rate_limits->is_object()) {
        if (const auto it = rate_limits->find("five_hour"); it != rate_limits->end())
            five_hour = read_status_window(*it);
        if (const auto it = rate_limits->find("seven_day"); it != rate_limits->end())
            seven_day = read_status_window(*it);
    }
    // A post with neither window leaves the stored reading, the view and the cache untouched.
    if (!five_hour && !seven_day) return;
    if (const auto& base = newer(*fields)) {
        five_hour = carried(five_hour, base->session, now);
        seven_day = carried(seven_day, base->week, now);
    }
    fields->status_line = Reading{std::move(five_hour), std::move(seven_day), now};
    emit(*poller, *fields);
    save_cache(*poller, *fields, now);
}

}  // namespace usage
