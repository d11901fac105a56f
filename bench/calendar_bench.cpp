// Reading and expanding calendar feeds without the network.
//
//   bench/calendar/generate.py FOLDER
//   MIREVANE_CALENDAR_FEEDS=FOLDER calendar_bench
//   calendar_bench --dump FILE NOW_MS ZONE     (the events as JSON lines, for the comparison)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "ics.hpp"
#include "upnext.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "zones.hpp"

namespace {

// The generator's fixed "now" and this PC's zone.
constexpr upnext::Millis bench_now = 1774429200000;  // 2026-03-25 09:00 UTC
constexpr const char* bench_zone = "Europe/London";

// Looks the file up in the folder named by MIREVANE_CALENDAR_FEEDS. An unset variable and an
// unreadable file both come back as an empty string, which the benchmarks take as the cue to skip,
// so an empty feed file is skipped too.
std::string feed(const std::string& name) {
    const char* folder = std::getenv("MIREVANE_CALENDAR_FEEDS");
    if (!folder) return {};
    const auto text = util::read_file(std::string(folder) + "/" + name);
    return text ? *text : std::string();
}

// Times ics::parse alone, with a new zones::Unresolved each pass. Bytes processed are passes times
// feed size, so 40 passes over a 2 500 000-byte feed report 100 000 000 bytes.
void parse(benchmark::State& state, const std::string& name) {
    const std::string text = feed(name);
    if (text.empty()) {
        state.SkipWithError("set MIREVANE_CALENDAR_FEEDS to the generator's folder");
        return;
    }
    for (auto _ : state) {
        zones::Unresolved unresolved;
        auto calendar = ics::parse(text, unresolved);
        benchmark::DoNotOptimize(calendar);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// Times the whole upnext::read at the fixed bench_now in bench_zone. Each pass gets a new
// upnext::Memory, so no pass shares one with another.
void read(benchmark::State& state, const std::string& name) {
    const std::string text = feed(name);
    if (text.empty()) {
        state.SkipWithError("set MIREVANE_CALENDAR_FEEDS to the generator's folder");
        return;
    }
    const zones::Zone local = zones::find_zone(bench_zone);
    std::size_t events = 0;
    for (auto _ : state) {
        upnext::Memory memory;
        auto result = upnext::read(text, bench_now, memory, local);
        // The counter keeps the size from the last pass that succeeded; if every pass fails, it
        // stays 0.
        if (result) events = result->size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["events"] = double(events);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// Writes each event as one JSON line on stdout and answers 0. An unreadable file, an unknown zone
// or a failed read prints the error on stderr and answers 1. NOW_MS goes through strtoll in base
// 10, so text that isn't a number reads as 0 with no error.
int dump(const char* file, const char* now_text, const char* zone_name) {
    const auto text = util::read_file(file);
    if (!text) {
        std::fprintf(stderr, "can't read %s: %s\n", file, text.error().text.c_str());
        return 1;
    }
    const zones::Zone local = zones::find_zone(zone_name);
    if (!local) {
        std::fprintf(stderr, "unknown zone %s\n", zone_name);
        return 1;
    }
    upnext::Limits limits;
    // Raised to the largest size_t, whereas the benchmarked read passes no Limits.
    limits.answered = std::numeric_limits<std::size_t>::max();
    upnext::Memory memory;
    const auto events = upnext::read(*text, std::strtoll(now_text, nullptr, 10), memory, local, limits);
    if (!events) {
        std::fprintf(stderr, "%s\n", events.error().text.c_str());
        return 1;
    }
    for (const auto& event : *events) std::printf("%s\n", upnext::to_json(event).dump().c_str());
    return 0;
}

}  // namespace

BENCHMARK_CAPTURE(parse, typical, std::string("typical.ics"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse, heavy, std::string("heavy.ics"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse, adversarial, std::string("adversarial.ics"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read, typical, std::string("typical.ics"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read, heavy, std::string("heavy.ics"))->Unit(benchmark::kMillisecond);
// Held to 3 passes, where the others let the library choose the count.
BENCHMARK_CAPTURE(read, adversarial, std::string("adversarial.ics"))->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // Needs exactly four words after the program name and is checked before benchmark::Initialize,
    // so the library never sees --dump. Any other command line goes to the library, and words it
    // doesn't know end the run with 1.
    if (argc == 5 && std::strcmp(argv[1], "--dump") == 0) return dump(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
