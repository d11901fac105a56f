/*
 * Decides when the layer window takes the mouse. A detached hover thread samples the pointer every
 * sample period, finds the clipped hit region under it, and reports each change. Writers on other
 * threads change the shared State under its lock and notify `changed` so the thread looks again.
 * The thread copies what it needs out of the lock, then calls look and sample without holding it.
 * Each reported change queues a click-through style switch on the main thread and emits the hover
 * event with the region id or null.
 */
#include "hover.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"

namespace hover {
namespace {

// Caps a 64-bit coordinate into 0..limit, so a negative x becomes 0 and an edge past the client
// area becomes the limit.
std::int32_t clamp_to(std::int64_t value, std::int32_t limit) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, limit));
}

// Subtracts in 64 bits and pins the result to the int32 range, so a cursor far from the origin
// gives the nearest representable offset instead of wrapping.
std::int32_t saturating_minus(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{a} - b, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// These two window classes count as not covering the layer, so a pointer over the bare desktop
// still reaches the regions.
bool is_desktop(std::string_view class_name) { return class_name == "Progman" || class_name == "WorkerW"; }

}  // namespace

// Starts with no regions, inactive, not editing and generation 0; click_through comes from the
// caller.
Hover::Hover(std::shared_ptr<const platform::LayerWindow> layer_window, bool click_through)
    : layer(std::move(layer_window)), state(State{{}, false, click_through, false, 0}) {}

// Example: width 100 and a region at x 90 with width 50 gives left 90 and right 100. A region at x
// 120 gives left and right both 100 and is dropped. Negative sizes act as zero.
std::vector<Region> clip(std::span<const HitRegion> regions, std::int32_t width, std::int32_t height) {
    const std::int32_t w = std::max(width, 0);
    const std::int32_t h = std::max(height, 0);
    std::vector<Region> out;
    for (const auto& r : regions) {
        // Only survivors count toward the limit; regions dropped as empty don't use a slot.
        if (out.size() == max_regions) break;
        // The far edges are summed in 64 bits so a huge width can't wrap round.
        Region c{r.id, clamp_to(r.x, w), clamp_to(r.y, h), clamp_to(std::int64_t{r.x} + r.width, w),
                 clamp_to(std::int64_t{r.y} + r.height, h)};
        // Zero-width or inverted results are skipped, which includes regions lying wholly outside
        // the client area.
        if (c.left >= c.right || c.top >= c.bottom) continue;
        out.push_back(std::move(c));
    }
    return out;
}

bool set_hit_regions(Hover& hover, std::span<const HitRegion> regions) {
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (hover.layer) {
        // Without a layer or a readable rect, width and height stay 0 and every region clips to
        // empty.
        if (auto rect = hover.layer->client_rect()) {
            width = std::max<std::int64_t>(std::int64_t{rect->right} - rect->left, 0);
            height = std::max<std::int64_t>(std::int64_t{rect->bottom} - rect->top, 0);
        }
    }
    // Client sizes above the int32 range are capped before narrowing.
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    auto list = clip(regions, static_cast<std::int32_t>(std::min(width, most)),
                     static_cast<std::int32_t>(std::min(height, most)));

    auto held = hover.state.lock();
    // An identical list returns false without raising generation or waking the thread.
    if (held->regions == list) return false;
    held->regions = std::move(list);
    ++held->generation;
    // Notified under the lock, so the hover thread can't miss the change between its
    // check and its wait.
    hover.changed.notify_all();
    return true;
}

void set_active(Hover& hover, bool active) {
    // The guard returned by lock() ends with this statement, so the notify comes after the unlock;
    // the waiter's predicate re-reads active under the lock.
    hover.state.lock()->active = active;
    hover.changed.notify_all();
}

// No notify: peeking is called only during an active pass, and the inactive wait doesn't check it.
void set_peeking(Hover& hover, std::function<bool()> peeking) { hover.state.lock()->peeking = std::move(peeking); }

// Overlapping regions resolve to the earliest one in the page's order.
const Region* region_at(std::span<const Region> regions, Point p) {
    for (const auto& r : regions)
        if (r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom) return &r;
    return nullptr;
}

// Example with click_through on and editing off: the pointer reaches region "a" at 0 ms and it
// becomes the candidate. Samples up to 350 ms return nothing. At 400 ms the dwell has passed, "a"
// is reported and becomes hovered.
Report sample(Tracker& t, std::span<const Region> regions, bool click_through, bool editing, const Sample& seen,
              std::chrono::steady_clock::time_point now) {
    const Region* under = seen.pointer ? region_at(regions, *seen.pointer) : nullptr;
    // An application window over a region hides it, unless the layer is over the apps.
    const Region* counted = under && (seen.eager || seen.over_layer) ? under : nullptr;

    if (!t.hovered) {
        // A held button or nothing counted drops any dwell in progress, so a press restarts the
        // wait.
        if (seen.down || !counted) {
            t.candidate.reset();
            return std::nullopt;
        }
        // Moving to another region restarts the dwell clock; staying on the same one keeps the
        // first time.
        if (t.candidate != counted->id) {
            t.candidate = counted->id;
            t.since = now;
        }
        if (click_through && !editing && now - t.since < dwell) return std::nullopt;
        // Moves the candidate into hovered and clears it, so a later give-up needs a fresh dwell.
        t.hovered = std::exchange(t.candidate, std::nullopt);
        return Report(t.hovered);
    }
    // A drag keeps the layer taking the mouse wherever the pointer goes.
    if (seen.down) return std::nullopt;
    // With the button up and nothing counted, the region is given up at once, with no dwell, and
    // reported as an empty id.
    if (!counted) {
        t.hovered.reset();
        return Report(std::optional<std::string>());
    }
    // Moving straight from one region to another switches without a dwell.
    if (*t.hovered == counted->id) return std::nullopt;
    t.hovered = counted->id;
    return Report(t.hovered);
}

