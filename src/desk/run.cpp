/*
 * Runs the desk thread: a loop that ticks every tick_period, handles nudges from a channel, and
 * keeps the layer placed, shown or hidden. start places the layer, installs the channel, manages
 * the Desk state, hooks foreground changes onto the main thread's on_foreground, adds an exit hook
 * that closes the channel, and then spawns a detached thread running run. Each turn of run calls
 * pass, which applies wallpaper, re-places the layer at due times, hides it when needed and ticks
 * when due. It then waits on the channel until the earliest deadline and handles one nudge.
 * Settings reach the loop through HIDE_FULLSCREEN and DISPLAY, which each tick reads.
 */
#include "desk.hpp"

#include <algorithm>
#include <utility>

#include "desk/shared.hpp"
#include "hover.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"

namespace desk {
namespace {

using Clock = std::chrono::steady_clock;

// The sending end of the desk channel, set once by start.
util::Guarded<std::shared_ptr<Channel>> CHANNEL;

// Each duty is optional and skipped when absent. App mode is followed only when its value changes,
// the sun and day checks run every check_period, and the tray and agents are refreshed on every
// tick.
void run_tick(Loop& loop, const Services& s, Clock::time_point now) {
    TickInput input;
    if (s.displays) input.monitors = s.displays->monitors();
    input.chosen = *DISPLAY.lock();
    input.hide_fullscreen = HIDE_FULLSCREEN.load();
    // The tick's own nudge reaches the wait of this same pass at once.
    const auto rects =
        tick(loop.ticker, *s.windows, s.hover.get(), input, now, [&loop](Nudge kind) { loop.queued.push_back(kind); });
    const auto& d = s.duties;
    // The wallpaper is read only when the tick found a display.
    if (rects && d.read_wallpaper) d.read_wallpaper(rects->monitor);
    if (d.read_app_mode) {
        if (const bool light = d.read_app_mode(); light != loop.app_light) {
            loop.app_light = light;
            if (d.follow_app_mode) d.follow_app_mode(light);
        }
    }
    if (now >= loop.next_sun) {
        if (d.follow_sun) d.follow_sun();
        loop.next_sun = now + check_period;
    }
    if (d.refresh_tray) d.refresh_tray();
    if (d.emit_agents) d.emit_agents();
    if (now >= loop.next_day) {
        if (d.check_day) d.check_day();
        loop.next_day = now + check_period;
    }
    loop.next_tick = now + tick_period;
}

}  // namespace

// An ended peek is dealt with first, so the layer goes back below the apps before visibility is
// decided. Without a display nothing else changes and none is returned. Full screen is only
// checked when hiding for it is turned on.
std::optional<Rects> tick(Ticker& t, platform::WindowStack& stack, hover::Hover* hover, const TickInput& input,
                          std::chrono::steady_clock::time_point now, const Nudger& nudge) {
    if (expire_peek(now)) {
        keep_below_apps(stack, t.layer);
        nudge(Nudge::Foreground);
    }
    const auto rects = display_rects(input.monitors, input.chosen);
    if (!rects) return rects;
    const auto where = target(*rects);
    const bool full_screen = input.hide_fullscreen && is_full_screen(stack, t.layer, rects->monitor);

    switch (decide(t.visibility, EDITING.load(), full_screen)) {
        case Change::Show:
            SHOWN = true;
            place(stack, t.layer, where, true);
            if (hover) hover::set_active(*hover, true);
            break;
        case Change::Hide:
            SHOWN = false;
            util::diag(hidden_line(stack, t.layer, rects->monitor));
            // A peek running at hide time is ended, and the layer is put back below the apps
            // before it's hidden.
            if (take_peek()) keep_below_apps(stack, t.layer);
            stack.set_visible(t.layer, false);
            if (hover) hover::set_active(*hover, false);
            break;
        case Change::None:
            SHOWN = t.visibility.shown;
            // While nothing changes, SHOWN mirrors the decision, and follow moves a drifted layer
            // back at most three times.
            if (follow(t.placement, stack.rect(t.layer), where)) place(stack, t.layer, where, false);
            break;
    }
    if (t.visibility.shown) {
        if (stack.read(t.layer).minimised) stack.set_visible(t.layer, true);
        keep_below_apps(stack, t.layer);
    }
    return rects;
}

// Only the first channel is kept; later calls do nothing until clear_channel empties the slot.
void set_channel(std::shared_ptr<Channel> channel) {
    auto held = CHANNEL.lock();
    if (!*held) *held = std::move(channel);
}

void clear_channel() { CHANNEL.lock()->reset(); }

void nudge(Nudge kind) {
    // The pointer is copied under the lock and the send happens without it, so a concurrent
    // clear_channel can't free the channel mid-send. Nudges with no channel are dropped.
    const std::shared_ptr<Channel> channel = *CHANNEL.lock();
    if (channel) channel->send(kind);
}

// The lock is released before nudging; an unchanged display sends no nudge.
void set_display(const std::optional<std::string>& id) {
    {
        auto held = DISPLAY.lock();
        if (*held == id) return;
        *held = id;
    }
    nudge(Nudge::Tick);
}

// next_tick is now, so the first pass ticks at once, while the sun and day checks wait one
// check_period.
Loop make_loop(platform::WindowHandle layer, bool app_light, Clock::time_point now) {
    Loop loop;
    loop.ticker.layer = layer;
    loop.app_light = app_light;
    loop.next_tick = now;
    loop.next_sun = now + check_period;
    loop.next_day = now + check_period;
    return loop;
}

// All re-placement times already due are removed together and cause a single keep_below_apps call.
// The answer is the earliest of the next tick, the wallpaper's due time and the remaining
// re-placement times.
Clock::time_point pass(Loop& loop, const Services& s, Clock::time_point now) {
    std::optional<Clock::time_point> wallpaper_due;
    if (s.duties.apply_wallpaper) wallpaper_due = s.duties.apply_wallpaper(now);
    if (std::erase_if(loop.replace_at, [&](Clock::time_point t) { return t <= now; }) > 0)
        keep_below_apps(*s.windows, loop.ticker.layer);
    // Leaving edit mode nudges this pass at once.
    keep_hidden(loop.ticker, *s.windows, s.hover.get());
    if (now >= loop.next_tick) run_tick(loop, s, now);

    auto deadline = loop.next_tick;
    if (wallpaper_due) deadline = std::min(deadline, *wallpaper_due);
    for (const auto t : loop.replace_at) deadline = std::min(deadline, t);
    return deadline;
}

// Tick makes the next pass run the tick at once. Wallpaper changes nothing here, but it wakes the
// loop so the following pass calls apply_wallpaper.
void handle(Loop& loop, const Services&, Nudge kind, Clock::time_point now) {
    using namespace std::chrono_literals;
    switch (kind) {
        case Nudge::Foreground:
            // Windows may still be settling the new foreground: look again twice, without
            // holding up the loop.
            if (SHOWN.load()) {
                loop.replace_at.push_back(now + 100ms);
                loop.replace_at.push_back(now + 300ms);
            }
            break;
        case Nudge::Tick: loop.next_tick = now; break;
        case Nudge::Wallpaper: break;
    }
}

// Nudges queued by a tick are handled before any wait. Only one nudge is handled per turn, so each
// nudge is followed by a fresh pass. The wait lasts at least shortest_wait, so a deadline already
// past doesn't spin the loop. A closed channel, as the exit hook leaves it, ends the thread.
void run(Loop loop, const Services& services, const std::shared_ptr<Channel>& channel) {
    for (;;) {
        const auto deadline = pass(loop, services, Clock::now());
        if (loop.queued.empty()) {
            auto got = channel->receive_until(std::max(deadline, Clock::now() + shortest_wait));
            if (got.wake == Channel::Wake::Closed) return;
            loop.queued.insert(loop.queued.end(), got.messages.begin(), got.messages.end());
        }
        if (loop.queued.empty()) continue;
        const Nudge next = loop.queued.front();
        loop.queued.pop_front();
        handle(loop, services, next, Clock::now());
    }
}

// LAYER is set before the Desk is managed and the hook installed, so on_foreground finds the
// layer. A failed spawn returns its error, with the channel and hooks already in place.
util::Result<void> start(shell::App& app, platform::WindowHandle layer, Services services, bool app_light,
                         const Spawn& spawn) {
    if (services.displays)
        if (const auto rects = display_rects(services.displays->monitors(), *DISPLAY.lock()))
            place(*services.windows, layer, target(*rects), false);

    // Before the desk is managed, so no peek can start unseen by the hover thread.
    if (services.hover) hover::set_peeking(*services.hover, [] { return OVER_APPS.lock()->has_value(); });

    auto channel = std::make_shared<Channel>(util::Keep::All);
    set_channel(channel);
    LAYER = layer;
    app.manage(std::make_shared<Desk>(services.windows));

    // Runs on the hook's thread and only queues work on the main thread, which looks the Desk
    // state up again there.
    const bool watching = services.windows->watch_foreground([&app](platform::WindowHandle window) {
        (void)app.run_on_main([window](shell::App& a) {
            if (const auto desk = a.try_state<Desk>()) on_foreground(*desk->windows, LAYER.load(), window, nudge);
        });
    });
    if (!watching)
        util::diag("SetWinEventHook(EVENT_SYSTEM_FOREGROUND) failed; Win+D recovery falls back to the 1 s tick.");
    // Nothing reaches the application once it has ended.
    app.add_exit_hook([windows = services.windows, channel] {
        // An empty callback removes the foreground hook, and closing the channel ends run.
        windows->watch_foreground({});
        channel->close();
    });

    auto thread = spawn("desk", [loop = make_loop(layer, app_light, Clock::now()), services = std::move(services),
                                 channel]() mutable { run(std::move(loop), services, channel); });
    if (!thread) return thread.error();
    thread->detach();
    return {};
}

// Only the flag is stored: the change takes effect at the next tick, unlike a display change,
// which nudges one.
void fullscreen_changed(shell::App&, const settings::Settings&, settings::Settings& applied) {
    HIDE_FULLSCREEN = applied.hideFullscreen;
}

void display_changed(shell::App&, const settings::Settings&, settings::Settings& applied) {
    set_display(applied.display);
}

}  // namespace desk
