#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "util/result.hpp"

namespace platform {

// What an open file says about itself.
struct FileFacts {
    std::uint64_t size = 0;
    // The file's identity while it exists; a file deleted and made again at the same path gets a new one.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Nanoseconds since 1970; none where the file system keeps no creation time.
    std::optional<std::int64_t> created;
    bool operator==(const FileFacts&) const = default;
};

// A file opened for reading only; closed when dropped.
class ReadFile {
public:
    virtual ~ReadFile() = default;
    virtual util::Result<FileFacts> facts() const = 0;
    virtual util::Result<void> seek(std::uint64_t offset) = 0;
    // Bytes read into the front of `buffer`; 0 at the end of the file.
    virtual util::Result<std::size_t> read(std::span<char> buffer) = 0;
};

// Opens `path` for reading; a symbolic link at the path is refused.
util::Result<std::unique_ptr<ReadFile>> open_read_file(const std::filesystem::path& path);

}  // namespace platform