Report go_inactive(Tracker& t) {
    t.candidate.reset();
    if (!t.hovered) return std::nullopt;
    t.hovered.reset();
    return Report(std::optional<std::string>());
}

std::uint32_t click_through_style(std::uint32_t style, bool through) {
    constexpr std::uint32_t bits = platform::ex_layered | platform::ex_transparent;
    return through ? style | bits : style & ~bits;
}

// When the cursor or the layer's client origin can't be read, it returns with only down and eager
// set; pointer stays none and nothing counts.
Sample look(const Facilities& f, bool eager) {
    Sample seen;
    seen.eager = eager;
    seen.down = f.pointer->primary_down();
    const auto cursor = f.pointer->position();
    const auto origin = f.windows->client_origin(f.layer);
    if (!cursor || !origin) return seen;
    seen.pointer = Point{saturating_minus(cursor->x, origin->x), saturating_minus(cursor->y, origin->y)};
    const auto under = f.windows->window_at(cursor->x, cursor->y);
    // window_at is asked in screen coordinates. A pointer with no window under it isn't over the
    // layer.
    seen.over_layer =
        under != platform::no_window && (under == f.layer || is_desktop(f.windows->read(under).class_name));
    return seen;
}

// Reads the style first and writes only when the two bits differ.
void set_click_through(platform::WindowStack& windows, platform::WindowHandle layer, bool through) {
    const auto style = windows.read(layer).ex_style;
    const auto wanted = click_through_style(style, through);
    if (wanted != style) windows.set_ex_style(layer, wanted);
}

void report(shell::App& app, const Facilities& f, const std::optional<std::string>& id) {
    // Click-through goes off when a region is taken and back on when it is given up. The style
    // change is queued onto the main thread, capturing copies of the window stack pointer and
    // handle.
    auto queued = app.run_on_main([windows = f.windows, layer = f.layer, through = !id](shell::App&) {
        set_click_through(*windows, layer, through);
    });
    // A failed queue is only logged; the event is still emitted.
    if (!queued) util::diag("Changing whether the layer takes the mouse failed: " + queued.error().text);
    shell::emit_or_log(app, event_name, id ? util::json::Value(*id) : util::json::Value(nullptr));
}

void run(shell::App& app, Hover& hover, const Facilities& f) {
    Tracker tracker;
    for (;;) {
        std::vector<Region> regions;
        bool click_through = true;
        bool editing = false;
        std::function<bool()> peeking;
        {
            auto held = hover.state.lock();
            // closed is checked first, so stop ends the thread whether it is active or not.
            if (held->closed) return;
            if (!held->active || held->regions.empty()) {
                // The lock is released before go_inactive and report run, so writers aren't
                // blocked while they do; it is retaken for the wait.
                held.unique_lock().unlock();
                if (const auto change = go_inactive(tracker)) report(app, f, *change);
                auto again = hover.state.lock();
                // Sleeps with no timeout until closed, or until the layer is active with regions.
                // Changes to editing, click_through or generation alone don't end this wait.
                hover.changed.wait(again.unique_lock(),
                                   [&] { return again->closed || (again->active && !again->regions.empty()); });
                continue;
            }
            // Copied under the lock so look, the peeking callback and sample run without it.
            regions = held->regions;
            click_through = held->click_through;
            editing = held->editing;
            peeking = held->peeking;
        }
        // An unset peeking callback counts as no peek.
        const bool peek = peeking && peeking();
        const auto seen = look(f, editing || peek);
        if (const auto change =
                sample(tracker, regions, click_through, editing, seen, std::chrono::steady_clock::now()))
            report(app, f, *change);

        auto held = hover.state.lock();
        if (held->closed) return;
        // Waits up to sample_period; a notify wakes it early, so a new list or stop is seen before
        // the period ends.
        hover.changed.wait_for(held.unique_lock(), sample_period);
    }
}

void stop(Hover& hover) {
    // Sets closed under the lock and wakes any wait; the thread returns at its next check.
    hover.state.lock()->closed = true;
    hover.changed.notify_all();
}

util::Result<void> start(shell::App& app, const std::shared_ptr<Hover>& hover, Facilities facilities,
                         const Spawn& spawn) {
    // The lambda copies the shared_ptr, so Hover lives as long as the detached thread; app is
    // captured by reference.
    auto thread = spawn("hover", [&app, hover, facilities = std::move(facilities)] { run(app, *hover, facilities); });
    if (!thread) return thread.error();
    // Nothing joins the thread. The exit hook only sets closed and wakes it.
    thread->detach();
    app.add_exit_hook([hover] { stop(*hover); });
    return {};
}

void settings_changed(shell::App& app, const settings::Settings&, settings::Settings& applied) {
    // Read at the next sample; nothing to wake for.
    if (const auto hover = app.try_state<Hover>()) hover->state.lock()->click_through = applied.clickThrough;
}

}  // namespace hover
