/*
 * Opens files read-only as raw descriptors and reports each file's size, identity and creation
 * time, with seeks and reads. open_read_file passes the descriptor to a PosixReadFile. That object
 * owns the descriptor alone, since copies are deleted, and closes it when destroyed.
 */
#include "platform/read_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

util::Error errno_error() { return util::system_error(errno); }

class PosixReadFile final : public ReadFile {
public:
    explicit PosixReadFile(int fd) : fd_(fd) {}
    PosixReadFile(const PosixReadFile&) = delete;
    PosixReadFile& operator=(const PosixReadFile&) = delete;
    ~PosixReadFile() override { ::close(fd_); }

    util::Result<FileFacts> facts() const override {
        struct statx sx {};
        // statx runs on the open descriptor through an empty path with AT_EMPTY_PATH, so the facts
        // describe the opened file even if the path now names another.
        if (::statx(fd_, "", AT_EMPTY_PATH, STATX_SIZE | STATX_INO | STATX_BTIME, &sx) != 0) return errno_error();
        FileFacts facts;
        facts.size = sx.stx_size;
        // Major goes into the high 32 bits and minor into the low 32 bits, so different devices
        // get different numbers; major 8 with minor 1 gives 0x800000001.
        facts.device = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
        facts.inode = sx.stx_ino;
        // Birth time is present only when the file system records it; otherwise `created` stays
        // empty.
        if ((sx.stx_mask & STATX_BTIME) != 0)
            facts.created = std::int64_t{sx.stx_btime.tv_sec} * 1'000'000'000 + sx.stx_btime.tv_nsec;
        return facts;
    }

    util::Result<void> seek(std::uint64_t offset) override {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return errno_error();
        return {};
    }

    util::Result<std::size_t> read(std::span<char> buffer) override {
        for (;;) {
            // A read interrupted by a signal before any data arrives is retried; a short count is
            // returned as it is.
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return errno_error();
        }
    }

private:
    int fd_;
};

}  // namespace

util::Result<std::unique_ptr<ReadFile>> open_read_file(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
    // keeps the open from waiting on special files such as FIFOs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno_error();
    return std::unique_ptr<ReadFile>(std::make_unique<PosixReadFile>(fd));
}

}  // namespace platform
