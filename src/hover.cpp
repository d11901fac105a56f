#include "hover.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace hover {
namespace {

std::int32_t clamp_to(std::int64_t value, std::int32_t limit) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, limit));
}

}  // namespace

Hover::Hover(std::shared_ptr<const platform::LayerWindow> layer_window, bool click_through)
    : layer(std::move(layer_window)), state(State{{}, false, click_through, false, 0}) {}

std::vector<Region> clip(std::span<const HitRegion> regions, std::int32_t width, std::int32_t height) {
    const std::int32_t w = std::max(width, 0);
    const std::int32_t h = std::max(height, 0);
    std::vector<Region> out;
    for (const auto& r : regions) {
        if (out.size() == max_regions) break;
        // The far edges are summed in 64 bits so a huge width can't wrap round.
        Region c{r.id, clamp_to(r.x, w), clamp_to(r.y, h), clamp_to(std::int64_t{r.x} + r.width, w),
                 clamp_to(std::int64_t{r.y} + r.height, h)};
        if (c.left >= c.right || c.top >= c.bottom) continue;
        out.push_back(std::move(c));
    }
    return out;
}

bool set_hit_regions(Hover& hover, std::span<const HitRegion> regions) {
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (hover.layer) {
        if (auto rect = hover.layer->client_rect()) {
            width = std::max<std::int64_t>(std::int64_t{rect->right} - rect->left, 0);
            height = std::max<std::int64_t>(std::int64_t{rect->bottom} - rect->top, 0);
        }
    }
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    auto list = clip(regions, static_cast<std::int32_t>(std::min(width, most)),
                     static_cast<std::int32_t>(std::min(height, most)));

    auto held = hover.state.lock();
    if (held->regions == list) return false;
    held->regions = std::move(list);
    ++held->generation;
    // Notified under the lock, so the hover thread can't miss the change between its
    // check and its wait.
    hover.changed.notify_all();
    return true;
}

}  // namespace hover
