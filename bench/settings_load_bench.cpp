// Loading the largest settings.json the program accepts (16 MiB): most of it in values
// the reader skips (long strings, deep lists, keys it doesn't know), the rest a whole
// record, so the three readings of load (record, legacy key, startup probe) all run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "settings.hpp"

namespace {

constexpr std::size_t largest = 16 * 1024 * 1024;

std::string largest_file() {
    std::string text = "{\n  \"theme\": \"dusk\",\n  \"ratesQuotes\": [\"USD\", \"EUR\"],\n";
    text += "  \"weatherPlace\": {\"name\": \"Oslo\", \"latitude\": 59.91, \"longitude\": 10.75},\n";
    int n = 0;
    const std::string filler(64 * 1024, 'x');
    const std::string numbers = "[1.5, -2e3, 0, 12345678, {\"a\": [true, false, null]}, \"\\u00e9\\n\"],\n";
    while (text.size() + filler.size() + 4096 < largest) {
        text += "  \"unknown" + std::to_string(n++) + "\": \"" + filler + "\",\n";
        for (int i = 0; i < 16; ++i) text += "  \"list" + std::to_string(n++) + "\": " + numbers;
    }
    text += "  \"startWithWindows\": false\n}";
    return text;
}

void parse_largest(benchmark::State& state) {
    const std::string text = largest_file();
    for (auto _ : state) {
        auto record = settings::parse(text);
        if (!record) state.SkipWithError(record.error().text.c_str());
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void load_largest(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("mirevane-settings-bench-" + std::to_string(std::random_device{}()) + ".json");
    {
        std::ofstream out(path, std::ios::binary);
        out << largest_file();
    }
    for (auto _ : state) {
        auto loaded = settings::load(path);
        benchmark::DoNotOptimize(loaded);
    }
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(parse_largest)->Unit(benchmark::kMillisecond);
BENCHMARK(load_largest)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
