#include "volume.hpp"

#include <cmath>
#include <utility>

namespace volume {

util::json::Value to_json(const Volume& volume) {
    util::json::Value v = util::json::Value::object();
    v["level"] = volume.level;
    v["muted"] = volume.muted;
    v["available"] = volume.available;
    return v;
}

Mixer::Mixer(std::shared_ptr<util::Channel<Request>> channel, bool active)
    : requests(std::move(channel)), state(State{active, Volume{}}) {}

std::uint8_t level_from(double level) {
    const double rounded = std::round(level);
    if (!(rounded > 0)) return 0;  // NaN counts as 0 too
    if (rounded >= 100) return 100;
    return static_cast<std::uint8_t>(rounded);
}

}  // namespace volume
