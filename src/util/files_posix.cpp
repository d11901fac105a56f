/*
 * Reads and saves files on POSIX. open_file opens without waiting, uses fstat to check that the
 * target is a regular file within the limit, and narrows an owner-only file's mode before handing
 * out a PosixFileReader. read_file drains that reader in 64 KiB pieces and checks the limit again
 * as bytes come. save_atomic writes a fresh temporary file, syncs it and renames it over the
 * target. Errors carry system error codes, which is_not_found tests for absence.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "util/fd_posix.hpp"

namespace util {

namespace {

// The size is given in whole MiB: the default limit of 16 * 1024 * 1024 reads "16 MiB".
Error too_large(std::size_t limit) {
    return Error{"it is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB",
                 std::make_error_code(std::errc::file_too_large)};
}

class PosixFileReader final : public FileReader {
public:
    explicit PosixFileReader(int fd) : fd_(fd) {}

    // A read cut short by a signal is tried again; any other failure answers its errno.
    Result<std::size_t> read(std::span<char> buffer) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return system_error(errno);
        }
    }

private:
    Fd fd_;
};

}  // namespace

Result<std::unique_ptr<FileReader>> open_file(const std::filesystem::path& path, ReadRules rules) {
    const int no_follow = rules.follow_links ? 0 : O_NOFOLLOW;
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | no_follow);
    if (fd < 0) return system_error(errno);
    // The reader owns the descriptor from here on, so each early return below drops it with the
    // reader.
    auto file = std::make_unique<PosixFileReader>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return system_error(errno);
    // A directory gets EISDIR's code rather than the generic not-a-regular-file error.
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(info.st_mode))
        return Error{"it isn't a regular file", std::make_error_code(std::errc::invalid_argument)};
    // Only group or other bits trigger the change: mode 0644 becomes 0600, while 0600 or 0400 is
    // left as it is.
    if (rules.owner_only && (info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) return system_error(errno);
    // This is the size when opened; read_file checks again as it reads.
    if (static_cast<std::size_t>(info.st_size) > rules.limit) return too_large(rules.limit);
    return std::unique_ptr<FileReader>(std::move(file));
}

Result<std::string> read_file(const std::filesystem::path& path, ReadRules rules) {
    auto file = open_file(path, rules);
    if (!file) return file.error();
    std::string text;
    char buffer[65536];
    for (;;) {
        const auto n = (*file)->read(buffer);
        if (!n) return n.error();
        if (*n == 0) break;
        // It may grow while it is read.
        if (text.size() + *n > rules.limit) return too_large(rules.limit);
        text.append(buffer, *n);
    }
    return text;
}

Result<void> save_atomic(const std::filesystem::path& path, std::string_view text, Access access) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    const mode_t mode = access == Access::OwnerOnly ? 0600 : 0644;
    // A fresh file every time: a left-over temporary file, or a link put in its place, is
    // removed rather than written through.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return system_error(errno);
    // O_EXCL with O_NOFOLLOW fails if anything has appeared at the temporary path since the
    // unlink.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return system_error(errno);
    // write may take less than it was given, so the loop goes on from where it stopped.
    while (!text.empty()) {
        const ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    // The bytes reach the disk before the rename can make them the file at `path`.
    if (::fsync(fd.get()) != 0) return system_error(errno);
    // The descriptor is closed here so that a failing close is reported.
    if (::close(fd.release()) != 0) return system_error(errno);
    // rename replaces `path` in one step, so a reader sees either the old file whole or the new
    // one whole.
    if (::rename(temp.c_str(), path.c_str()) != 0) return system_error(errno);
    return {};
}

// not_a_directory comes when a part of the path is a file, which also means nothing is there.
bool is_not_found(const Error& error) {
    return error.code == std::errc::no_such_file_or_directory || error.code == std::errc::not_a_directory;
}

}  // namespace util
