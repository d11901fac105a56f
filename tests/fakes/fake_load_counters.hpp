/*
 * Scripts the system load counters. CPU times and GPU readings come from deques read in turn,
 * while memory and GPU opening answer fixed results the test may replace, and times_read counts
 * how often CPU times were asked for.
 */
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/load_counters.hpp"

namespace fakes {

// Counters that answer scripted readings in turn; an exhausted script repeats its last entry.
class FakeLoadCounters final : public platform::LoadCounters {
public:
    std::deque<util::Result<platform::SystemTimes>> times;
    util::Result<platform::MemoryStatus> mem = platform::MemoryStatus{16ull << 30, 8ull << 30};
    // GPU counters fail to open unless a test sets a success.
    util::Result<void> gpu_open = util::Error{"no GPU Engine counters: 0xc0000bb8"};
    std::deque<util::Result<std::vector<platform::GpuItem>>> gpu;
    int times_read = 0;

    util::Result<platform::SystemTimes> system_times() override {
        ++times_read;
        return next(times, util::Result<platform::SystemTimes>(util::Error{"no times"}));
    }
    util::Result<platform::MemoryStatus> memory() override { return mem; }
    util::Result<void> open_gpu() override { return gpu_open; }
    util::Result<void> collect_gpu() override { return {}; }
    util::Result<std::vector<platform::GpuItem>> read_gpu() override {
        return next(gpu, util::Result<std::vector<platform::GpuItem>>(util::Error{"no items"}));
    }

private:
    template <class T>
    static T next(std::deque<T>& script, T otherwise) {
        if (script.empty()) return otherwise;
        T front = script.front();
        // The last entry is never removed, so a script {A, B} answers A, B, B, B, and an empty one
        // answers `otherwise`.
        if (script.size() > 1) script.pop_front();
        return front;
    }
};

}  // namespace fakes
