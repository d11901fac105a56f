#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace platform {

// A numeric IPv4 or IPv6 address and a TCP port.
struct ProbeTarget {
    std::string address;
    std::uint16_t port = 0;
    bool operator==(const ProbeTarget&) const = default;
};

inline constexpr std::uint32_t if_type_ppp = 23;
inline constexpr std::uint32_t if_type_software_loopback = 24;
inline constexpr std::uint32_t if_type_prop_virtual = 53;
inline constexpr std::uint32_t if_type_tunnel = 131;

// A network adapter as the system lists it.
struct Adapter {
    std::uint32_t type = 0;  // interface type number
    bool up = false;         // operational status up
    std::string description;
};

// Reachability probes and the adapter list.
class NetProbe {
public:
    virtual ~NetProbe() = default;
    // Opens a TCP connection to `target` and closes it at once; refused, unreachable and
    // timed out are errors.
    virtual util::Result<void> connect(const ProbeTarget& target, std::chrono::milliseconds timeout) = 0;
    // The adapters; a failure carries the system's code in its `code`.
    virtual util::Result<std::vector<Adapter>> adapters() = 0;
};

// `sys_net` is where the system describes its interfaces, where it has such a folder.
std::unique_ptr<NetProbe> make_net_probe(const std::string& sys_net = "/sys/class/net");

}  // namespace platform
