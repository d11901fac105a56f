// Today's spend over generated transcripts (bench/spend/generate.mjs), beside the floors of
// reading the same bytes (`cat > /dev/null`) and splitting them into lines, and the
// independent scan (bench/spend/scan.mjs); bench/spend/run.sh runs them side by side.
//
// SPEND_BENCH_DATA names a folder holding one Claude Code folder per profile (typical, heavy,
// pathological); SPEND_BENCH_NOW the --now the generator was given (Unix ms). Dates are UTC.
// Counters: total_usd (to compare with the script), MB/s of today's transcripts, and
// peak_rss_mib of the process (run one profile per process for a clean figure).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "spend.hpp"
#include "zones.hpp"

namespace {

namespace fs = std::filesystem;

fs::path data_folder() {
    const char* folder = std::getenv("SPEND_BENCH_DATA");
    return folder ? fs::path(folder) : fs::path("/tmp/spend-bench");
}

zones::Millis bench_now() {
    const char* now = std::getenv("SPEND_BENCH_NOW");
    if (now) return std::strtoll(now, nullptr, 10);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

zones::Date today() { return zones::local_date(bench_now(), zones::utc()); }

const char* const profiles[] = {"typical", "heavy", "pathological"};

fs::path root_of(const benchmark::State& state) { return data_folder() / profiles[state.range(0)]; }

// Today's transcripts, as the scan lists them.
std::vector<fs::path> todays_files(const fs::path& root) {
    std::vector<fs::path> files;
    const std::chrono::system_clock::time_point cutoff{
        std::chrono::milliseconds(usage::day_start(today(), zones::utc()))};
    usage::walk(root / "projects", cutoff, files);
    return files;
}

std::int64_t size_of(const std::vector<fs::path>& files) {
    std::int64_t bytes = 0;
    for (const auto& f : files) bytes += static_cast<std::int64_t>(fs::file_size(f));
    return bytes;
}

void peak_memory(benchmark::State& state) {
    rusage usage_now{};
    ::getrusage(RUSAGE_SELF, &usage_now);
    state.counters["peak_rss_mib"] = static_cast<double>(usage_now.ru_maxrss) / 1024.0;
}

bool check_data(benchmark::State& state) {
    if (fs::exists(root_of(state) / "projects")) return true;
    state.SkipWithError("no data: run bench/spend/run.sh, or generate.mjs into SPEND_BENCH_DATA");
    return false;
}

// The whole day read from nothing, page cache warm after the first round.
void full_day(benchmark::State& state) {
    if (!check_data(state)) return;
    const fs::path root = root_of(state);
    const std::int64_t bytes = size_of(todays_files(root));
    double total = 0;
    for (auto _ : state) {
        usage::Tally tally;
        usage::catch_up(tally, {root}, today(), zones::utc());
        total = tally.total;
        benchmark::DoNotOptimize(tally);
    }
    state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
    state.counters["total_usd"] = total;
    peak_memory(state);
}

// Reads every file through the scan's buffer, handing each chunk to `chunk`; answers the bytes.
template <class Chunk>
std::int64_t read_all(const std::vector<fs::path>& files, std::vector<char>& buffer, const Chunk& chunk) {
    std::int64_t bytes = 0;
    for (const auto& f : files) {
        FILE* in = std::fopen(f.c_str(), "rb");
        if (!in) continue;
        std::setvbuf(in, nullptr, _IONBF, 0);
        while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in)) {
            bytes += std::int64_t(n);
            chunk(buffer.data(), n);
        }
        std::fclose(in);
    }
    return bytes;
}

// The floor: every byte read with the scan's buffer, nothing else.
void read_only(benchmark::State& state) {
    if (!check_data(state)) return;
    const auto files = todays_files(root_of(state));
    std::vector<char> buffer(usage::read_buffer_bytes);
    std::int64_t bytes = 0;
    for (auto _ : state) bytes += read_all(files, buffer, [](const char*, std::size_t) {});
    state.SetBytesProcessed(bytes);
}

// Reading and splitting into lines, nothing else.
void split_only(benchmark::State& state) {
    if (!check_data(state)) return;
    const auto files = todays_files(root_of(state));
    std::vector<char> buffer(usage::read_buffer_bytes);
    std::int64_t bytes = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        bytes += read_all(files, buffer, [&](const char* p, std::size_t n) {
            const char* end = p + n;
            while ((p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr) {
                ++lines;
                ++p;
            }
        });
    }
    benchmark::DoNotOptimize(lines);
    state.SetBytesProcessed(bytes);
}

