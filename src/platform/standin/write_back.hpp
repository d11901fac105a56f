#pragma once

#include <filesystem>

#include "util/json.hpp"
#include "util/result.hpp"

namespace platform::standin {

// Saves a description the stand-in changed, indented, with the write-then-rename save. Text the
// stand-in couldn't read back (past the file size limit) is refused, naming the file, and the file
// stays as it was.
util::Result<void> write_back(const std::filesystem::path& file, const util::json::Value& doc);

}  // namespace platform::standin
