#pragma once

#include <filesystem>
#include <string_view>

#include "hooks.hpp"
#include "util/result.hpp"

namespace hooks {

// Writes `bytes` to `temp` (a fresh file with permission bits `mode`), syncs it, renames it over
// `target` and syncs the folder, so a crash leaves `target` whole, old or new. Any failure removes
// `temp` and leaves `target` as it was.
util::Result<void> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                                std::string_view bytes, unsigned mode, const SaveFault& fault);

}  // namespace hooks