// A scan that finds nothing new.
void no_change(benchmark::State& state) {
    if (!check_data(state)) return;
    const fs::path root = root_of(state);
    usage::Tally tally;
    usage::catch_up(tally, {root}, today(), zones::utc());
    for (auto _ : state) {
        usage::catch_up(tally, {root}, today(), zones::utc());
        benchmark::DoNotOptimize(tally);
    }
    state.counters["total_usd"] = tally.total;
    peak_memory(state);
}

// One reply line for appending; its ids come from `n`, so every one counts.
std::string appended_reply(std::uint64_t n, zones::Millis at) {
    const std::time_t seconds = static_cast<std::time_t>(at / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    const std::string id = std::to_string(n);
    return R"({"parentUuid":"p","isSidechain":false,"type":"assistant","message":{"id":"msg_append_)" + id +
           R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[{"type":"text","text":")" +
           std::string(600, 'x') +
           R"("}],"usage":{"input_tokens":3,"cache_creation_input_tokens":100,"cache_read_input_tokens":20000,"output_tokens":500}},"requestId":"req_append_)" +
           id + R"(","timestamp":")" + stamp + "\"}\n";
}

// The steady pass: 10 MB appended across today's transcripts since the last scan.
void steady(benchmark::State& state) {
    if (!check_data(state)) return;
    const fs::path root = root_of(state);
    const auto files = todays_files(root);
    if (files.empty()) {
        state.SkipWithError("no transcripts today");
        return;
    }
    std::vector<std::uintmax_t> sizes;
    for (const auto& f : files) sizes.push_back(fs::file_size(f));
    usage::Tally tally;
    usage::catch_up(tally, {root}, today(), zones::utc());
    std::uint64_t n = 0;
    const zones::Millis at = bench_now() - 60'000;
    constexpr std::size_t appended = 10 * 1000 * 1000;
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t written = 0;
        for (std::size_t i = 0; written < appended; ++i) {
            std::ofstream out(files[i % files.size()], std::ios::app | std::ios::binary);
            std::string chunk;
            while (chunk.size() < 64 * 1024) chunk += appended_reply(n++, at);
            out << chunk;
            written += chunk.size();
        }
        state.ResumeTiming();
        usage::catch_up(tally, {root}, today(), zones::utc());
    }
    state.counters["total_usd"] = tally.total;
    peak_memory(state);
    // The other benchmarks expect the files as generated.
    for (std::size_t i = 0; i < files.size(); ++i) fs::resize_file(files[i], sizes[i]);
}

// A writer appends replies cut at random points while the scan runs every 100 ms; once the
// writer has finished its last line, the total must count every reply exactly once.
void live(benchmark::State& state) {
    const fs::path root = data_folder() / "live";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root);
        fs::create_directories(root / "projects" / "p");
        const fs::path file = root / "projects" / "p" / "live.jsonl";
        std::ofstream(file).flush();
        std::atomic<bool> done{false};
        std::uint64_t replies = 0;
        std::thread writer([&] {
            std::mt19937 random(7);
            std::string pending;
            std::ofstream out(file, std::ios::app | std::ios::binary);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (std::chrono::steady_clock::now() < until) {
                if (pending.size() < 4096) pending += appended_reply(1'000'000 + replies++, bench_now() - 60'000);
                const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, pending.size())(random);
                out.write(pending.data(), static_cast<std::streamsize>(cut));
                out.flush();
                pending.erase(0, cut);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            out << pending;
            out.flush();
            done = true;
        });
        state.ResumeTiming();
        usage::Tally tally;
        std::size_t passes = 0;
        double slowest = 0;
        for (bool last = false; !last;) {
            last = done.load();
            const auto began = std::chrono::steady_clock::now();
            usage::catch_up(tally, {root}, today(), zones::utc());
            slowest = std::max(
                slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
            ++passes;
            if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        writer.join();
        // Every reply is the same: 500 output, 20 000 cache reads and 100 five-minute writes
        // at 3, 15 and 0.3 dollars per million.
        const double each = (3 * 3 + 500 * 15 + 20000 * 0.3 + 100 * 3 * 1.25) / 1e6;
        if (tally.counted.size() != replies || std::abs(tally.total - each * double(replies)) > 1e-6)
            state.SkipWithError("the live scan missed or repeated a reply");
        state.counters["replies"] = static_cast<double>(replies);
        state.counters["passes"] = static_cast<double>(passes);
        state.counters["slowest_pass_ms"] = slowest;
        state.counters["total_usd"] = tally.total;
        state.counters["expected_usd"] = each * static_cast<double>(replies);
    }
}

}  // namespace

BENCHMARK(full_day)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(read_only)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(split_only)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(no_change)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(steady)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(live)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
