#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace util {

// The most any file of ours is read up to.
inline constexpr std::size_t file_size_limit = 16 * 1024 * 1024;

struct ReadRules {
    std::size_t limit = file_size_limit;
    // A secret's file: a mode wider than owner-only is narrowed before anything is read.
    bool owner_only = false;
    // Off: a symbolic link at the path is refused rather than read through.
    bool follow_links = true;
};

// Reads a whole file. A missing file is an error whose code is
// std::errc::no_such_file_or_directory, so callers can tell "absent" from "unreadable".
// Opening never waits (a FIFO or a device in the file's place can't hang the reader), and
// anything but a regular file, or one larger than the limit, is an error.
Result<std::string> read_file(const std::filesystem::path& path, ReadRules rules = {});

// A file opened for reading, its bytes pulled a piece at a time; closed when dropped.
class FileReader {
public:
    virtual ~FileReader() = default;
    // Bytes read into the front of `buffer`; 0 at the end of the file.
    virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// Opens `path` as read_file() does, with the same errors for the same files and the same check of
// the size it has now against the limit; how much is read afterwards is the caller's to bound.
Result<std::unique_ptr<FileReader>> open_file(const std::filesystem::path& path, ReadRules rules = {});

enum class Access { Normal, OwnerOnly };

// Writes `text` to `<path>.tmp`, flushes it to disk and renames it over `path`.
// OwnerOnly creates the file readable and writable by its owner alone.
Result<void> save_atomic(const std::filesystem::path& path, std::string_view text, Access access = Access::Normal);

// True for the errors that mean "nothing is there".
bool is_not_found(const Error& error);

}  // namespace util
