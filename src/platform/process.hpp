#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace platform {

// The full path of the running program's executable.
util::Result<std::filesystem::path> executable_path();

}  // namespace platform
