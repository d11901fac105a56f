#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "hooks.hpp"
#include "util/result.hpp"

namespace hooks {

enum class Replaced { Done, TargetChanged };

// Whether the file at a path is still the one the caller read (or, when the caller read nothing,
// that nothing is there).
using StillAsRead = std::function<bool(const std::filesystem::path& file)>;

// Writes `bytes` to `temp` (a fresh file with permission bits `mode`), syncs it, puts it in the
// place of `target` and syncs the folder, so a crash leaves `target` whole, old or new. Any
// failure removes `temp` and leaves `target` as it is.
//
// With `unchanged`, a save someone else makes to `target` meanwhile is never lost: the file `temp`
// displaces must be the one the caller read, else it is put back and the answer is
// TargetChanged. There must be no moment between that check and the replacement:
// - Linux: the two names are swapped in one step (renameat2 with RENAME_EXCHANGE) and the file now
//   under `temp`, the displaced one, is checked; when it isn't the one read, the names are swapped
//   back. A missing target is taken only while it is still missing (RENAME_NOREPLACE). Where the
//   file system can't swap, the check is made just before a plain rename.
// - Windows: ReplaceFileW with a backup name does the same swap: the displaced file lands under
//   the backup name, is checked there and, when it isn't the one read, goes back the same way; a
//   missing target is taken with MoveFileExW without MOVEFILE_REPLACE_EXISTING.
// A swap back that finds a newer save in the place of ours leaves that save standing.
util::Result<Replaced> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                                    std::string_view bytes, unsigned mode, const SaveFault& fault,
                                    const StillAsRead& unchanged = {});

}  // namespace hooks
