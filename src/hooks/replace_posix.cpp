#include "hooks/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace hooks {
namespace {

int injected(const SaveFault& fault, SaveStep step, const std::filesystem::path& target) {
    return fault ? fault(step, target) : 0;
}

}  // namespace

util::Result<Replaced> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                                    std::string_view bytes, unsigned mode, const SaveFault& fault,
                                    const std::function<bool()>& unchanged) {
    // A left-over temporary file, or a link put in its place, is removed rather than written through.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return util::system_error(errno);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return util::system_error(errno);
    const auto fail = [&](int error) -> util::Result<Replaced> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return util::system_error(error);
    };
    // The umask leaves the bits of open() short; fchmod sets them exactly.
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return fail(errno);
    if (const int error = injected(fault, SaveStep::Write, target)) return fail(error);
    for (std::string_view left = bytes; !left.empty();) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (const int error = injected(fault, SaveStep::Sync, target)) return fail(error);
    if (::fsync(fd) != 0) return fail(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (const int error = injected(fault, SaveStep::Rename, target)) return fail(error);
    if (unchanged && !unchanged()) {
        ::unlink(temp.c_str());
        return Replaced::TargetChanged;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    // The rename is done; a folder that can't be synced (some file systems refuse) changes nothing.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return Replaced::Done;
}

}  // namespace hooks
