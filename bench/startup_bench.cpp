// The real program from exec to the end of start-up, and its resident memory once idle.
//
// The end of start-up is seen from outside: a right click on the stand-in tray icon is queued
// on the main loop, which runs nothing before start-up has returned, and opens the menu in
// tray.json. The program is the `mirevane` beside this build's bench folder, or the one
// MIREVANE_BENCH_PROGRAM names. Nothing reaches the web: the feed services point at a closed
// local port.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/instance_line.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::send_line;

fs::path program() {
    if (const char* given = std::getenv("MIREVANE_BENCH_PROGRAM")) return given;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "mirevane";
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the program in a home of its own.
class Run {
public:
    Run() : home_(fs::temp_directory_path() / ("mirevane-bench-" + std::to_string(::getpid()))) {
        fs::remove_all(home_);
        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
            "CLAUDE_CONFIG_DIR=" + (home_ / "claude").string(),
            "MIREVANE_WEATHER_URL=http://127.0.0.1:9/",
            "MIREVANE_RATES_URL=http://127.0.0.1:9/",
            "MIREVANE_USAGE_URL=http://127.0.0.1:9/",
            "MIREVANE_HOOK_PORT=9",
        };
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = program().string();
        std::vector<char*> argv = {exe.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (home_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT, 0600);
        started_ = Clock::now();
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // Seconds from exec until the main loop answered a click after start-up; negative on failure.
    double until_set_up() {
        const auto folder = home_ / "run" / "com.mirevane.app";
        const auto deadline = Clock::now() + 60s;
        bool clicked = false;
        while (Clock::now() < deadline) {
            if (!clicked)
                clicked = send_line(folder / "instance.sock", R"({"kind":"tray-icon","button":"right"})"
                                                              "\n");
            if (clicked && read_text(folder / "tray.json").find("\"menuOpen\": true") != std::string::npos)
                return std::chrono::duration<double>(Clock::now() - started_).count();
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }

    // VmRSS in KiB.
    long resident_kib() const {
        std::istringstream status(read_text("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
        return -1;
    }

private:
    fs::path home_;
    pid_t pid_ = -1;
    Clock::time_point started_;
};

void BM_ExecToEndOfSetup(benchmark::State& state) {
    for (auto _ : state) {
        Run run;
        const double seconds = run.until_set_up();
        if (seconds < 0) {
            state.SkipWithError("start-up didn't finish within 60 s");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ExecToEndOfSetup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ResidentAfterTenSecondsIdle(benchmark::State& state) {
    for (auto _ : state) {
        Run run;
        if (run.until_set_up() < 0) {
            state.SkipWithError("start-up didn't finish within 60 s");
            return;
        }
        std::this_thread::sleep_for(10s);
        state.counters["rss_mib"] = static_cast<double>(run.resident_kib()) / 1024.0;
    }
}
BENCHMARK(BM_ResidentAfterTenSecondsIdle)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
