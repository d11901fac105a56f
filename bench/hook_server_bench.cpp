// Sequential hook posts against the real server on loopback: requests per second and
// the latency of one whole exchange (connect, request, answer, close).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "agents.hpp"
#include "platform/socket.hpp"
#include "shell/app.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The token the hub is set up with; both benchmarks send it in X-Mirevane-Token.
constexpr const char* token = "0123456789abcdef0123456789abcdef";
constexpr const char* payload = R"({"session_id":"bench","hook_event_name":"PreToolUse","cwd":"/home/me/project",)"
                                R"("tool_name":"Bash","tool_input":{"command":"npm test"},"tool_use_id":"toolu_01"})";

// Starts the hub's server on port 0 and reads back the port it listens on. The ServerControl is
// kept apart so the destructor can drop the server under the hub's lock and still wait up to 10
// seconds for it to end.
struct Running {
    shell::App app;
    std::shared_ptr<agents::Hub> hub;
    std::shared_ptr<agents::ServerControl> control;
    std::uint16_t port = 0;

    Running() {
        agents::HubFields fields;
        fields.port = 0;
        fields.token = token;
        fields.enabled = true;
        hub = std::make_shared<agents::Hub>(app, std::move(fields));
        app.manage(hub);
        auto locked = hub->lock();
        agents::start_server(locked);
        port = locked->server->port();
        control = locked->server->control();
    }
    ~Running() {
        hub->lock()->server.reset();
        control->wait_ended(10s);
    }
};

// Sorts the samples, then takes p50 at index size/2 and p99 at min(size-1, size*99/100). For
// example, 200 samples give indexes 100 and 198, and one sample gives 0 for both. With no samples,
// the counters stay unset.
void report(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
}

// Each pass is one whole exchange on a new connection, timed from before the connect.
void BM_HookPostRawSocket(benchmark::State& state) {
    Running server;
    const std::string body = payload;
    const std::string request =
        "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\nX-Mirevane-Token: " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<double> micros;
    char buffer[256];
    for (auto _ : state) {
        const auto began = Clock::now();
        auto client = platform::connect_loopback(server.port, 2s);
        // A failed connect or send stops the loop, and the samples taken so far are still
        // reported.
        if (!client || !client->send_all(request)) {
            state.SkipWithError("couldn't post");
            break;
        }
        (void)client->set_receive_timeout(5s);
        // The answer is read into the buffer and dropped until the server closes (zero bytes) or a
        // read fails, each wait bounded by the 5-second receive timeout.
        for (;;) {
            auto n = client->receive(buffer);
            if (!n || *n == 0) break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
    report(state, micros);
}
BENCHMARK(BM_HookPostRawSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same through the hook command Claude Code runs: a shell, then curl.
void BM_HookPostCurlCommand(benchmark::State& state) {
    // Skips the row before any server starts when the shell can't find curl.
    if (std::system("command -v curl >/dev/null 2>&1") != 0) {
        state.SkipWithError("curl isn't installed");
        return;
    }
    Running server;
    // -m 2 bounds each curl at 2 seconds, and --noproxy '*' keeps it off any proxy in the
    // environment. With || true, a curl failure still lets the shell answer 0.
    const std::string command = "printf '%s' '" + std::string(payload) +
                                "' | curl -s -m 2 --noproxy '*' -o /dev/null -H 'Content-Type: application/json' "
                                "-H 'X-Mirevane-Token: " +
                                token + "' --data-binary @- http://127.0.0.1:" + std::to_string(server.port) +
                                "/hook || true";
    std::vector<double> micros;
    for (auto _ : state) {
        const auto began = Clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the hook command failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
    report(state, micros);
}
// Wall time, since each pass runs in a shell and curl rather than this thread; fixed at 200
// passes.
BENCHMARK(BM_HookPostCurlCommand)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
