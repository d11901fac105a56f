#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace platform::standin {

// What a cheap look at a file tells: a change of any of these is a change of the file.
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
};

// The file's stamp; none when it can't be looked at (not there, for one).
std::optional<Stamp> stamp_of(const std::filesystem::path& path);

// A description file read again only when it changed since the last reading. A file written
// twice within the file system's clock step can keep its stamp, so while the clock is that near
// the file's time, or was at the last reading, the file is checked once more by its text. A time
// ahead of the clock stands for the text until the clock comes near it.
class Reread {
public:
    explicit Reread(std::filesystem::path path) : path_(std::move(path)) {}

    // The file's text, or why it can't be read, at the first look and whenever it changed
    // since; none while it is as last read.
    std::optional<util::Result<std::string>> look();

    const std::filesystem::path& path() const { return path_; }

private:
    // Whether a write since the last reading can have kept its stamp, the clock now at `now`.
    bool unsure(std::int64_t now) const;

    const std::filesystem::path path_;
    bool read_ = false;
    std::optional<Stamp> stamp_;
    std::int64_t read_at_ = 0;  // nanoseconds since 1970, taken just before the last reading
    std::size_t fingerprint_ = 0;
};

}  // namespace platform::standin
