/*
 * The network line's worker thread and its switches. `run` drives a monitor loop that, while the
 * held `on` flag is set, probes the targets in order with a TCP connect, scans the adapters for a
 * VPN, and hands the result to `publish`. `publish` stores and emits the status under the
 * Lookout's lock, but only when it changed noticeably. `apply` and `settings_changed` flip `on`
 * from the settings: turning it off clears the stored status and emits null, and turning it on
 * sends a Wake so the loop passes at once. The wait between probes is cut into slices so that a
 * wall-clock jump after sleep is noticed.
 */
#include "network.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

#include "settings.hpp"
#include "shell/app.hpp"
#include "util/ascii.hpp"
#include "util/diag.hpp"

namespace network {
namespace {

// Adapters whose lower-cased description contains one of these are never VPNs, and this check
// comes before the type test, so a tunnel or virtual type with such a description still answers
// false.
constexpr std::string_view skipped_words[] = {"hyper-v virtual ethernet", "teredo", "isatap", "6to4"};
// Lower-case substrings; a match makes an up, non-loopback adapter a VPN whatever its type number.
constexpr std::string_view vpn_words[] = {"wireguard", "tailscale", "wintun",     "zerotier",      "tap-windows",
                                          "vpn",       "openvpn",   "anyconnect", "secure client", "pangp"};

// Plain case-sensitive substring search, so callers lower-case the text first; an empty word list
// answers false.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

std::string hex_code(std::uint32_t code) {
    char text[16];
    // Lower-case hex with a 0x prefix, e.g. 255 gives "0xff"; 16 chars hold the longest 32-bit
    // value "0xffffffff" and its NUL.
    std::snprintf(text, sizeof text, "0x%x", code);
    return text;
}

}  // namespace

util::json::Value to_json(const std::optional<Status>& status) {
    if (!status) return nullptr;
    util::json::Value v = util::json::Value::object();
    v["online"] = status->online;
    // A missing latency becomes JSON null, so the key is always present in the object.
    v["latencyMs"] = status->latencyMs ? util::json::Value(*status->latencyMs) : util::json::Value(nullptr);
    v["vpn"] = status->vpn;
    return v;
}

std::vector<platform::ProbeTarget> default_targets() { return {{"1.1.1.1", 443}, {"8.8.8.8", 443}}; }

bool differs(const std::optional<Status>& stored, const Status& next) {
    // A missing stored status counts as a change, so the first probe after the line turns on
    // always publishes.
    if (!stored || stored->online != next.online || stored->vpn != next.vpn) return true;
    if (stored->latencyMs.has_value() != next.latencyMs.has_value()) return true;
    // Both statuses lack a latency and every other field matched, so nothing changed.
    if (!next.latencyMs) return false;
    const auto a = *stored->latencyMs, b = *next.latencyMs;
    // Absolute difference without unsigned wrap-around: stored 40 and next 44 give 4, below
    // latency_step_ms, so false; 40 and 45 give true.
    return (a > b ? a - b : b - a) >= latency_step_ms;
}

bool is_vpn(const platform::Adapter& adapter) {
    // Loopback and down adapters are rejected before any description matching.
    if (adapter.type == platform::if_type_software_loopback || !adapter.up) return false;
    const std::string description = util::ascii::to_lower(adapter.description);
    if (contains_any(description, skipped_words)) return false;
    return adapter.type == platform::if_type_ppp || adapter.type == platform::if_type_prop_virtual ||
           adapter.type == platform::if_type_tunnel || contains_any(description, vpn_words);
}

std::uint32_t latency_ms(std::chrono::steady_clock::duration elapsed) {
    // Rounded to the nearest millisecond: 12.4 ms gives 12, and 12.5 gives 13 because std::round
    // rounds halves away from zero.
    const double ms = std::round(std::chrono::duration<double, std::milli>(elapsed).count());
    // Clamped while still a double, so a huge elapsed time can't overflow the uint32 cast.
    return static_cast<std::uint32_t>(std::clamp(ms, 0.0, 4'294'967'295.0));
}

Status probe(platform::NetProbe& probe, const platform::Clock& clock,
             const std::vector<platform::ProbeTarget>& targets) {
    for (const auto& target : targets) {
        // Timed per target, so the latency covers only the connect that answered, not earlier
        // failed ones.
        const auto start = clock.steady();
        // The first success wins and later targets are not tried; vpn is left false here because
        // scan_vpn fills it in.
        if (probe.connect(target, connect_timeout)) return Status{true, latency_ms(clock.steady() - start), false};
    }
    // Offline with no latency and vpn false, which is also the answer for an empty target list.
    return Status{};
}

bool scan_vpn(Scanner& scanner, platform::NetProbe& probe) {
    auto adapters = probe.adapters();
    if (!adapters) {
        // Logs only the first failure of a run; `failing` stays true until a scan succeeds.
        if (!scanner.failing)
            util::diag("Reading the network adapters failed (" +
                       hex_code(static_cast<std::uint32_t>(adapters.error().code.value())) +
                       "); the network line shows no VPN until it works again.");
        scanner.failing = true;
        return false;
    }
    scanner.failing = false;
    // One VPN adapter is enough; an empty adapter list answers false.
    return std::any_of(adapters->begin(), adapters->end(), is_vpn);
}

bool woke_from_sleep(std::chrono::system_clock::time_point before, std::chrono::system_clock::time_point after,
                     std::chrono::steady_clock::duration slice) {
    // A clock set back is no reason to probe; the monotonic deadline still holds.
    if (after < before) return false;
    // The wall clock ran more than the slice plus 5 s of slack: with a 5 s slice, 11 s elapsed
    // means probe now, while 9 s does not.
    return after - before > slice + std::chrono::seconds(5);
}

void emit(shell::App& app, const std::optional<Status>& status) {
    shell::emit_or_log(app, event_name, to_json(status));
}

void publish(Lookout& lookout, const Status& status) {
    // The lock is held through the check, the compare and the emit, so apply can't turn the line
    // off between the `on` check and the emit.
    auto held = lookout.held.lock();
    if (!held->on) return;
    // `next` is always engaged here because it is built from `status`, so dereferencing it in the
    // comparison is sound.
    util::monitor::store_if_changed(
        held->status, std::optional(status),
        [](const std::optional<Status>& stored, const std::optional<Status>& next) { return differs(stored, *next); },
        [&](const std::optional<Status>& stored) { emit(lookout.app, stored); });
}

void apply(Lookout& lookout, bool on) {
    {
        auto held = lookout.held.lock();
        // Returning early on an unchanged flag keeps repeated settings changes from emitting or
        // waking the thread.
        const bool was = held->on;
        held->on = on;
        if (was == on) return;
        if (!on) {
            held->status.reset();
            // The null is emitted under the lock, so it is ordered with publish's emits.
            emit(lookout.app, std::nullopt);
            return;
        }
    }
    // Sent after the lock is released; a wakeup that isn't a timeout probes at once.
    lookout.wake->send(Wake{});
}

void settings_changed(shell::App& app, const settings::Settings&, settings::Settings& applied) {
    // Does nothing when no Lookout is registered; the line is on only when both `system` and
    // `systemNetwork` are set.
    if (auto lookout = app.try_state<Lookout>()) apply(*lookout, applied.system && applied.systemNetwork);
}

void run(Lookout& lookout, platform::NetProbe& net, const platform::Clock& clock,
         const std::vector<platform::ProbeTarget>& targets, const util::monitor::Receive<Wake>& wait) {
    using util::monitor::Next;
    // The `failing` flag lives across passes for the whole life of the thread.
    Scanner scanner;
    // A default-constructed time point is the steady clock's epoch, so the first timed-out pass
    // already finds the probe due.
    std::chrono::steady_clock::time_point due;  // of the next probe
    std::chrono::steady_clock::duration slice{};
    std::chrono::system_clock::time_point slice_began;  // the wall clock when the slice began
    const auto pass = [&](const util::monitor::Wakeup<Wake>& wakeup) {
        // While the line is off, the loop waits for a message with no timeout, and apply's Wake
        // resumes it.
        if (!lookout.held.lock()->on) return Next::until_message();
        // A slice that ran out probes only once the probe is due or after a sleep.
        const bool probe_now = wakeup.cause != util::monitor::Cause::Timeout || clock.steady() >= due ||
                               woke_from_sleep(slice_began, clock.now(), slice);
        if (probe_now) {
            Status status = probe(net, clock, targets);
            status.vpn = scan_vpn(scanner, net);
            publish(lookout, status);
            // The next probe is due 30 s after an online result and 5 s after an offline one.
            due = clock.steady() + (status.online ? online_interval : offline_interval);
        }
        const auto now = clock.steady();
        // If due is 30 s away the slice is 5 s (longest_slice); if 3 s away, a 3 s slice; if past
        // due, zero, so the next pass times out at once and probes.
        slice = now >= due ? std::chrono::steady_clock::duration::zero()
                           : std::min<std::chrono::steady_clock::duration>(due - now, longest_slice);
        // Stamped after the slice is chosen, so woke_from_sleep measures the same stretch that
        // this slice covers.
        slice_began = clock.now();
        return Next::after(slice);
    };
    // Returns when the wake channel closes, which Lookout's destructor does.
    util::monitor::run(*lookout.wake, pass, wait);
}

}  // namespace network
