#include "system.hpp"

namespace sysload {

util::json::Value to_json(const std::optional<Stats>& stats) {
    if (!stats) return nullptr;
    util::json::Value v = util::json::Value::object();
    v["cpu"] = stats->cpu;
    v["ram"] = stats->ram;
    v["ramUsedGb"] = stats->ramUsedGb;
    v["ramTotalGb"] = stats->ramTotalGb;
    v["gpu"] = stats->gpu ? util::json::Value(*stats->gpu) : util::json::Value(nullptr);
    return v;
}

}  // namespace sysload
