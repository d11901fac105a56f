#pragma once

namespace util {

// Owns a POSIX file descriptor and closes it when it goes; a negative one holds none.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    // Hands the descriptor over, for a close whose failure the caller must see.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace util
