#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "hooks.hpp"
#include "util/result.hpp"

namespace hooks {

enum class Replaced { Done, TargetChanged };

// Writes `bytes` to `temp` (a fresh file with permission bits `mode`), syncs it, renames it over
// `target` and syncs the folder, so a crash leaves `target` whole, old or new. Just before the
// rename, `unchanged` (when given) says whether `target` is still as the caller read it; when it
// isn't, nothing is renamed. Any failure, or a changed target, removes `temp` and leaves `target`
// as it is.
util::Result<Replaced> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                                    std::string_view bytes, unsigned mode, const SaveFault& fault,
                                    const std::function<bool()>& unchanged = {});

}  // namespace hooks
