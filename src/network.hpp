#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/net_probe.hpp"
#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/monitor_loop.hpp"

namespace shell {
class App;
}
namespace settings {
struct Settings;
}

namespace network {

inline constexpr std::string_view event_name = "network";

// The `network` payload; null before the first probe and while the line is off.
struct Status {
    bool online = false;
    std::optional<std::uint32_t> latencyMs;  // none exactly when offline
    bool vpn = false;
    bool operator==(const Status&) const = default;
};

// The status, or null for none.
util::json::Value to_json(const std::optional<Status>& status);

struct Wake {};
using WakeChannel = util::Channel<Wake>;

inline constexpr std::chrono::seconds connect_timeout{3};
inline constexpr std::chrono::seconds online_interval{30};
inline constexpr std::chrono::seconds offline_interval{5};
inline constexpr std::chrono::seconds longest_slice{5};
// Latency changes below this are jitter and publish nothing.
inline constexpr std::uint32_t latency_step_ms = 5;

// Two public resolvers of different providers, on the HTTPS port.
std::vector<platform::ProbeTarget> default_targets();

struct Held {
    std::optional<Status> status;  // as last published
    bool on = false;               // the settings' `system` and `systemNetwork` both on
};

// The managed state behind `network` and get_network.
class Lookout {
public:
    Lookout(shell::App& app, std::shared_ptr<WakeChannel> wake, bool on)
        : app(app), wake(std::move(wake)), held(Held{std::nullopt, on}) {}
    Lookout(const Lookout&) = delete;
    Lookout& operator=(const Lookout&) = delete;
    ~Lookout() { wake->close(); }

    shell::App& app;
    const std::shared_ptr<WakeChannel> wake;
    util::Guarded<Held> held;
};

// Whether `next` differs noticeably from what was published.
bool differs(const std::optional<Status>& stored, const Status& next);

// Whether an adapter that is up looks like a VPN; loopback and down adapters never do.
bool is_vpn(const platform::Adapter& adapter);

// Milliseconds of an elapsed time, rounded and held to the payload's range.
std::uint32_t latency_ms(std::chrono::steady_clock::duration elapsed);

// Tries the targets in order: online with the answering connect's own time, or offline.
Status probe(platform::NetProbe& probe, const platform::Clock& clock,
             const std::vector<platform::ProbeTarget>& targets);

// Held by the network thread alone: an adapter-scan failure was logged and none succeeded since.
struct Scanner {
    bool failing = false;
};
// Whether a VPN adapter is up; a failed scan logs once per run of failures and answers false.
bool scan_vpn(Scanner& scanner, platform::NetProbe& probe);

// After a slice of the wait ran out: whether the wall clock jumped forward, so probe at once.
bool woke_from_sleep(std::chrono::system_clock::time_point before, std::chrono::system_clock::time_point after,
                     std::chrono::steady_clock::duration slice);

// Stores and emits when the line is still on and the status differs noticeably.
void publish(Lookout& lookout, const Status& status);
// Writes the payload and emits `network`, logging a failure.
void emit(shell::App& app, const std::optional<Status>& status);
// The settings step: writes `on`; off publishes null, on wakes the thread.
void apply(Lookout& lookout, bool on);

// The module's part of a settings change.
void settings_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);

// The body of the "network" thread; returns when the wake channel closes. The wait for the
// next probe is cut into slices of at most 5 s, so a jump of the wall clock probes at once.
void run(Lookout& lookout, platform::NetProbe& net, const platform::Clock& clock,
         const std::vector<platform::ProbeTarget>& targets,
         const util::monitor::Receive<Wake>& wait = util::monitor::Receive<Wake>{&util::monitor::receive<Wake>});

}  // namespace network
