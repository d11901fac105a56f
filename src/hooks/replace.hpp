#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "hooks.hpp"
#include "util/result.hpp"

namespace hooks {

enum class Replaced { Done, TargetChanged };

// A file's identity while it exists: a file deleted and made again at the same path gets a new one.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The target as the caller read it: that file with those bytes, or nothing there at all.
struct AsRead {
    std::optional<FileIdentity> identity;
    std::string_view bytes;
};

// Writes `bytes` to `temp` (a fresh file with permission bits `mode`), syncs it, puts it in the
// place of `target` and syncs the folder, so a crash leaves `target` whole, old or new. Any
// failure removes `temp` and leaves `target` as it is.
//
// With `read`, a save someone else makes to `target` meanwhile is never lost: the file ours
// displaces must be the one read, else it stays (or is put back) and the answer is TargetChanged.
// The file in place is opened and compared whole, identity and bytes, before ours is put anywhere
// it could be read; it is held open meanwhile, so its identity can't pass to another file. Then:
// - Linux: the two names are swapped in one step (renameat2 with RENAME_EXCHANGE) and the file now
//   under `temp` must be the held one, a comparison of identities only, so ours is visible in a
//   stale place for no longer than one system call before it is swapped back. A missing target is
//   taken only while it is still missing (RENAME_NOREPLACE). Where the file system can't swap, the
//   identity is checked just before a plain rename.
// - Windows: ReplaceFileW with a backup name does the same swap: the displaced file lands under
//   the backup name, its identity is checked there and, when it isn't the held one, it goes back
//   the same way; a missing target is taken with MoveFileExW without MOVEFILE_REPLACE_EXISTING.
// A swap back that finds a newer save in the place of ours leaves that save standing. A displaced
// file that can't go back, its place taken again meanwhile, is never deleted: it is kept beside the
// target as `<target>.mirevane-kept-<n>` (the first n free), which no later save touches, and a line
// says so.
util::Result<Replaced> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                                    std::string_view bytes, unsigned mode, const SaveFault& fault,
                                    const AsRead* read = nullptr);

}  // namespace hooks
