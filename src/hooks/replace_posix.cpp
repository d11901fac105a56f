#include "hooks/replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>

namespace hooks {
namespace {

using std::filesystem::path;

int injected(const SaveFault& fault, SaveStep step, const path& target) { return fault ? fault(step, target) : 0; }

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_at(const path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

#if defined(__linux__)
constexpr unsigned swap_names = RENAME_EXCHANGE;
constexpr unsigned only_if_missing = RENAME_NOREPLACE;
#else
constexpr unsigned swap_names = 1;
constexpr unsigned only_if_missing = 2;
#endif

// Moves `from` to `to` in one step as `how` says; answers 0 or the errno value.
int move(const path& from, const path& to, unsigned how) {
#if defined(__linux__)
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), how) == 0 ? 0 : errno;
#else
    (void)from, (void)to, (void)how;
    return ENOSYS;
#endif
}

// The file system (or the kernel) can't swap or refuse to replace.
bool cannot_swap(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// The rename is done; a folder that can't be synced (some file systems refuse) changes nothing.
void sync_folder(const path& target) {
    const path folder = target.has_parent_path() ? target.parent_path() : ".";
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

// Puts the file displaced to `temp` back in place of ours. Answers whether what is left under
// `temp` may go: not when nothing could be put back, so nobody's save is thrown away.
bool put_back(const path& temp, const path& target, const Identity& ours) {
    // Ours went meanwhile (someone removed it): the displaced file takes the empty place.
    if (move(temp, target, swap_names) != 0) return move(temp, target, only_if_missing) == 0;
    // A save that replaced ours after the swap came back instead of ours: it is the newest, so it
    // goes back in place and the one it superseded is what goes.
    if (const auto back = identity_at(temp); back && *back != ours) (void)move(temp, target, swap_names);
    return true;
}

}  // namespace

util::Result<Replaced> replace_file(const path& temp, const path& target, std::string_view bytes, unsigned mode,
                                    const SaveFault& fault, const StillAsRead& unchanged) {
    // A left-over temporary file, or a link put in its place, is removed rather than written through.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return util::system_error(errno);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return util::system_error(errno);
    const auto fail = [&](int error) -> util::Result<Replaced> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return util::system_error(error);
    };
    const auto changed = [&] {
        ::unlink(temp.c_str());
        return Replaced::TargetChanged;
    };
    const auto done = [&] {
        sync_folder(target);
        return Replaced::Done;
    };
    // The umask leaves the bits of open() short; fchmod sets them exactly.
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return fail(errno);
    struct stat written {};
    if (::fstat(fd, &written) != 0) return fail(errno);
    const Identity ours{written.st_dev, written.st_ino};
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
    if (!unchanged) {
        if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
        return done();
    }

    int swapped = move(temp, target, swap_names);
    if (swapped == ENOENT) {
        // Nothing to swap with: the place is taken only while it is still empty.
        if (!unchanged(target)) return changed();
        swapped = move(temp, target, only_if_missing);
        if (swapped == 0) return done();
        if (swapped == EEXIST) return changed();
    } else if (swapped == 0) {
        // Ours stands; the file it displaced, now under `temp`, must be the one read.
        const int error = injected(fault, SaveStep::Check, target);
        if (error == 0 && unchanged(temp)) {
            ::unlink(temp.c_str());
            return done();
        }
        if (put_back(temp, target, ours)) ::unlink(temp.c_str());
        if (error != 0) return util::system_error(error);
        return Replaced::TargetChanged;
    }
    if (!cannot_swap(swapped)) return fail(swapped);
    // No swapping here: the check comes as close to the rename as it can.
    if (!unchanged(target)) return changed();
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return done();
}

}  // namespace hooks
