#include "network.hpp"

namespace network {

util::json::Value to_json(const std::optional<Status>& status) {
    if (!status) return nullptr;
    util::json::Value v = util::json::Value::object();
    v["online"] = status->online;
    v["latencyMs"] = status->latencyMs ? util::json::Value(*status->latencyMs) : util::json::Value(nullptr);
    v["vpn"] = status->vpn;
    return v;
}

}  // namespace network
