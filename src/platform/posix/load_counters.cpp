/*
 * Reads processor and memory load from a proc-style folder given at construction.
 * make_load_counters builds a ProcLoadCounters bound to that folder, and each call rereads the one
 * file it needs, so nothing is kept between calls. system_times parses the aggregate processor
 * line of stat and scales its clock ticks to 100-nanosecond units. memory takes the total and
 * available sizes from meminfo and turns kibibytes into bytes. The three GPU calls have nothing to
 * read and each returns the same error.
 */
#include "platform/load_counters.hpp"

#include <unistd.h>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace platform {
namespace {

// "PDH_CSTATUS_NO_OBJECT": this machine has no graphics engine counters to set up.
constexpr std::string_view no_gpu_reason = "no GPU Engine counters: 0xc0000bb8";

// Copies the whole file into one string through its stream buffer. A file that can't be opened is
// an error naming the path; an empty file gives an empty string.
util::Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return util::Error{"can't read " + path.string()};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Skips spaces and tabs, parses one unsigned decimal from the front of `text` and advances `text`
// past it, so repeated calls walk a line field by field. Returns false when no digit follows or
// the number doesn't fit, leaving `value` as it was.
bool read_number(std::string_view& text, std::uint64_t& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

class ProcLoadCounters final : public LoadCounters {
public:
    explicit ProcLoadCounters(std::filesystem::path proc) : proc_(std::move(proc)) {}

    // The first line of stat: "cpu" and the times user, nice, system, idle, iowait, irq,
    // softirq in clock ticks.
    util::Result<SystemTimes> system_times() override {
        auto text = read_text(proc_ / "stat");
        if (!text) return text.error();
        std::string_view line = *text;
        // Only the first line is parsed; the per-processor lines after it are ignored.
        line = line.substr(0, line.find('\n'));
        if (!line.starts_with("cpu ")) return util::Error{"no processor line in stat"};
        // Drops "cpu" but keeps the space, which read_number skips.
        line.remove_prefix(3);
        std::uint64_t t[7] = {};
        // The seven times are read in order and any later fields stay unread; a line with fewer
        // than seven fails.
        for (auto& v : t)
            if (!read_number(line, v)) return util::Error{"a processor time is missing in stat"};
        const std::uint64_t user = t[0], nice = t[1], system = t[2], idle = t[3], iowait = t[4], irq = t[5],
                            softirq = t[6];
        const long ticks = ::sysconf(_SC_CLK_TCK);
        // There are 10,000,000 units in a second, so a unit is 100 ns. With 100 ticks per second a
        // tick is 100,000 units (10 ms), and the same 100,000 is assumed if sysconf fails.
        const std::uint64_t unit = ticks > 0 ? 10'000'000 / static_cast<std::uint64_t>(ticks) : 100'000;
        // Idle time includes iowait, and the second value adds idle time to the kernel's own work,
        // so it contains the first.
        return SystemTimes{(idle + iowait) * unit, (system + irq + softirq + idle + iowait) * unit,
                           (user + nice) * unit};
    }

    util::Result<MemoryStatus> memory() override {
        auto text = read_text(proc_ / "meminfo");
        if (!text) return text.error();
        std::optional<std::uint64_t> total, available;
        std::istringstream lines(*text);
        // Lines other than MemTotal and MemAvailable are skipped. A repeated key overwrites the
        // earlier value, and a number that can't be read leaves the value as it was.
        for (std::string line; std::getline(lines, line);) {
            std::string_view rest = line;
            std::optional<std::uint64_t>* into = nullptr;
            if (rest.starts_with("MemTotal:"))
                into = &total;
            else if (rest.starts_with("MemAvailable:"))
                into = &available;
            if (!into) continue;
            rest.remove_prefix(rest.find(':') + 1);
            std::uint64_t kib = 0;
            // meminfo counts kibibytes: "MemTotal: 16384 kB" becomes 16,777,216 bytes, and the
            // trailing unit is never read.
            if (read_number(rest, kib)) *into = kib * 1024;
        }
        // A meminfo without MemAvailable fails here; no estimate is made from other lines.
        if (!total || !available) return util::Error{"MemTotal or MemAvailable is missing in meminfo"};
        return MemoryStatus{*total, *available};
    }

    util::Result<void> open_gpu() override { return util::Error{std::string(no_gpu_reason)}; }
    util::Result<void> collect_gpu() override { return util::Error{std::string(no_gpu_reason)}; }
    util::Result<std::vector<GpuItem>> read_gpu() override { return util::Error{std::string(no_gpu_reason)}; }

private:
    const std::filesystem::path proc_;
};

}  // namespace

std::unique_ptr<LoadCounters> make_load_counters(const std::filesystem::path& proc) {
    return std::make_unique<ProcLoadCounters>(proc);
}

}  // namespace platform
