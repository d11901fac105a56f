#include "settings/rename.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>

namespace settings {

util::Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return util::system_error(errno);
    // A file system without the no-replace flag: check, then rename; the window between
    // the two is the best it allows.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return util::system_error(EEXIST);
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return util::system_error(errno);
}

}  // namespace settings
