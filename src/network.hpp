#pragma once

#include <cstdint>
#include <optional>

#include "util/guarded.hpp"
#include "util/json.hpp"

namespace network {

// The `network` payload; null before the first probe and while the line is off.
struct Status {
    bool online = false;
    std::optional<std::uint32_t> latencyMs;  // none exactly when offline
    bool vpn = false;
    bool operator==(const Status&) const = default;
};

// The status, or null for none.
util::json::Value to_json(const std::optional<Status>& status);

// The managed state behind `network` and get_network.
// FIXME: off until the network thread is built; there is no status, ever.
class Lookout {
public:
    util::Guarded<std::optional<Status>> status;
};

}  // namespace network
