/*
 * Builds the weather and rates feeds in turn. For each, it prepares a service (the context's clock
 * and an optional address from the environment), derives the wanted part of the settings record,
 * and seeds the state from the cache file. It then hands a wake channel both to the state the app
 * manages and to a detached thread running the feed loop. `net::init` runs first so the feed
 * threads can fetch. If the weather thread fails to start, the function returns before rates is
 * set up.
 */
#include "app/setup.hpp"

#include "net.hpp"
#include "rates.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"
#include "util/feed_poller.hpp"
#include "util/thread.hpp"
#include "weather.hpp"

namespace app {

namespace {

constexpr const char* weather_override = "MIREVANE_WEATHER_URL";
constexpr const char* rates_override = "MIREVANE_RATES_URL";

// A service address from our environment variable, for tests of the whole program. A
// refused one leaves the feed failing rather than calling the real service.
template <class Service>
void override_service(const SetupContext& context, const char* name, Service& service,
                      const std::function<void(Service&, const std::string&)>& use) {
    // With no getenv hook the service keeps its built-in addresses.
    if (!context.getenv) return;
    // The result has three cases: an error means the variable was set but refused, an empty
    // optional means it is unset and the default stays, and a value is handed to `use`.
    const auto address = net::service_from_environment(context.getenv(name), name);
    if (!address) {
        util::diag(address.error().text);
        service.fetch = net::refused_fetch(name);
    } else if (*address) {
        use(service, **address);
    }
}

std::optional<std::filesystem::path> cache_path(const SetupContext& context, const char* name) {
    // No caches folder gives no path, so `load_cache` and the state get nothing to read or write.
    if (!context.caches_folder) return std::nullopt;
    return *context.caches_folder / name;
}

util::Result<void> start_feed(const SetupContext& context, const char* name, std::function<void()> body) {
    auto thread = start_thread(thread_creation(context), name, std::move(body));
    // A thread that fails to start gives its error to the caller, and the feed's state stays
    // managed without a loop.
    if (!thread) return thread.error();
    // Module threads run until the process ends; their channel closing ends them sooner.
    thread->detach();
    return {};
}

}  // namespace

util::Result<void> setup_feeds(SetupContext& context) {
    // Secure fetches must work from every thread started from here on.
    net::init();
    // Before settings are loaded into the context, the feeds are configured from the default
    // record.
    const settings::Settings record = context.record ? *context.record : settings::Settings::defaults();
    shell::App& app = context.app;

    weather::Service weather_service;
    if (context.clock) weather_service.clock = context.clock;
    override_service<weather::Service>(context, weather_override, weather_service,
                                       [](weather::Service& service, const std::string& address) {
                                           service.forecast = address;
                                           service.search = address;
                                       });
    const weather::Wanted weather_wanted = weather::wanted(record);
    const auto weather_path = cache_path(context, "weather.json");
    // The state and the thread lambda each hold a copy of the wake channel.
    auto weather_wake = util::feed::make_wake_channel();
    app.manage(std::make_shared<weather::Station>(
        app, weather_wake, weather_path,
        weather::initial(weather_wanted, weather::load_cache(weather_path, weather_wanted)), weather_wanted,
        std::move(weather_service)));
    // `app` is captured by reference, so the shell app must outlive this detached thread.
    if (auto started = start_feed(context, "weather", [&app, weather_wake] { weather::run(app, weather_wake); });
        !started) {
        return started;
    }

    rates::Service rates_service;
    if (context.clock) rates_service.clock = context.clock;
    override_service<rates::Service>(
        context, rates_override, rates_service,
        [](rates::Service& service, const std::string& address) { service.address = address; });
    const rates::Wanted rates_wanted = rates::wanted(record);
    const auto rates_path = cache_path(context, "rates.json");
    auto rates_wake = util::feed::make_wake_channel();
    app.manage(std::make_shared<rates::Exchange>(
        app, rates_wake, rates_path, rates::initial(rates_wanted, rates::load_cache(rates_path, rates_wanted)),
        rates_wanted, std::move(rates_service)));
    // The rates thread's start result is the function's result.
    return start_feed(context, "rates", [&app, rates_wake] { rates::run(app, rates_wake); });
}

}  // namespace app
