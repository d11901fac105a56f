#include "hooks/replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "util/diag.hpp"

namespace hooks {
namespace {

using std::filesystem::path;

// Names tried for a displaced save that can't go back; far more than ever pile up.
constexpr int kept_names = 1000;

int injected(const SaveFault& fault, SaveStep step, const path& target) { return fault ? fault(step, target) : 0; }

using Identity = FileIdentity;

// The device as the platform's file facts write it, major and minor apart.
Identity identity_of(const struct stat& info) {
    return Identity{(std::uint64_t{major(info.st_dev)} << 32) | minor(info.st_dev), info.st_ino};
}

std::optional<Identity> identity_at(const path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return identity_of(info);
}

// A file descriptor closed when dropped.
class HeldFile {
public:
    explicit HeldFile(int fd) : fd_(fd) {}
    HeldFile(HeldFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    HeldFile& operator=(HeldFile&&) = delete;
    ~HeldFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Whether the open file holds exactly `expected`, read in pieces so a large file costs no copy.
bool holds_exactly(int fd, std::string_view expected) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return expected.empty();
        const auto got = static_cast<std::size_t>(n);
        if (got > expected.size() || expected.compare(0, got, std::string_view(buffer, got)) != 0) return false;
        expected.remove_prefix(got);
    }
}

// The size and modification time of an open file: a write in place changes them without a new
// identity. Not the change time, which a rename moves too.
struct Stamp {
    off_t size;
    timespec modified;
    bool operator==(const Stamp& other) const {
        return size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

std::optional<Stamp> stamp_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return Stamp{info.st_size, info.st_mtim};
}

// What is at the target now, when it is the file the caller read: held open, so nothing else can
// take its identity, with the stamp it had when its bytes were compared.
struct Checked {
    std::optional<HeldFile> file;  // none: nothing was there, as the caller read
    Identity identity{};
    Stamp stamp{};
};

// The target opened and compared whole with what the caller read; none when it isn't that file.
std::optional<Checked> check_in_place(const path& target, const AsRead& read) {
    // Non-blocking, so a pipe put in its place can't hold the open up; it is refused as no regular file.
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT || read.identity) return std::nullopt;
        return Checked{};
    }
    Checked out{.file = std::optional<HeldFile>(std::in_place, fd)};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    out.identity = identity_of(info);
    if (out.identity != read.identity || static_cast<std::size_t>(info.st_size) != read.bytes.size())
        return std::nullopt;
    out.stamp = Stamp{info.st_size, info.st_mtim};
    if (!holds_exactly(fd, read.bytes)) return std::nullopt;
    // Written in place while it was being compared: what was compared may be neither version.
    if (stamp_of(fd) != out.stamp) return std::nullopt;
    return out;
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

// Gives the file under `temp` the first free name of `<target>.mirevane-kept-<n>`, which no later
// save deletes or overwrites. Answers that name.
util::Result<path> keep_aside(const path& temp, const path& target) {
    for (int n = 1; n <= kept_names; ++n) {
        path kept = target;
        kept += ".mirevane-kept-" + std::to_string(n);
        const int moved = move(temp, kept, only_if_missing);
        if (moved == 0) return kept;
        if (moved != EEXIST) return util::system_error(moved);
    }
    return util::system_error(EEXIST);
}

// Keeps what `temp` holds under a name of its own, saying so.
util::Result<void> keep(const path& temp, const path& target) {
    const auto kept = keep_aside(temp, target);
    if (!kept) return kept.error();
    util::diag("Kept a save of " + target.string() + " as " + kept->string() +
               ", since another save took its place while Mirevane was putting it back.");
    return {};
}

// Puts the file displaced to `temp` (`displaced`) back in place of ours. Whatever else comes under
// `temp` is someone's save and the next save starts by deleting that name, so a file that can't go
// back is kept aside; answers an error only when even that failed, leaving it under `temp`.
util::Result<void> put_back(const path& temp, const path& target, const Identity& ours,
                            const std::optional<Identity>& displaced, const SaveFault& fault) {
    const auto step = [&](unsigned how) {
        const int error = injected(fault, SaveStep::PutBack, target);
        return error != 0 ? error : move(temp, target, how);
    };
    if (step(swap_names) == 0) {
        const auto back = identity_at(temp);
        if (!back || *back == ours) {
            ::unlink(temp.c_str());
            return {};
        }
        // A save that replaced ours after the swap came back instead of ours: it is the newest, so it
        // goes back in place and the file it superseded is what goes; one saved meanwhile stays.
        if (step(swap_names) == 0) {
            if (identity_at(temp) != displaced) return keep(temp, target);
            ::unlink(temp.c_str());
            return {};
        }
    }
    // Ours, or the place, went meanwhile (someone removed it): what `temp` holds takes the empty place.
    if (step(only_if_missing) == 0 || !identity_at(temp)) return {};
    return keep(temp, target);
}

}  // namespace

util::Result<Replaced> replace_file(const path& temp, const path& target, std::string_view bytes, unsigned mode,
                                    const SaveFault& fault, const AsRead* read) {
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
    const Identity ours = identity_of(written);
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
    if (!read) {
        if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
        return done();
    }

    // The slow comparison comes first, while ours is still out of sight; from here on only the
    // held file's identity is compared, one system call against a save landing meanwhile.
    const auto checked = check_in_place(target, *read);
    if (!checked) return changed();
    if (const int error = injected(fault, SaveStep::Swap, target)) return fail(error);
    if (!checked->file) {
        // Nothing to swap with: the place is taken only while it is still empty.
        const int taken = move(temp, target, only_if_missing);
        if (taken == 0) return done();
        if (taken == EEXIST) return changed();
        if (!cannot_swap(taken)) return fail(taken);
        if (identity_at(target)) return changed();
        if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
        return done();
    }
    const int swapped = move(temp, target, swap_names);
    if (swapped == 0) {
        // Ours stands; the file it displaced, now under `temp`, must be the one compared, unwritten since.
        const int error = injected(fault, SaveStep::Check, target);
        const auto displaced = identity_at(temp);
        if (error == 0 && displaced == checked->identity && stamp_of(checked->file->fd()) == checked->stamp) {
            ::unlink(temp.c_str());
            return done();
        }
        const auto back = put_back(temp, target, ours, displaced, fault);
        if (error != 0) return util::system_error(error);
        if (!back) return back.error();
        return Replaced::TargetChanged;
    }
    // Gone since it was compared: someone removed it, and that stands.
    if (swapped == ENOENT) return changed();
    if (!cannot_swap(swapped)) return fail(swapped);
    // No swapping here: the identity is checked as close to the rename as it can be.
    if (identity_at(target) != checked->identity || stamp_of(checked->file->fd()) != checked->stamp) return changed();
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return done();
}

}  // namespace hooks
