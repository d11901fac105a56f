#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace network
