#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace platform {

// Processor times since boot, each in 100-nanosecond units; kernel includes idle.
struct SystemTimes {
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
    bool operator==(const SystemTimes&) const = default;
};

// Physical memory in bytes.
struct MemoryStatus {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

// One graphics engine counter item whose status was valid; the instance name as UTF-8.
struct GpuItem {
    std::string instance;
    double value = 0;
};

// The processor, memory and graphics engine counters.
class LoadCounters {
public:
    virtual ~LoadCounters() = default;
    virtual util::Result<SystemTimes> system_times() = 0;
    virtual util::Result<MemoryStatus> memory() = 0;
    // Sets up the graphics engine counters once; the error text is the reason they can't be.
    virtual util::Result<void> open_gpu() = 0;
    // Takes a sample of the graphics counters (the priming read).
    virtual util::Result<void> collect_gpu() = 0;
    // Takes a sample and answers its valid items.
    virtual util::Result<std::vector<GpuItem>> read_gpu() = 0;
};

// `proc` is where the system's process information is mounted, where it has such a folder.
std::unique_ptr<LoadCounters> make_load_counters(const std::filesystem::path& proc = "/proc");

}  // namespace platform
