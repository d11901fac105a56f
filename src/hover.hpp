#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/layer_window.hpp"
#include "platform/window_stack.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace shell {
class App;
}
namespace settings {
struct Settings;
}

namespace hover {

// One interactive area of the layer page as the page sends it, in device pixels of the
// layer window's client area.
struct HitRegion {
    std::string id;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const HitRegion&) const = default;
};

// A hit region cut to the client area: right and bottom exclusive, never empty.
struct Region {
    std::string id;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const Region&) const = default;
};

inline constexpr std::size_t max_regions = 16;

// What the hover thread watches; every writer that wants it to look again notifies
// `changed` after the change.
struct State {
    std::vector<Region> regions;   // at most max_regions, in the page's order
    bool active = false;           // the layer is shown, or edit mode is on
    bool click_through = true;     // the setting: wait for the dwell before taking the mouse
    bool editing = false;          // mirrors edit mode
    std::uint64_t generation = 0;  // raised with every replaced region list
    bool closed = false;           // the hover thread ends at its next look
    // Whether a peek runs, handed in by the desk when it starts; until then there is none.
    std::function<bool()> peeking{};
};

// Managed state of the hover thread.
class Hover {
public:
    Hover(std::shared_ptr<const platform::LayerWindow> layer, bool click_through);

    // The layer window (fixed); may be null where no window was built.
    const std::shared_ptr<const platform::LayerWindow> layer;
    util::Guarded<State> state;
    std::condition_variable changed;
};

// Cuts the page's regions to a client area of `width` by `height` pixels: empty ones are
// dropped and the first max_regions survivors kept, in order.
std::vector<Region> clip(std::span<const HitRegion> regions, std::int32_t width, std::int32_t height);

// Clips against the layer window's client area (all zero when it can't be read) and stores
// the list unless it equals the held one; a new list wakes the hover thread. Answers
// whether the list was replaced.
bool set_hit_regions(Hover& hover, std::span<const HitRegion> regions);

// The layer shown (or edit mode on) or hidden; wakes the hover thread.
void set_active(Hover& hover, bool active);

// How the hover thread learns of a running peek, read at each sample. The desk hands this in,
// so hover needs nothing of the desk.
void set_peeking(Hover& hover, std::function<bool()> peeking);

inline constexpr std::chrono::milliseconds sample_period{50};
inline constexpr std::chrono::milliseconds dwell{400};

// The pointer in the layer's client pixels.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The first region that holds `point` (right and bottom edges excluded), in list order.
const Region* region_at(std::span<const Region> regions, Point point);

// What one sample of the pointer sees.
struct Sample {
    bool down = false;             // the primary button is held
    std::optional<Point> pointer;  // none when it couldn't be read
    bool eager = false;            // edit mode or a peek: no window hides a region
    bool over_layer = false;       // the top-level window under the pointer is the layer or the desktop
};

// The hover thread's own memory between samples.
struct Tracker {
    std::optional<std::string> hovered;
    std::optional<std::string> candidate;
    std::chrono::steady_clock::time_point since{};
};

// A change of the hovered region to report: the id taken, or none when given up.
using Report = std::optional<std::optional<std::string>>;

// One sample while active: a region is taken once the pointer has rested on it for the
// dwell with the button up (at once without clickThrough or in edit mode), and given up
// when nothing counted lies under the pointer with the button up.
Report sample(Tracker& tracker, std::span<const Region> regions, bool click_through, bool editing, const Sample& seen,
              std::chrono::steady_clock::time_point now);

// The layer went inactive or lost its regions: the candidate is always dropped, so coming
// back needs a fresh dwell, and a hovered region is given up.
Report go_inactive(Tracker& tracker);

// The layer's extended style with click-through on (layered and transparent) or off.
std::uint32_t click_through_style(std::uint32_t style, bool through);

// What the hover thread reads besides its state.
struct Facilities {
    std::shared_ptr<platform::WindowStack> windows;
    std::shared_ptr<const platform::Pointer> pointer;
    platform::WindowHandle layer = platform::no_window;
};

// One look at the pointer: the button, the pointer in the layer's client pixels and whether
// the layer or the desktop lies under it. `eager` is edit mode or a running peek.
Sample look(const Facilities& facilities, bool eager);

// Main-thread step: the layer lets clicks through, or takes the mouse.
void set_click_through(platform::WindowStack& windows, platform::WindowHandle layer, bool through);

// A change of the hovered region: the layer's click-through on the main thread, then `hover`
// with the id or null.
inline constexpr std::string_view event_name = "hover";
void report(shell::App& app, const Facilities& facilities, const std::optional<std::string>& id);

// The hover thread's body: samples every 50 ms while active with regions, otherwise sleeps until
// a writer wakes it; ends once the state is closed.
void run(shell::App& app, Hover& hover, const Facilities& facilities);
void stop(Hover& hover);

using Spawn = util::Spawn;
// Starts the thread "hover" (detached: it runs until the process ends).
util::Result<void> start(shell::App& app, const std::shared_ptr<Hover>& hover, Facilities facilities,
                         const Spawn& spawn);

// The hover part of a settings change: the click-through flag, read at the next sample.
void settings_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);

}  // namespace hover
