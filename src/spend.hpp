#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zones.hpp"

// Today's spend: Claude Code's transcripts priced at list prices.
namespace spend {

// One row of the price table: US dollars per million tokens.
struct Price {
    std::string_view model;
    double input = 0;
    double output = 0;
    double cache_read = 0;
    bool operator==(const Price&) const = default;
};

// In lookup order: an earlier row wins a prefix match.
extern const std::array<Price, 23> PRICES;

// The row for a model name: by prefix (followed by nothing, a "[" tag, or an 8-digit date
// and then nothing or a tag), else the first row of the same family; none when neither.
std::optional<Price> price_for(std::string_view model);
// "sonnet" of "claude-sonnet-4-5"; none unless it starts with an ASCII letter.
std::optional<std::string_view> family(std::string_view model);

// Token counts read leniently: a whole number from 0 to 1 000 000 000, else 0.
struct Writes {
    std::uint64_t ephemeral_5m_input_tokens = 0;
    std::uint64_t ephemeral_1h_input_tokens = 0;
    bool operator==(const Writes&) const = default;
};

struct Tokens {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_read_input_tokens = 0;
    std::uint64_t cache_creation_input_tokens = 0;
    std::optional<Writes> cache_creation;
    std::optional<std::string> speed;
    bool operator==(const Tokens&) const = default;
};

struct Message {
    std::optional<std::string> model;
    std::optional<std::string> id;
    std::optional<Tokens> usage;
};

// One transcript line, as far as the spend needs it.
struct Line {
    std::optional<std::string> type;
    std::optional<std::string> timestamp;
    std::optional<Message> message;
    std::optional<std::string> requestId;
};

// Reads one JSON line; none when it isn't JSON, nests too deep, repeats a member read here,
// or gives one of these members the wrong type (token counts excepted: those read as 0).
std::optional<Line> read_line(std::string_view bytes);

// US dollars for one reply.
double cost(const Price& price, const Tokens& tokens);

// An RFC 3339 date-time ("T", "t" or a space between date and time) as Unix milliseconds.
std::optional<zones::Millis> read_time(std::string_view text);

}  // namespace spend

namespace usage {

// How far one transcript file has been read.
struct FileMark {
    // Just after a line feed, or, while `passing`, as far as a too-long line has been passed over.
    std::uint64_t offset = 0;
    std::optional<std::int64_t> created;
    // The file's identity beside its creation time, for file systems that keep none.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Inside a line longer than `max_line_bytes`: everything up to its line feed is passed over.
    bool passing = false;
};

// A (message id, request id) pair as a digest of fixed size: a day of replies costs the same
// however long their ids are.
using PairDigest = std::array<unsigned char, 32>;

// The usage thread's running count of today's spend; only that thread touches it.
struct Tally {
    std::optional<zones::Date> day;
    double total = 0;
    std::map<std::string, FileMark> files;
    // Ordered rather than hashed, so no choice of ids can crowd one bucket.
    std::set<PairDigest> counted;
};

inline constexpr std::size_t read_buffer_bytes = 256 * 1024;
// The longest line read; a longer one counts nothing, so a file without line feeds costs no
// more memory than this. Claude Code's replies are far shorter.
inline constexpr std::size_t max_line_bytes = 16 * 1024 * 1024;

using Getenv = std::function<std::optional<std::string>(const std::string&)>;

// The folders holding `projects`: `CLAUDE_CONFIG_DIR`, then `.claude` in the profile folder,
// each made canonical where possible; repeats and paths that aren't absolute left out.
std::vector<std::filesystem::path> transcript_roots(const Getenv& getenv);

// Appends every "*.jsonl" file below `folder` last written at or after `cutoff`; follows no link.
void walk(const std::filesystem::path& folder, std::chrono::system_clock::time_point cutoff,
          std::vector<std::filesystem::path>& out);

// The instant the local date began in `zone`: its midnight (the earlier one when repeated),
// else the day before's, else 1970-01-01T00:00:00Z.
zones::Millis day_start(zones::Date day, zones::Zone zone);

// One line's part in the tally: a priced reply stamped today and not counted before.
void count_line(Tally& tally, std::string_view line, zones::Zone zone);

// Brings the tally up to `today`: reads what was appended to today's transcripts under `roots`.
void catch_up(Tally& tally, const std::vector<std::filesystem::path>& roots, zones::Date today, zones::Zone zone);

}  // namespace usage
