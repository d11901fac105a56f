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
// twice within the file system's clock step can keep its stamp, so a reading taken that soon
// after the last write is checked once more by its text.
class Reread {
public:
    explicit Reread(std::filesystem::path path) : path_(std::move(path)) {}

    // The file's text, or why it can't be read, at the first look and whenever it changed
    // since; none while it is as last read.
    std::optional<util::Result<std::string>> look();

    const std::filesystem::path& path() const { return path_; }

private:
    const std::filesystem::path path_;
    bool read_ = false;
    std::optional<Stamp> stamp_;
    bool settled_ = false;  // the stamp was old enough when read to stand for the text
    std::size_t fingerprint_ = 0;
};

}  // namespace platform::standin
