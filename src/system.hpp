#pragma once

#include <optional>

#include "util/guarded.hpp"
#include "util/json.hpp"

// The system-load module. Its namespace can't be `system`: the C library's system()
// already owns that name at global scope.
namespace sysload {

// The `system` payload; null before the first measurement and while the card is off.
struct Stats {
    int cpu = 0;             // percent
    int ram = 0;             // percent
    double ramUsedGb = 0;    // 2^30 bytes, one decimal
    double ramTotalGb = 0;   // 2^30 bytes, one decimal
    std::optional<int> gpu;  // the busiest graphics engine, percent; none without counters
    bool operator==(const Stats&) const = default;
};

// The stats, or null for none.
util::json::Value to_json(const std::optional<Stats>& stats);

// The managed state behind `system` and get_system.
// FIXME: off until the system thread is built; there are no stats, ever.
class Monitor {
public:
    util::Guarded<std::optional<Stats>> stats;
};

}  // namespace sysload
