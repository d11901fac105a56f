// The time to answer set_settings through the command dispatcher, with every state a change
// reaches registered as start-up makes them (no module threads: wakes only queue): the stored
// record sent back, a feed change (the weather unit, which rereads its cache), and turning both
// Claude Code switches on (the hook server started and Claude Code's settings.json written).
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "agents.hpp"
#include "app/commands.hpp"
#include "app/setup_steps.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "network.hpp"
#include "platform/registry.hpp"
#include "platform/socket.hpp"
#include "rates.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "system.hpp"
#include "upnext.hpp"
#include "usage.hpp"
#include "util/channel.hpp"
#include "volume.hpp"
#include "weather.hpp"

namespace {

namespace fs = std::filesystem;
using Json = shell::Json;

// Listening on port 0 lets the system choose a free port. The probe listener is released on
// return, so the port can be handed to the hub. Returns 0 if listening fails.
std::uint16_t free_port() {
    auto probe = platform::listen_loopback(0, 1);
    return probe ? probe->local_port().value() : 0;
}

// A temporary home and an application holding every state a settings change reaches.
class Bench {
public:
    // A random number in the folder name keeps separate runs apart.
    Bench() : dir_(fs::temp_directory_path() / ("mirevane-apply-bench-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(dir_ / "claude");
        fs::create_directories(dir_ / "caches");
        settings::Settings record;
        record.startWithWindows = false;
        record.claudeUsage = false;
        record.weatherPlace = settings::Place{"London", "England", "United Kingdom", 51.5085, -0.1257};
        // The record is normalized once, and every state below is built from this same record.
        record = settings::normalize(record);

        settings::Services services;
        // The registry is a JSON file inside the temporary folder.
        services.registry = platform::make_registry(dir_ / "registry.json");
        services.executable = "/opt/Mirevane/mirevane";
        services.steps = app::settings_steps();
        app_.manage(std::make_shared<settings::Store>(std::make_shared<settings::Channel>(util::Keep::Newest),
                                                      settings::Look{record, true, settings::SunTheme::None},
                                                      std::move(services)));
        agents::HubFields fields;
        fields.claude_folder = dir_ / "claude";
        fields.claude_settings = dir_ / "claude" / "settings.json";
        fields.config_folder = dir_ / "config";
        // The hub's server listens on the port found by free_port when the switches turn it on.
        fields.port = free_port();
        fields.report_status_line = usage::report_status_line;
        hub_ = std::make_shared<agents::Hub>(app_, std::move(fields));
        app_.manage(hub_);
        // No threads read these channels, so wakes sent by a settings change only queue up.
        app_.manage(std::make_shared<usage::Poller>(app_, util::feed::make_wake_channel(), std::nullopt,
                                                    usage::Services{},
                                                    usage::initial(false, {}, 0, zones::Date{2026, 3, 20})));
        app_.manage(std::make_shared<media::Media>(std::make_shared<util::Channel<media::Wake>>(util::Keep::Coalesce),
                                                   nullptr, record.nowPlaying));
        app_.manage(std::make_shared<volume::Mixer>(
            std::make_shared<util::Channel<volume::Request>>(util::Keep::Newest), record.nowPlaying));
        app_.manage(std::make_shared<sysload::Monitor>(
            app_, std::make_shared<sysload::WakeChannel>(util::Keep::Coalesce), record.system));
        app_.manage(std::make_shared<network::Lookout>(
            app_, std::make_shared<network::WakeChannel>(util::Keep::Coalesce), record.systemNetwork));
        // The weather wanted value is computed once and given both to the initial state and to the
        // Station.
        const auto w = weather::wanted(record);
        app_.manage(std::make_shared<weather::Station>(app_, util::feed::make_wake_channel(),
                                                       dir_ / "caches" / "weather.json",
                                                       weather::initial(w, std::nullopt), w, weather::Service{}));
        const auto r = rates::wanted(record);
        app_.manage(std::make_shared<rates::Exchange>(app_, util::feed::make_wake_channel(),
                                                      dir_ / "caches" / "rates.json", rates::initial(r, std::nullopt),
                                                      r, rates::Service{}));
        app_.manage(upnext::make_agenda(app_, upnext::wanted(record), dir_ / "caches"));
        app_.manage(std::make_shared<hover::Hover>(nullptr, record.clickThrough));
        app_.manage(std::make_shared<hotkey::Shortcut>(hotkey::parse(record.peekHotkey)));
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;
    // The server's thread is stopped and awaited before the folder is removed.
    ~Bench() {
        stop_server();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Reads the stored settings back as JSON. That JSON is the input each benchmark sends.
    Json record() { return app_.try_state<settings::Store>()->look().settings.to_value(); }

    // ok is read right after dispatch returns, so only an answer given during the dispatch call
    // counts as success.
    bool set(const Json& record) {
        bool ok = false;
        commands::dispatch(app_, shell::Invocation{"set_settings", Json{{"settings", record}}, "settings", {}},
                           [&](util::Result<Json> answer) { ok = answer.has_value(); });
        return ok;
    }

    // Takes the server's control handle under the hub's lock. Returns nullptr when no server is
    // running.
    std::shared_ptr<agents::ServerControl> server() {
        auto locked = hub_->lock();
        return locked->server ? locked->server->control() : nullptr;
    }

    // Stops the server and lets its thread give the port back before the next start.
    void stop_server() {
        // The control is taken before the reset, so the wait can still reach the ending thread
        // after the server is released.
        const auto control = server();
        hub_->lock()->server.reset();
        if (control) control->wait_ended(std::chrono::seconds(5));
    }

private:
    fs::path dir_;
    shell::App app_;
    std::shared_ptr<agents::Hub> hub_;
};

// The same stored record is sent every time, timing the path where nothing changes.
void unchanged_record(benchmark::State& state) {
    Bench bench;
    const Json record = bench.record();
    for (auto _ : state) {
        if (!bench.set(record)) state.SkipWithError("set_settings failed");
    }
}

void feed_change(benchmark::State& state) {
    Bench bench;
    Json record = bench.record();
    bool fahrenheit = false;
    for (auto _ : state) {
        // Alternating between "f" and "c" makes every iteration a real weather-unit change.
        fahrenheit = !fahrenheit;
        record["weatherUnit"] = fahrenheit ? "f" : "c";
        if (!bench.set(record)) state.SkipWithError("set_settings failed");
    }
}

// Only turning the switches on is timed. Turning them off, and waiting for the server thread to
// end, happens in the paused span, so each on starts a fresh server on a freed port.
void claude_switches_on(benchmark::State& state) {
    Bench bench;
    Json on = bench.record();
    on["claudeAgents"] = true;
    on["claudeStatusLine"] = true;
    Json off = bench.record();
    for (auto _ : state) {
        if (!bench.set(on)) state.SkipWithError("set_settings failed");
        state.PauseTiming();
        // Captured before the off request so the wait below can follow the thread that request
        // ends.
        const auto control = bench.server();
        if (!bench.set(off)) state.SkipWithError("set_settings failed");
        if (control) control->wait_ended(std::chrono::seconds(5));
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(unchanged_record)->Unit(benchmark::kMicrosecond);
BENCHMARK(feed_change)->Unit(benchmark::kMicrosecond);
BENCHMARK(claude_switches_on)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
