#include "app/setup.hpp"

#include "net.hpp"
#include "platform/known_folders.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "usage.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"
#include "zones.hpp"

namespace app {
namespace {

// MIREVANE_USAGE_URL stands in for the Claude service in tests of the whole program.
constexpr const char* usage_override = "MIREVANE_USAGE_URL";
// The authority that stand-in's certificate comes from; it counts only beside the address,
// so the real service is always checked against the system's store.
constexpr const char* usage_authority = "MIREVANE_USAGE_CA";

usage::Getenv environment(const SetupContext& context) {
    if (context.getenv) return context.getenv;
    return platform::process_getenv;
}

}  // namespace

void setup_usage_poller(SetupContext& context) {
    shell::App& app = context.app;
    const settings::Settings record = context.record ? *context.record : settings::Settings::defaults();

    usage::Services services;
    services.getenv = environment(context);
    if (context.clock) services.clock = context.clock;
    services.zone = zones::this_pc;
    auto address = net::service_from_environment(services.getenv(usage_override), usage_override);
    if (!address) {
        util::diag(address.error().text);
        // Never the real service in its place: an address that can't be fetched keeps the card in error.
        services.service.clear();
    } else if (*address) {
        services.service = **address;
        if (auto authority = services.getenv(usage_authority); authority && !authority->empty())
            services.transport.ca_file = *authority;
    }

    std::optional<std::filesystem::path> cache_path;
    if (context.caches_folder) cache_path = *context.caches_folder / "usage.json";
    const usage::Readings cached = usage::load_cache(cache_path).value_or(usage::Readings{});
    const std::uint64_t now = util::feed::unix_ms(services.clock->now());
    const auto today = zones::local_date(static_cast<zones::Millis>(now), services.zone());
    auto wake = util::feed::make_wake_channel();
    context.usage_wake = wake;
    app.manage(std::make_shared<usage::Poller>(app, wake, cache_path, std::move(services),
                                               usage::initial(record.claudeUsage, cached, now, today)));
}

util::Result<void> start_usage_thread(SetupContext& context) {
    shell::App& app = context.app;
    auto wake = std::move(context.usage_wake);
    if (!wake) return {};
    auto thread = start_thread(thread_creation(context), "usage", [&app, wake] { usage::poll(app, wake); });
    if (!thread) return thread.error();
    // The thread runs until the process ends; the Poller going closes its channel sooner.
    thread->detach();
    return {};
}

}  // namespace app
