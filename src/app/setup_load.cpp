/*
 * Sets up the system-load monitor, the network lookout and the focus timer. Each gets a state
 * managed by the app, an exit hook that closes its wake channel or timer, and a detached thread.
 * The load monitors start system first and stop at the first thread that fails to start. The focus
 * thread's failure is only logged. Network probe targets come from an environment override that
 * accepts loopback addresses only; otherwise the defaults are used.
 */
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/folders.hpp"
#include "app/icon.hpp"
#include "app/setup.hpp"
#include "focus.hpp"
#include "network.hpp"
#include "platform/known_folders.hpp"
#include "platform/load_counters.hpp"
#include "platform/net_probe.hpp"
#include "platform/notifier.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "system.hpp"
#include "util/diag.hpp"

namespace app {
namespace {

// Probe targets for tests of the whole program: "127.0.0.1:port,127.0.0.1:port".
constexpr const char* probe_override = "MIREVANE_PROBE_TARGETS";

// Only loopback targets are taken, so an override can't make the program connect elsewhere.
std::optional<std::vector<platform::ProbeTarget>> parse_probe_override(std::string_view text) {
    std::vector<platform::ProbeTarget> targets;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // With no comma left, the item takes the rest of the text. A trailing comma just ends the
        // loop, while a leading one makes an empty item that fails the host check.
        text = comma == text.npos ? std::string_view{} : text.substr(comma + 1);
        constexpr std::string_view host = "127.0.0.1:";
        if (!item.starts_with(host)) return std::nullopt;
        std::uint16_t port = 0;
        const auto digits = item.substr(host.size());
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // `end` must reach the end of the digits, so trailing characters count as a parse failure.
        if (ec != std::errc{} || end != digits.data() + digits.size() || port == 0) return std::nullopt;
        targets.push_back({"127.0.0.1", port});
    }
    // An empty override gives no targets, which is rejected like a malformed one.
    if (targets.empty()) return std::nullopt;
    return targets;
}

std::vector<platform::ProbeTarget> probe_targets(const SetupContext& context) {
    // Without a getenv hook, or with the variable unset, the defaults are probed.
    const auto text = context.getenv ? context.getenv(probe_override) : std::nullopt;
    if (!text) return network::default_targets();
    if (auto targets = parse_probe_override(*text)) return *targets;
    util::diag(std::string(probe_override) +
               " takes loopback targets only (127.0.0.1:port, comma-separated); "
               "the network line probes its usual hosts.");
    return network::default_targets();
}

std::optional<std::filesystem::path> standin_state(const SetupContext& context) {
    return state_folder(*platform::make_known_folders(context.getenv));
}

// Nothing joins a module thread: it runs until its channel closes or the process ends.
util::Result<void> keep_running(util::Result<std::jthread> started) {
    // A thread that failed to start passes its error on; a thread that isn't joinable is left as
    // it is.
    if (!started) return started.error();
    if (started->joinable()) started->detach();
    return {};
}

}  // namespace

util::Result<void> setup_load_monitors(SetupContext& context) {
    shell::App& app = context.app;
    const settings::Settings record = context.record ? *context.record : settings::Settings::defaults();

    auto system_wake = std::make_shared<sysload::WakeChannel>(util::Keep::Coalesce);
    auto monitor = std::make_shared<sysload::Monitor>(app, system_wake, record.system);
    app.manage(monitor);
    // Closing the channel at exit ends the monitor thread's loop.
    app.add_exit_hook([system_wake] { system_wake->close(); });
    if (auto r = keep_running(start_thread(thread_creation(context), "system",
                                           [monitor, counters = std::shared_ptr(platform::make_load_counters())] {
                                               sysload::run(*monitor, *counters);
                                           }));
        !r)
        return r;

    auto network_wake = std::make_shared<network::WakeChannel>(util::Keep::Coalesce);
    // The lookout is enabled only when both the system setting and its network setting are on.
    auto lookout = std::make_shared<network::Lookout>(app, network_wake, record.system && record.systemNetwork);
    app.manage(lookout);
    app.add_exit_hook([network_wake] { network_wake->close(); });
    auto clock = context.clock ? context.clock : platform::make_clock();
    return keep_running(start_thread(
        thread_creation(context), "network",
        [lookout, clock, targets = probe_targets(context), net = std::shared_ptr(platform::make_net_probe())] {
            network::run(*lookout, *net, *clock, targets);
        }));
}

void setup_focus(SetupContext& context) {
    shell::App& app = context.app;
    auto timer = std::make_shared<focus::Timer>(context.clock ? context.clock : platform::make_clock());
    app.manage(timer);
    // Closing the timer at exit is what the focus thread's wait depends on to stop.
    app.add_exit_hook([timer] { focus::close(*timer); });

    const auto state = standin_state(context);
    std::shared_ptr<platform::Notifier> notifier =
        platform::make_notifier(state ? *state / "toasts" : std::filesystem::path{});
    // Its failure is only logged (the thread table's line): the timer still answers.
    (void)keep_running(
        start_thread(in_apartment(thread_creation(context), context.apartments, platform::Apartment::MultiThreaded,
                                  "CoInitializeEx for the focus toast failed: "),
                     "focus", [&app, registry = context.registry, local_data = context.local_data_folder, notifier] {
                         // The identity is registered only when a registry exists, and before any
                         // wait starts.
                         if (registry) focus::register_identity(*registry, local_data, embedded_toast_icon());
                         // The timer is looked up again here rather than captured; if the app
                         // manages none, the thread ends at once.
                         const auto timer = app.try_state<focus::Timer>();
                         if (!timer) {
                             util::diag("The focus timer has no state; focus time won't notify.");
                             return;
                         }
                         // The timer's lock is held here; the settings lock comes after it, only for the copy.
                         focus::wait_and_notify(
                             *timer,
                             [&app] {
                                 // The setting is read on each call, so turning notifications off
                                 // takes effect without a restart. With no store, the answer is
                                 // false.
                                 const auto store = app.try_state<settings::Store>();
                                 return store && store->look().settings.focusNotify;
                             },
                             *notifier);
                     }));
}

}  // namespace app
