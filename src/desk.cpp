/*
 * Keeps the layer window on its display and at the right place in the window stack. It is shown
 * under every app window but above the desktop, over the apps during a timed peek or edit mode,
 * and hidden while something runs full screen. tick is the per-pass driver: it expires a peek,
 * finds the display's rectangles, asks decide whether to show or hide, then places and restacks.
 * State shared across threads lives in OVER_APPS (the peek's deadline, under a lock) and in the
 * EDITING, SHOWN and LAYER flags. The rest lists displays with ids, names and relative positions.
 */
#include "desk.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "hover.hpp"
#include "shell/app.hpp"
#include "util/ascii.hpp"
#include "util/diag.hpp"
#include "util/utf8.hpp"

namespace desk {
namespace {

// Half-open: the right and bottom edges lie outside.
bool contains(const platform::Rect& r, std::int32_t x, std::int32_t y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// The subtraction is done in 64 bits, then narrowed.
std::int32_t width_of(const platform::Rect& r) { return static_cast<std::int32_t>(std::int64_t{r.right} - r.left); }

std::int32_t height_of(const platform::Rect& r) { return static_cast<std::int32_t>(std::int64_t{r.bottom} - r.top); }

// A product of two 64-bit numbers below 2^62 in size, kept exactly as a sign and two 64-bit
// halves: the position products can pass 64 bits, and not every compiler has a 128-bit type.
struct Product {
    bool negative = false;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// Schoolbook multiplication on the 32-bit halves of the magnitudes. Example: 2^32 × 2^32 has both
// high halves 1 and both low halves 0, so high = 1 and low = 0, which is 2^64.
Product multiply(std::int64_t a, std::int64_t b) {
    // 0 - unsigned(v) gives the magnitude even for the most negative value, where negating the
    // signed value would overflow.
    const auto magnitude = [](std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : std::uint64_t(v); };
    const std::uint64_t x = magnitude(a);
    const std::uint64_t y = magnitude(b);
    constexpr std::uint64_t half = 0xFFFFFFFFu;
    const std::uint64_t low_low = (x & half) * (y & half);
    const std::uint64_t low_high = (x & half) * (y >> 32);
    const std::uint64_t high_low = (x >> 32) * (y & half);
    // The carry column: three terms, each below 2^32, so their sum fits. Its low part goes over
    // the low word and its high part into high.
    const std::uint64_t middle = (low_low >> 32) + (low_high & half) + (high_low & half);
    Product p;
    // A zero product is never negative, so every zero compares equal.
    p.negative = x != 0 && y != 0 && ((a < 0) != (b < 0));
    p.low = (middle << 32) | (low_low & half);
    p.high = (x >> 32) * (y >> 32) + (low_high >> 32) + (high_low >> 32) + (middle >> 32);
    return p;
}

bool operator<(const Product& a, const Product& b) {
    // Any negative product is below any non-negative one.
    if (a.negative != b.negative) return a.negative;
    const bool smaller = a.high != b.high ? a.high < b.high : a.low < b.low;
    const bool equal = a.high == b.high && a.low == b.low;
    // Among negatives a larger magnitude is the smaller number, so the order flips, and equal
    // magnitudes are not less.
    return a.negative ? !smaller && !equal : smaller;
}

constexpr std::string_view system_overlay_title = "Doderad iviviv";
constexpr std::array<std::string_view, 4> shell_classes{"Shell_SecondaryTrayWnd", "Shell_TrayWnd", "Progman",
                                                        "WorkerW"};

// The taskbar or the desktop: bringing them forward isn't an application taking over.
bool is_taskbar_or_desktop(std::string_view class_name) {
    return class_name == "Shell_TrayWnd" || class_name == "Progman" || class_name == "WorkerW";
}

// Ends the peek and answers its deadline under one lock, so only one caller gets a running peek.
std::optional<std::chrono::steady_clock::time_point> take_peek() {
    auto peek = OVER_APPS.lock();
    return std::exchange(*peek, std::nullopt);
}

}  // namespace

Window Window::read(const platform::WindowStack& stack, platform::WindowHandle window) {
    auto facts = stack.read(window);
    return Window{std::move(facts.class_name),
                  std::move(facts.title),
                  facts.ex_style,
                  facts.visible,
                  facts.minimised,
                  facts.cloaked};
}

bool Window::is_app(const Window& w) {
    // An app window is one that is shown, not minimised or cloaked, not of a shell class, not a
    // tool or no-activate window, and not titled system_overlay_title.
    if (!w.visible || w.minimised || w.cloaked) return false;
    if (std::find(shell_classes.begin(), shell_classes.end(), w.class_name) != shell_classes.end()) return false;
    if (w.ex_style & (platform::ex_toolwindow | platform::ex_noactivate)) return false;
    return w.title != system_overlay_title;
}

bool over_apps() {
    // Edit mode counts as over the apps even without a peek.
    if (EDITING.load()) return true;
    return OVER_APPS.lock()->has_value();
}

void keep_below_apps(platform::WindowStack& stack, platform::WindowHandle layer) {
    const auto shell = stack.shell_window();
    // With no shell window known, the stack is left as it is.
    if (shell == platform::no_window) return;

    bool reached = false;
    bool app_between = false;
    std::size_t read = 0;
    // Walks from the layer toward the shell window, at most walk_limit windows, noting whether any
    // app window lies between them, which means the layer sits above an app.
    for (auto w = stack.next(layer); w != platform::no_window && read < walk_limit; w = stack.next(w)) {
        if (w == shell) {
            reached = true;
            break;
        }
        ++read;
        if (!app_between && Window::is_app(Window::read(stack, w))) app_between = true;
    }
    // The walk has already run, but a peek or edit mode still leaves the stack untouched.
    if (over_apps()) return;

    if (!reached) {
        // Below the desktop, or too far above it to tell: just above the shell window.
        (void)stack.insert_after(layer, stack.previous(shell));
        return;
    }
    // The layer already sits between the apps and the desktop, so nothing moves.
    if (!app_between) return;
    read = 0;
    // Walks up from the shell window to the first app window, the lowest app, and inserts the
    // layer after it, where no_window as the anchor means the top. After walk_limit windows it
    // settles for the last one read.
    for (auto w = stack.previous(shell); w != platform::no_window && w != layer; w = stack.previous(w)) {
        ++read;
        if (Window::is_app(Window::read(stack, w)) || read == walk_limit) {
            (void)stack.insert_after(layer, w);
            return;
        }
    }
}

bool expire_peek(std::chrono::steady_clock::time_point now) {
    auto peek = OVER_APPS.lock();
    // A deadline still in the future keeps the peek; one at or before now ends it.
    if (!*peek || **peek > now) return false;
    peek->reset();
    return true;
}

void on_foreground(platform::WindowStack& stack, platform::WindowHandle layer, platform::WindowHandle window,
                   const Nudger& nudge) {
    // Only a shown layer is restacked.
    if (!SHOWN.load()) return;
    // The taskbar or the desktop in front leaves a peek running: keep_below_apps obeys it.
    if (!is_taskbar_or_desktop(stack.read(window).class_name) && !take_peek()) return;
    // Reached for the taskbar or desktop in front, or for any other window when a peek was
    // running; in that second case the window in front has just ended the peek.
    keep_below_apps(stack, layer);
    nudge(Nudge::Foreground);
}

void peek_toggle(platform::WindowStack& stack, platform::WindowHandle layer, std::chrono::steady_clock::time_point now,
                 const Nudger& nudge) {
    {
        auto peek = OVER_APPS.lock();
        // A peek doesn't start in edit mode or while the layer is hidden.
        if (EDITING.load() || !SHOWN.load()) return;
        if (!*peek) {
            *peek = now + peek_length;
            // The lock is released before the window call, so other readers of OVER_APPS don't
            // wait on it.
            peek.unique_lock().unlock();
            // no_window as the anchor brings the layer to the top of the stack.
            if (auto done = stack.insert_after(layer, platform::no_window); !done)
                util::diag("Bringing the layer over the apps for a peek failed: " + done.error().text);
            return;
        }
        // A second toggle ends the peek; the restack below runs once the lock is gone.
        peek->reset();
    }
    keep_below_apps(stack, layer);
    nudge(Nudge::Foreground);
}

// Edges count inclusively, so an exact fit covers.
bool covers(const platform::Rect& outer, const platform::Rect& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

std::optional<platform::WindowHandle> find_filling_window(const platform::WindowStack& stack,
                                                          platform::WindowHandle layer, const platform::Rect& monitor) {
    std::size_t seen = 0;
    // Top-down, at most walk_limit windows; the layer is skipped but still counted.
    for (auto w = stack.top_window(); w != platform::no_window && seen < walk_limit; w = stack.next(w), ++seen) {
        if (w == layer) continue;
        const auto rect = stack.rect(w);
        // Maximised windows never count as filling; only a window whose rect covers the whole
        // monitor rect does.
        if (!rect || !covers(*rect, monitor) || stack.maximised(w)) continue;
        if (Window::is_app(Window::read(stack, w))) return w;
    }
    return std::nullopt;
}

std::string describe_window(const platform::WindowStack& stack, platform::WindowHandle window) {
    // A window whose rect can't be read is described at 0,0 with size 0x0.
    const auto rect = stack.rect(window).value_or(platform::Rect{});
    return stack.read(window).class_name + " at " + std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
           std::to_string(std::int64_t{rect.right} - rect.left) + "x" +
           std::to_string(std::int64_t{rect.bottom} - rect.top) + (stack.maximised(window) ? ", maximized" : "");
}

bool is_full_screen(const platform::WindowStack& stack, platform::WindowHandle layer, const platform::Rect& monitor) {
    const auto state = stack.notification_state();
    // State 4 alone is enough; states 2 and 3 also need a non-maximised app window covering the
    // display.
    if (state == 4) return true;
    if ((state == 2 || state == 3) && find_filling_window(stack, layer, monitor)) return true;

    const auto front = stack.foreground();
    // Otherwise the foreground window decides: it must not be the layer, must not be maximised,
    // must not be the taskbar or desktop, and must cover the monitor rect.
    if (front == platform::no_window || front == layer || stack.maximised(front)) return false;
    if (is_taskbar_or_desktop(stack.read(front).class_name)) return false;
    const auto rect = stack.rect(front);
    return rect && covers(*rect, monitor);
}

std::string hidden_line(const platform::WindowStack& stack, platform::WindowHandle layer,
                        const platform::Rect& monitor) {
    const auto filling = find_filling_window(stack, layer, monitor);
    // An unread notification state shows as -1.
    return "Hidden: Windows says " + std::to_string(stack.notification_state().value_or(-1)) +
           " (2 busy, 3 D3D, 4 presentation); in front: " + describe_window(stack, stack.foreground()) +
           "; filling this display: " + (filling ? describe_window(stack, *filling) : std::string("none"));
}

Change decide(Visibility& v, bool editing, bool full_screen) {
    // Counts are in ticks: a change needs 2 ticks in a row that want it, and 5 changes within 60
    // ticks hold the layer hidden for 300 ticks.
    constexpr std::uint32_t ticks_to_change = 2;
    constexpr std::uint64_t window_ticks = 60;
    constexpr std::size_t changes_to_hold = 5;
    constexpr std::uint64_t hold_ticks = 300;

    ++v.tick;
    if (editing) {
        // Edit mode shows at once and drops a pending change; the hold doesn't apply to it.
        v.debounce = 0;
        if (v.shown) return Change::None;
        v.shown = true;
        return Change::Show;
    }
    // During a hold the layer is wanted hidden even when nothing is full screen.
    const bool want = !full_screen && v.tick >= v.hold_until;
    if (want == v.shown) {
        v.debounce = 0;
        return Change::None;
    }
    // Example: the layer is shown and full screen starts. The first tick gives debounce 1 and no
    // change; the second tick hides. A tick agreeing with the current state in between resets the
    // count.
    if (++v.debounce < ticks_to_change) return Change::None;
    v.debounce = 0;
    v.shown = want;
    // Keeps only the change ticks of the last 60 ticks, this one included: at tick 70, a change at
    // tick 10 (70 − 10 = 60 > 59) is dropped.
    std::erase_if(v.history, [&](std::uint64_t t) { return v.tick - t > window_ticks - 1; });
    v.history.push_back(v.tick);
    // Example: changes at ticks 10, 20, 30, 40 and 50 make five in the window, so at tick 50 the
    // layer hides until tick 350, whatever the fifth change was.
    if (v.history.size() < changes_to_hold) return v.shown ? Change::Show : Change::Hide;

    util::diag("Shown and hidden " + std::to_string(changes_to_hold) + " times in " + std::to_string(window_ticks) +
               " s; staying hidden for " + std::to_string(hold_ticks) + " s.");
    v.hold_until = v.tick + hold_ticks;
    v.history.clear();
    v.shown = false;
    return Change::Hide;
}

bool follow(Placement& p, const std::optional<platform::Rect>& current, const platform::Rect& target) {
    constexpr std::uint32_t most_moves = 3;
    // Already in place, so the count clears.
    if (current && *current == target) {
        p.moves = 0;
        p.remembered = target;
        return false;
    }
    // A new target starts the count again.
    if (p.remembered != target) {
        p.remembered = target;
        p.moves = 0;
    }
    // Trace with the window off target: successive calls give moves 1, 2 and 3 and answer true
    // each time. The fourth call gives 4, logs, and moves to 5. Later calls answer false without
    // logging.
    if (p.moves <= most_moves) ++p.moves;
    if (p.moves <= most_moves) return true;
    if (p.moves == most_moves + 1) {
        util::diag("The window didn't stay on its display after " + std::to_string(most_moves) +
                   " moves; leaving it until the display or its layout changes.");
        ++p.moves;  // printed once
    }
    return false;
}

void place(platform::WindowStack& stack, platform::WindowHandle window, const platform::Rect& rect, bool show) {
    stack.set_position(window, rect, show);
    // A second try, without showing, when the rect read back differs.
    if (stack.rect(window) != rect) stack.set_position(window, rect, false);
}

std::optional<Rects> tick(Ticker& t, platform::WindowStack& stack, hover::Hover* hover, const TickInput& input,
                          std::chrono::steady_clock::time_point now, const Nudger& nudge) {
    // A peek whose deadline has passed sends the layer back under the apps.
    if (expire_peek(now)) {
        keep_below_apps(stack, t.layer);
        nudge(Nudge::Foreground);
    }
    const auto rects = display_rects(input.monitors, input.chosen);
    // With no display found, nothing is shown, hidden or moved this pass.
    if (!rects) return rects;
    const auto where = target(*rects);
    // The full-screen test runs only when hiding for full screen is on.
    const bool full_screen = input.hide_fullscreen && is_full_screen(stack, t.layer, rects->monitor);

    switch (decide(t.visibility, EDITING.load(), full_screen)) {
        case Change::Show:
            SHOWN = true;
            place(stack, t.layer, where, true);
            // Hover follows the layer: it is active while the layer is shown.
            if (hover) hover::set_active(*hover, true);
            break;
        case Change::Hide:
            SHOWN = false;
            util::diag(hidden_line(stack, t.layer, rects->monitor));
            // A running peek ends with the hide, and the layer goes back under the apps first.
            if (take_peek()) keep_below_apps(stack, t.layer);
            stack.set_visible(t.layer, false);
            if (hover) hover::set_active(*hover, false);
            break;
        case Change::None:
            // SHOWN is kept equal to the decision's state on quiet passes too.
            SHOWN = t.visibility.shown;
            // follow allows three moves per target, so a window the system keeps shifting isn't
            // moved more than that.
            if (follow(t.placement, stack.rect(t.layer), where)) place(stack, t.layer, where, false);
            break;
    }
    if (t.visibility.shown) {
        // A shown layer that got minimised is made visible again, and a shown layer is restacked
        // on every pass.
        if (stack.read(t.layer).minimised) stack.set_visible(t.layer, true);
        keep_below_apps(stack, t.layer);
    }
    return rects;
}

void keep_hidden(const Ticker& t, platform::WindowStack& stack, hover::Hover* hover) {
    // Acts only while the decision says hidden.
    if (t.visibility.shown) return;
    // Read before edit mode: one turned on meanwhile showed the layer after setting the flag.
    const bool visible = stack.read(t.layer).visible;
    const bool taking = hover && hover->state.lock()->active;
    // Returns when there is nothing to undo, or in edit mode, which shows the layer on purpose.
    if ((!visible && !taking) || EDITING.load()) return;
    if (visible) stack.set_visible(t.layer, false);
    if (taking) hover::set_active(*hover, false);
}

std::optional<std::string> device_id(std::span<const platform::DisplayDevice> devices) {
    const platform::DisplayDevice* first = nullptr;
    for (const auto& d : devices) {
        // Devices without an id are skipped.
        if (d.id.empty()) continue;
        // The first active device wins; otherwise the first device with an id.
        if (d.active) return d.id;
        if (!first) first = &d;
    }
    if (!first) return std::nullopt;
    return first->id;
}

std::optional<std::string> id_of(const platform::Monitor& monitor) {
    // A monitor read with its devices takes its id from them.
    if (!monitor.devices.empty()) return device_id(monitor.devices);
    // A monitor with devices but no usable id gets none above; its own id isn't tried then.
    if (monitor.id.empty()) return std::nullopt;
    return monitor.id;
}

std::vector<Display> displays(std::vector<platform::Monitor> monitors) {
    std::vector<Display> out;
    out.reserve(monitors.size());
    for (auto& m : monitors) {
        // Monitors without an id are dropped; the rest carry the resolved id and no device list.
        auto id = id_of(m);
        if (!id) continue;
        m.id = std::move(*id);
        m.devices.clear();
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Display> displays(const platform::Displays& facility) { return displays(facility.monitors()); }

bool set_edit_mode(shell::App& app, bool on) {
    const auto hover = app.try_state<hover::Hover>();
    // Hover learns of edit mode before EDITING changes.
    if (hover) hover->state.lock()->editing = on;
    // exchange answers the previous value, so only a real change emits the event below.
    const bool was = EDITING.exchange(on);
    const auto desk = app.try_state<Desk>();
    const auto layer = LAYER.load();
    if (on) {
        // Edit mode ends any peek and raises the layer to the top, showing it only when the raise
        // worked.
        OVER_APPS.lock()->reset();
        if (desk && layer != platform::no_window) {
            if (auto done = desk->windows->insert_after(layer, platform::no_window); done)
                desk->windows->set_visible(layer, true);
            else
                util::diag("Bringing the layer over the apps for edit mode failed: " + done.error().text);
        }
        if (hover) hover::set_active(*hover, true);
        // Already on: the layer is raised again, but no event is sent.
        if (was) return EDITING.load();
    } else {
        // Already off: nothing happens at all.
        if (!was) return EDITING.load();
        if (desk && layer != platform::no_window) keep_below_apps(*desk->windows, layer);
        nudge(Nudge::Foreground);
    }
    shell::emit_or_log(app, editing_event, on);
    return EDITING.load();
}

util::json::Value to_json(const std::vector<DisplayInfo>& list) {
    using util::json::Value;
    Value out = Value::array();
    for (const auto& d : list) {
        Value v = Value::object();
        v["id"] = d.id;
        // A missing name is written as JSON null.
        v["name"] = d.name ? Value(*d.name) : Value(nullptr);
        v["width"] = d.width;
        v["height"] = d.height;
        v["primary"] = d.primary;
        v["position"] = d.position;
        v["connected"] = d.connected;
        out.push_back(std::move(v));
    }
    return out;
}

void display_order(std::vector<Display>& displays) {
    // Primary first, then left to right, then top to bottom; the sort is stable, so exact ties
    // keep their input order.
    std::stable_sort(displays.begin(), displays.end(), [](const Display& a, const Display& b) {
        if (a.primary != b.primary) return a.primary;
        if (a.monitor.left != b.monitor.left) return a.monitor.left < b.monitor.left;
        return a.monitor.top < b.monitor.top;
    });
}

std::string position_of(const platform::Rect& r, const platform::Rect& p) {
    // Only a rect identical to the primary's counts as the primary.
    if (r == p) return "primary";
    using Wide = std::int64_t;
    // dx and dy are twice the distance between the centres, which spares a halving.
    const Wide dx = (Wide{r.left} + r.right) - (Wide{p.left} + p.right);
    const Wide dy = (Wide{r.top} + r.bottom) - (Wide{p.top} + p.bottom);
    const Wide w = width_of(r);
    const Wide h = height_of(r);
    const Wide pw = width_of(p);
    const Wide ph = height_of(p);
    const auto magnitude = [](Wide v) { return v < 0 ? -v : v; };
    // Vertical when |dx|/(w + pw) < |dy|/(h + ph), cross-multiplied through Product so there is no
    // division or overflow. Example: r at x 1920 to 3840 beside p at x 0 to 1920, both 1080 tall,
    // gives dx = 3840 and dy = 0. Then 3840 × 2160 < 0 fails, so the answer is right. Ties go left
    // or right.
    if (multiply(magnitude(dx), h + ph) < multiply(magnitude(dy), w + pw)) return dy < 0 ? "above" : "below";
    return dx < 0 ? "left" : "right";
}

NameTable name_table(const platform::Displays& facility) {
    constexpr int tries = 3;
    // The buffers hold UTF-16 meant up to their first NUL.
    const auto text = [](std::u16string_view units) {
        return util::utf8::from_utf16(units.substr(0, units.find(u'\0')));
    };
    // The sizes are read again on each attempt. A too-small buffer retries up to 3 attempts in
    // all, and the last failure is returned as its code.
    for (int attempt = 1;; ++attempt) {
        const auto sizes = facility.buffer_sizes();
        if (sizes.code != platform::config_ok) return NameTable{{}, sizes.code};
        auto query = facility.query(sizes.paths, sizes.modes);
        if (query.code == platform::config_buffer_too_small && attempt < tries) continue;
        if (query.code != platform::config_ok) return NameTable{{}, query.code};
        // Paths beyond the reported size are dropped.
        if (query.paths.size() > sizes.paths) query.paths.resize(sizes.paths);
        NameTable table;
        // Paths without a target name are left out.
        for (const auto& path : query.paths)
            if (const auto target = facility.target_name(path))
                table.names.push_back(DisplayName{text(target->device_path), text(target->friendly_name)});
        return table;
    }
}

std::vector<DisplayInfo> display_list(std::vector<Display> displays, const NameTable& names,
                                      const std::optional<std::string>& saved) {
    display_order(displays);
    // With no flagged primary, the reference rect stays all zero.
    platform::Rect primary{};
    if (const auto it = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.primary; });
        it != displays.end())
        primary = it->monitor;
    // A naming failure is logged once for the whole list, and every display goes unnamed.
    if (names.failure)
        util::diag("Reading the displays' names failed (error " + std::to_string(*names.failure) +
                   "); they're listed unnamed.");

    std::vector<DisplayInfo> out;
    for (const auto& d : displays) {
        DisplayInfo info;
        info.id = d.id;
        if (!names.failure) {
            const auto named = std::find_if(names.names.begin(), names.names.end(), [&](const auto& n) {
                // Ids match device paths ignoring ASCII case.
                return util::ascii::equals_ignoring_case(n.path, d.id);
            });
            if (named != names.names.end()) {
                auto name = std::string(util::utf8::trim(named->name));
                // A name that trims to nothing counts as none.
                if (!name.empty()) info.name = std::move(name);
            }
        }
        info.width = width_of(d.monitor);
        info.height = height_of(d.monitor);
        info.primary = d.primary;
        info.position = position_of(d.monitor, primary);
        info.connected = true;
        out.push_back(std::move(info));
    }
    // A saved display that isn't connected is listed last, marked unconnected, with size 0 x 0.
    if (saved && std::none_of(out.begin(), out.end(), [&](const auto& d) { return d.id == *saved; }))
        out.push_back(DisplayInfo{*saved, std::nullopt, 0, 0, false, "primary", false});
    return out;
}

std::optional<Rects> display_rects(const std::vector<platform::Monitor>& monitors,
                                   const std::optional<std::string>& chosen) {
    const auto pick = [&](auto&& wanted) -> std::optional<Rects> {
        const auto it = std::find_if(monitors.begin(), monitors.end(), wanted);
        if (it == monitors.end()) return std::nullopt;
        return Rects{it->monitor, it->work};
    };
    // The order of choice is the chosen id, then the monitor holding (0, 0), then the flagged one;
    // if none matches, there are no rects.
    if (chosen)
        if (auto rects = pick([&](const platform::Monitor& m) { return id_of(m) == *chosen; })) return rects;
    // The system's own fallback knows every monitor, those whose id can't be read included.
    if (auto rects = pick([](const platform::Monitor& m) { return contains(m.monitor, 0, 0); })) return rects;
    return pick([](const platform::Monitor& m) { return m.primary; });
}

platform::Rect target(const Rects& rects) {
    platform::Rect out = rects.work;
    // When the work area is the whole monitor, the target loses its bottom row: 0,0,1920,1080
    // gives bottom 1079.
    if (rects.work == rects.monitor) out.bottom = static_cast<std::int32_t>(std::int64_t{out.bottom} - 1);
    return out;
}

}  // namespace desk
