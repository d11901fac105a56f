#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace settings {

// Renames `from` to `to` unless something already exists at `to`; then the error's
// code is std::errc::file_exists. Works for folders too.
util::Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace settings
