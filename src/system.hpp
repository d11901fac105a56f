#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/load_counters.hpp"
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

// The system-load module. Its namespace can't be `system`: the C library's system()
// already owns that name at global scope.
namespace sysload {

inline constexpr std::string_view event_name = "system";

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

struct Wake {};
using WakeChannel = util::Channel<Wake>;

inline constexpr std::chrono::seconds priming_wait{1};
inline constexpr std::chrono::seconds measuring_wait{2};

struct Held {
    std::optional<Stats> stats;  // as last published
    bool on = false;             // the settings' `system`
};

// The managed state behind `system` and get_system.
class Monitor {
public:
    Monitor(shell::App& app, std::shared_ptr<WakeChannel> wake, bool on)
        : app(app), wake(std::move(wake)), held(Held{std::nullopt, on}) {}
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    ~Monitor() { wake->close(); }

    shell::App& app;
    const std::shared_ptr<WakeChannel> wake;
    util::Guarded<Held> held;
};

// Processor load in percent between two readings; none when the readings can't be compared.
std::optional<int> cpu_load(const platform::SystemTimes& previous, const platform::SystemTimes& now);

struct Memory {
    int ram = 0;
    double ramUsedGb = 0;
    double ramTotalGb = 0;
};
// None when the total is 0.
std::optional<Memory> memory_load(const platform::MemoryStatus& status);

// The busiest engine's load: items grouped by the part of the instance after "_luid_".
int gpu_load(const std::vector<platform::GpuItem>& items);

// Held by the system thread alone.
struct Sampler {
    bool gpu_available = false;
    bool gpu_failing = false;
    std::optional<int> gpu;
    std::optional<platform::SystemTimes> previous;
};

// Sets up the graphics counters, logging once when there are none.
Sampler make_sampler(platform::LoadCounters& counters);
// Takes the first reading that the next measurement compares with.
void prime(Sampler& sampler, platform::LoadCounters& counters);
// Reads graphics, processor and memory; none when there is nothing to publish.
std::optional<Stats> measure(Sampler& sampler, platform::LoadCounters& counters);

// Stores and emits the stats when the card is still on and they differ from the stored ones.
void publish(Monitor& monitor, const Stats& stats);
// Writes the payload and emits `system`, logging a failure.
void emit(shell::App& app, const std::optional<Stats>& stats);
// The settings step: writes `on`; off publishes null, on wakes the thread.
void apply(Monitor& monitor, bool on);

// The module's part of a settings change.
void settings_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);

// The body of the "system" thread; returns when the wake channel closes. A pass that the
// start or a wake began primes, one after a wait that ran out measures.
void run(Monitor& monitor, platform::LoadCounters& counters,
         const util::monitor::Receive<Wake>& wait = util::monitor::Receive<Wake>{&util::monitor::receive<Wake>});

}  // namespace sysload
