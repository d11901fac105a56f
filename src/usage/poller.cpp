/*
 * Runs the usage thread and the entry points that turn it on and off. poll loops for as long as
 * the app still holds a Poller. Each round runs an account pass and a spend scan, then waits out
 * services().interval in steps of at most services().slice. It scans spend after each step and
 * starts a new round early on a wake message or a changed credentials stamp. set_enabled bumps the
 * generation, drops the plan and wakes the thread when turned on; scan tallies today's transcript
 * cost into Fields, then emits and saves the cache.
 */
#include "usage.hpp"

#include <algorithm>

#include "settings.hpp"
#include "shell/app.hpp"
#include "usage/shared.hpp"

// The usage thread: an account pass every few minutes, and today's spend scanned in between.
namespace usage {

namespace fs = std::filesystem;
namespace feed = util::feed;

// Wall-clock milliseconds from the injected clock, clamped at zero by unix_ms.
std::uint64_t now_ms(const Services& services) { return feed::unix_ms(services.clock->now()); }

// The date comes from local_date in the given zone, so the same instant can fall on different
// dates in different zones.
zones::Date today(const Services& services, zones::Zone zone) {
    return zones::local_date(static_cast<zones::Millis>(now_ms(services)), zone);
}

zones::Date today(const Services& services) { return today(services, services.zone()); }

Poller::Poller(shell::App& app, std::shared_ptr<WakeChannel> wake, std::optional<fs::path> cache_path,
               Services services, Fields fields)
    : app_(app), wake_(std::move(wake)), cache_path_(std::move(cache_path)), services_(std::move(services)),
      fields_(std::move(fields)) {}

// The lock is held through emit. An unchanged flag is a no-op, so saving the same setting again
// does not reset the state.
void set_enabled(Poller& poller, bool enabled) {
    auto fields = poller.lock();
    if (fields->enabled == enabled) return;
    fields->enabled = enabled;
    ++fields->generation;
    // State goes back to Loading whichever way the flag moved; view ignores it while disabled.
    fields->state = State::Loading;
    // No token is ever kept, so only the plan is forgotten.
    fields->plan.reset();
    emit(poller, *fields);
    // Only turning on wakes the thread, so an account pass runs at once rather than after the
    // interval.
    if (enabled) poller.wake();
}

void settings_changed(Poller& poller, const settings::Settings& record) { set_enabled(poller, record.claudeUsage); }

void scan(Poller& poller, Spending& spending) {
    const Services& services = poller.services();
    {
        // A disabled poller still emits and saves, so the off view reaches listeners and any
        // pending reading change is still written.
        auto fields = poller.lock();
        if (!fields->enabled) {
            emit(poller, *fields);
            save_cache(poller, *fields, now_ms(services));
            return;
        }
    }
    const zones::Zone zone = services.zone();
    // A changed zone moves the day boundaries, so the tally is rebuilt from scratch rather than
    // caught up.
    if (spending.zone != zone) {
        spending.tally = Tally{};
        spending.zone = zone;
    }
    const zones::Date day = today(services, zone);
    // The lock is not held here, so the transcript scan does not block other callers of lock().
    catch_up(spending.tally, transcript_roots(services.getenv), day, zone);
    auto fields = poller.lock();
    // With no transcript files the cost day is cleared, not set to today, so view leaves costToday
    // empty.
    if (!spending.tally.files.empty()) {
        fields->cost_day = day;
        fields->cost = spending.tally.total;
    } else {
        fields->cost_day.reset();
        fields->cost = 0;
    }
    emit(poller, *fields);
    save_cache(poller, *fields, now_ms(services));
}

void poll(shell::App& app, const std::shared_ptr<WakeChannel>& wake) {
    // Spending stays on this thread, outside Fields, and carries over between rounds so catch_up
    // can continue from it.
    Spending spending;
    for (;;) {
        bool enabled = false;
        std::optional<fs::file_time_type> stamp;
        std::chrono::steady_clock::duration interval{};
        std::chrono::steady_clock::duration slice{};
        std::shared_ptr<const platform::Clock> clock;
        {
            // Held only while working: the thread must not keep the Poller (and its channel) alive.
            const auto poller = app.try_state<Poller>();
            if (!poller) return;
            // enabled and stamp from the pass feed the credentials check in the wait loop below.
            stamp = account_pass(*poller, enabled);
            scan(*poller, spending);
            interval = poller->services().interval;
            slice = poller->services().slice;
            clock = poller->services().clock;
        }
        // Each wait is capped at slice, so spend is rescanned that often. For example, an interval
        // of 300 s with a slice of 30 s gives about ten scans a round.
        const auto deadline = clock->steady() + interval;
        for (;;) {
            const auto now = clock->steady();
            if (now >= deadline) break;
            const auto received = wake->receive_until(now + std::min(deadline - now, slice));
            // Closed ends the thread. Any message ends the wait early, so the next round starts
            // with an account pass.
            if (received.wake == WakeChannel::Wake::Closed) return;
            if (received.wake == WakeChannel::Wake::Message) break;
            // The Poller is fetched again for every slice rather than kept across the wait.
            const auto poller = app.try_state<Poller>();
            if (!poller) return;
            scan(*poller, spending);
            // Claude Code signing in rewrites its credentials: ask again at once.
            if (enabled && credentials_stamp(poller->services().getenv) != stamp) break;
        }
    }
}

}  // namespace usage
