#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace util {

// Reads a whole file. A missing file is an error whose code is
// std::errc::no_such_file_or_directory, so callers can tell "absent" from "unreadable".
Result<std::string> read_file(const std::filesystem::path& path);

enum class Access { Normal, OwnerOnly };

// Writes `text` to `<path>.tmp`, flushes it to disk and renames it over `path`.
// OwnerOnly creates the file readable and writable by its owner alone.
Result<void> save_atomic(const std::filesystem::path& path, std::string_view text, Access access = Access::Normal);

// True for the errors that mean "nothing is there".
bool is_not_found(const Error& error);

}  // namespace util
