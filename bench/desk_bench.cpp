// The desk thread's tick and the hover thread's sample on a desktop of 1 000 windows, over the
// stand-in desktop (the same calls the program makes, with a lock per call as there).
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "desk.hpp"
#include "hover.hpp"
#include "platform/window_stack.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

using util::json::Value;
constexpr platform::WindowHandle layer = 1;
constexpr int stack_size = 1000;

// A desktop of `count` windows above the shell window; `tools` makes them tool windows, which
// the placement walk passes over without moving the layer.
struct Desktop {
    std::filesystem::path folder;
    platform::Desktop desktop;

    Desktop(bool tools, bool full_screen_state) {
        folder =
            std::filesystem::temp_directory_path() / ("mirevane-desk-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        Value windows = Value::array();
        for (int i = 0; i < stack_size - 1; ++i)
            windows.push_back(Value{{"id", 100 + i},
                                    {"class", tools ? "ToolWindow" : "Notepad"},
                                    {"title", "Window " + std::to_string(i)},
                                    {"exStyle", tools ? platform::ex_toolwindow : 0},
                                    {"rect", Value::array({i, i, 800 + i, 600 + i})}});
        windows.push_back(Value{{"id", 99}, {"class", "Progman"}, {"rect", Value::array({0, 0, 1920, 1080})}});
        Value doc{{"windows", windows}, {"shell", 99}, {"foreground", 100}, {"pointer", {{"x", 1500}, {"y", 900}}}};
        if (full_screen_state) doc["notificationState"] = 2;
        (void)util::save_atomic(folder / "desktop.json", doc.dump());
        desktop = platform::make_desktop(folder, layer);
    }
    ~Desktop() {
        desktop = {};
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void tick(benchmark::State& state) {
    const bool tools = state.range(0) != 0;
    const bool busy = state.range(1) != 0;
    Desktop d(tools, busy);
    desk::Ticker ticker{layer, {}, {}};
    const desk::TickInput input{
        {platform::Monitor{"P", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}}, std::nullopt, true};
    const auto now = std::chrono::steady_clock::now();
    const desk::Nudger nudge = [](desk::Nudge) {};
    // Shown and settled first, so the measured ticks are the ones that change nothing.
    for (int i = 0; i < 3; ++i) desk::tick(ticker, *d.desktop.windows, nullptr, input, now, nudge);
    for (auto _ : state) benchmark::DoNotOptimize(desk::tick(ticker, *d.desktop.windows, nullptr, input, now, nudge));
    desk::SHOWN = false;
}
BENCHMARK(tick)
    ->ArgNames({"tools_between", "busy_state"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

void hover_sample(benchmark::State& state) {
    Desktop d(false, false);
    d.desktop.windows->set_position(layer, platform::Rect{0, 0, 1920, 1040}, true);
    // The layer at the bottom, just above the desktop: the look under the pointer passes every window.
    (void)d.desktop.windows->insert_after(layer, d.desktop.windows->previous(99));
    hover::Facilities facilities{d.desktop.windows, d.desktop.pointer, layer};
    std::vector<hover::Region> regions;
    for (int i = 0; i < static_cast<int>(hover::max_regions); ++i) {
        std::string id = "r";
        id += std::to_string(i);
        regions.push_back({std::move(id), i * 100, 800, i * 100 + 90, 1000});
    }
    hover::Tracker tracker;
    auto now = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto seen = hover::look(facilities, false);
        benchmark::DoNotOptimize(hover::sample(tracker, regions, true, false, seen, now));
        now += hover::sample_period;
    }
}
BENCHMARK(hover_sample)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
