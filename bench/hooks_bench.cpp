// Turning both Claude Code switches on, and the start-up checks, with a settings.json just under
// the 16 MiB read limit: many top-level members, or many in the status line, of about 40 bytes
// (about 440 000 members) or 200 bytes (about 80 000); and a small deep document that can't be
// written indented. Peak resident memory (VmHWM from /proc) is reported beside the times.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "hooks.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t port = 47824;
constexpr const char* token = "abc123DEF456abc123DEF456";

// Kibibytes of the process's peak resident memory.
double peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}

// A pretty-printed document of about `bytes`, its members of about `member_bytes` each, at the top
// level or in the status line.
std::string document(std::size_t bytes, std::size_t member_bytes, bool in_status_line) {
    std::string out = "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"echo hi\"";
    const std::string indent = in_status_line ? "    " : "  ";
    const std::string padding(member_bytes > 32 ? member_bytes - 32 : 0, 'v');
    if (!in_status_line) out += "\n  }";
    const std::string tail = in_status_line ? "\n  }\n}\n" : "\n}\n";
    for (std::size_t i = 0; out.size() + tail.size() < bytes; ++i)
        out += ",\n" + indent + "\"member" + std::to_string(i) + "\": \"value " + padding + std::to_string(i) + "\"";
    return out + tail;
}

// A compact document of about 990 000 zeros nested 124 deep (1.9 MiB) whose indented text would
// be 243 MiB: both switches are refused, without building that text.
std::string deep_compact() {
    std::string zeros;
    for (int i = 0; i < 990000; ++i) zeros += i ? ",0" : "0";
    return R"({"model":"opus","deep":)" + std::string(123, '[') + zeros + std::string(123, ']') + "}";
}

class Home {
public:
    explicit Home(const benchmark::State& state)
        : Home(document(util::file_size_limit - (1 << 20), static_cast<std::size_t>(state.range(0)),
                        state.range(1) != 0)) {}
    explicit Home(std::string text)
        : dir_(fs::temp_directory_path() / ("mirevane-hooks-bench-" + std::to_string(std::random_device{}()))),
          text_(std::move(text)) {
        fs::create_directories(dir_ / "claude");
        reset();
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    ~Home() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void reset() {
        std::error_code ignored;
        fs::remove_all(config(), ignored);
        fs::remove(settings().string() + ".mirevane-bak", ignored);
        std::ofstream(settings(), std::ios::binary | std::ios::trunc) << text_;
    }
    fs::path settings() const { return dir_ / "claude" / "settings.json"; }
    fs::path config() const { return dir_ / "config"; }
    std::size_t size() const { return text_.size(); }

private:
    fs::path dir_;
    std::string text_;
};

void switch_both_on(const Home& home, benchmark::State& state) {
    if (!hooks::install(home.settings(), hooks::hook_command(token, port).value()))
        state.SkipWithError("installing the hooks failed");
    if (!hooks::install_status_line(home.settings(), home.config(), token, port))
        state.SkipWithError("putting the status line in failed");
}

void BM_BothSwitchesOn(benchmark::State& state) {
    Home home(state);
    for (auto _ : state) {
        state.PauseTiming();
        home.reset();
        state.ResumeTiming();
        switch_both_on(home, state);
    }
    state.counters["file_MiB"] = static_cast<double>(home.size()) / (1 << 20);
    state.counters["peak_RSS_MiB"] = peak_resident_kib() / 1024;
}
BENCHMARK(BM_BothSwitchesOn)
    ->ArgNames({"member_bytes", "in_status_line"})
    ->ArgsProduct({{40, 200}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_BothSwitchesOnDeepCompact(benchmark::State& state) {
    Home home(deep_compact());
    for (auto _ : state) {
        if (hooks::install(home.settings(), hooks::hook_command(token, port).value()) ||
            hooks::install_status_line(home.settings(), home.config(), token, port))
            state.SkipWithError("a document too large to indent was written");
    }
    state.counters["file_MiB"] = static_cast<double>(home.size()) / (1 << 20);
    state.counters["peak_RSS_MiB"] = peak_resident_kib() / 1024;
}
BENCHMARK(BM_BothSwitchesOnDeepCompact)->Unit(benchmark::kMillisecond);

void BM_StartupChecks(benchmark::State& state) {
    Home home(state);
    switch_both_on(home, state);
    const auto command = [] { return hooks::hook_command(token, port); };
    const auto current = [] { return std::string(token); };
    for (auto _ : state) {
        if (hooks::check(home.settings(), true, command) != hooks::InstallState::Installed ||
            hooks::check_status_line(home.settings(), home.config(), true, current, port) !=
                hooks::InstallState::Installed)
            state.SkipWithError("the checks found no current install");
    }
    state.counters["peak_RSS_MiB"] = peak_resident_kib() / 1024;
}
BENCHMARK(BM_StartupChecks)
    ->ArgNames({"member_bytes", "in_status_line"})
    ->ArgsProduct({{40, 200}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
