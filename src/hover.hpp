#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/layer_window.hpp"
#include "util/guarded.hpp"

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

}  // namespace hover
