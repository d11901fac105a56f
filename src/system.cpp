/*
 * Samples processor, memory and GPU load on a monitor thread and sends them to the shell as JSON
 * events while the System setting is on. run drives the passes. A wake that is not a timeout
 * primes a baseline, and the timeout after it measures and publishes. apply and publish share the
 * on flag and the last stats through monitor.held's lock. apply wakes the thread when the setting
 * is turned on, and emits null at once when it is turned off.
 */
#include "system.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"

namespace sysload {
namespace {

constexpr std::string_view luid_mark = "_luid_";
constexpr double gib = 1024.0 * 1024.0 * 1024.0;

// Rounds to one decimal place: 15.87 becomes 15.9.
double one_decimal(double value) { return std::round(value * 10) / 10; }

}  // namespace

// No stats becomes JSON null; a missing GPU load becomes a null "gpu" member.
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

// The busy share of kernel plus user time since the previous sample; idle is taken as part of the
// kernel time. Example: kernel 600, user 400 and idle 300 give 700 of 1000, so 70. An overflowing
// or zero total gives none.
std::optional<int> cpu_load(const platform::SystemTimes& previous, const platform::SystemTimes& now) {
    // A counter that went backwards was reset: nothing to compare with.
    if (now.idle < previous.idle || now.kernel < previous.kernel || now.user < previous.user) return std::nullopt;
    const std::uint64_t idle = now.idle - previous.idle;
    std::uint64_t total = 0;
    if (__builtin_add_overflow(now.kernel - previous.kernel, now.user - previous.user, &total) || total == 0)
        return std::nullopt;
    const std::uint64_t busy = idle > total ? 0 : total - idle;
    return static_cast<int>(std::round(static_cast<double>(busy) / static_cast<double>(total) * 100));
}

std::optional<Memory> memory_load(const platform::MemoryStatus& status) {
    if (status.total == 0) return std::nullopt;
    // Available above total counts as none used. Example: a total of 16 GiB with 4 GiB available
    // gives 75, 12.0 and 16.0.
    const std::uint64_t used = status.available > status.total ? 0 : status.total - status.available;
    const double used_d = static_cast<double>(used);
    const double total_d = static_cast<double>(status.total);
    return Memory{static_cast<int>(std::round(used_d / total_d * 100)), one_decimal(used_d / gib),
                  one_decimal(total_d / gib)};
}

// Sums each engine's values across processes and answers the busiest engine, capped at 100.
// Instances without the mark are left out, and negative values count as zero.
int gpu_load(const std::vector<platform::GpuItem>& items) {
    // Items of different processes on the same engine share the key after the mark.
    std::map<std::string_view, double> engines;
    for (const auto& item : items) {
        const auto at = item.instance.find(luid_mark);
        if (at == std::string::npos) continue;
        engines[std::string_view(item.instance).substr(at + luid_mark.size())] += std::max(item.value, 0.0);
    }
    double busiest = 0;
    for (const auto& [key, sum] : engines) busiest = std::max(busiest, sum);
    return static_cast<int>(std::round(std::min(busiest, 100.0)));
}

// Opening the GPU counters is tried once for each sampler, and run keeps one sampler. After a
// failure the GPU is left out for good.
Sampler make_sampler(platform::LoadCounters& counters) {
    Sampler sampler;
    if (auto opened = counters.open_gpu(); !opened)
        util::diag("No GPU load to show (" + opened.error().text + "); the System card leaves it out.");
    else
        sampler.gpu_available = true;
    return sampler;
}

// Takes fresh processor times and a first GPU collection, so the next measure has a previous
// sample to compare with.
void prime(Sampler& sampler, platform::LoadCounters& counters) {
    auto times = counters.system_times();
    sampler.previous = times ? std::optional(*times) : std::nullopt;
    if (sampler.gpu_available) (void)counters.collect_gpu();
}

// A GPU read failure is logged once per failing stretch, and the last GPU load is kept meanwhile.
// previous is replaced on every call, so a failed processor read leaves no baseline and the next
// call answers none too.
std::optional<Stats> measure(Sampler& sampler, platform::LoadCounters& counters) {
    if (sampler.gpu_available) {
        if (auto items = counters.read_gpu()) {
            sampler.gpu = gpu_load(*items);
            sampler.gpu_failing = false;
        } else if (!sampler.gpu_failing) {
            util::diag(
                "Reading the GPU counters failed; the System card keeps the last GPU load until they work again.");
            sampler.gpu_failing = true;
        }
    }
    auto times = counters.system_times();
    std::optional<int> cpu;
    if (times && sampler.previous) cpu = cpu_load(*sampler.previous, *times);
    sampler.previous = times ? std::optional(*times) : std::nullopt;
    if (!cpu) return std::nullopt;
    auto status = counters.memory();
    if (!status) return std::nullopt;
    const auto memory = memory_load(*status);
    if (!memory) return std::nullopt;
    return Stats{*cpu, memory->ram, memory->ramUsedGb, memory->ramTotalGb, sampler.gpu};
}

void emit(shell::App& app, const std::optional<Stats>& stats) { shell::emit_or_log(app, event_name, to_json(stats)); }

// Nothing is sent while the setting is off, or when the stats equal the stored ones. The emit runs
// while the lock is held.
void publish(Monitor& monitor, const Stats& stats) {
    auto held = monitor.held.lock();
    if (!held->on) return;
    util::monitor::store_if_changed(held->stats, std::optional(stats),
                                    [&](const std::optional<Stats>& stored) { emit(monitor.app, stored); });
}

// Setting the state it already has does nothing. The wake is sent after the lock is released, and
// run then primes a new baseline.
void apply(Monitor& monitor, bool on) {
    {
        auto held = monitor.held.lock();
        const bool was = held->on;
        held->on = on;
        if (was == on) return;
        if (!on) {
            held->stats.reset();
            emit(monitor.app, std::nullopt);
            return;
        }
    }
    monitor.wake->send(Wake{});
}

void settings_changed(shell::App& app, const settings::Settings&, settings::Settings& applied) {
    if (auto monitor = app.try_state<Monitor>()) apply(*monitor, applied.system);
}

void run(Monitor& monitor, platform::LoadCounters& counters, const util::monitor::Receive<Wake>& wait) {
    using util::monitor::Next;
    std::optional<Sampler> sampler;
    const auto pass = [&](const util::monitor::Wakeup<Wake>& wakeup) {
        // While off, the pass waits only for a message, so no timer runs.
        if (!monitor.held.lock()->on) return Next::until_message();
        if (!sampler) sampler = make_sampler(counters);
        // Processor load is a difference: after the start or a wake there is nothing to
        // compare with yet.
        if (wakeup.cause != util::monitor::Cause::Timeout) {
            prime(*sampler, counters);
            return Next::after(priming_wait);
        }
        // A failed measure publishes nothing, so the last stats stay shown.
        if (auto stats = measure(*sampler, counters)) publish(monitor, *stats);
        return Next::after(measuring_wait);
    };
    util::monitor::run(*monitor.wake, pass, wait);
}

}  // namespace sysload
