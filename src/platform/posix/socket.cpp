#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform {
namespace {

// Socket::Handle is wider than int, but a descriptor always fits in int, so the narrowing keeps
// its value.
int fd_of(Socket::Handle handle) { return static_cast<int>(handle); }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

util::Result<void> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    // A negative time-out is treated as zero, which for these options means no bound; 1500 ms
    // becomes 1 second plus 500,000 microseconds.
    const auto ms = std::max<std::int64_t>(0, timeout.count());
    timeval value{};
    value.tv_sec = static_cast<time_t>(ms / 1000);
    value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) return util::system_error(errno);
    return {};
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    // The check stops self-assignment from closing the very descriptor it means to keep.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        // The source is left empty, so its destructor won't close the descriptor that moved.
        other.handle_ = invalid;
    }
    return *this;
}

void Socket::close() {
    if (handle_ == invalid) return;
    ::close(fd_of(handle_));
    // Marking the handle invalid makes a second close, including the destructor's, do nothing.
    handle_ = invalid;
}

util::Result<std::uint16_t> Socket::local_port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // The address is read as IPv4, which is the family every socket made here uses.
    if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return util::system_error(errno);
    return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

util::Result<Socket> Socket::accept() const {
    for (;;) {
        // SOCK_CLOEXEC keeps accepted connections from surviving an exec.
        const int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno == EINTR) continue;
        return util::system_error(errno);
    }
}

util::Result<Socket> Socket::accept(std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The time left is recomputed each round, so a poll interrupted by a signal doesn't start
        // the full wait again. Rounding up avoids a 0 ms poll while part of a millisecond remains.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd waiting{.fd = fd_of(handle_), .events = POLLIN, .revents = 0};
        // The wait is clamped to poll's int range; 0 checks once without waiting.
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return util::system_error(errno);
        }
        if (ready == 0) return util::system_error(ETIMEDOUT);
        // A connection queued stays queued, even one reset meanwhile, so this accept doesn't wait.
        return accept();
    }
}

util::Result<void> Socket::set_receive_timeout(std::chrono::milliseconds timeout) const {
    return set_timeout(fd_of(handle_), SO_RCVTIMEO, timeout);
}

util::Result<void> Socket::set_send_timeout(std::chrono::milliseconds timeout) const {
    return set_timeout(fd_of(handle_), SO_SNDTIMEO, timeout);
}

util::Result<std::size_t> Socket::receive(std::span<char> buffer) const {
    for (;;) {
        const ssize_t n = ::recv(fd_of(handle_), buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // A receive time-out reports EAGAIN on a blocking socket.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return util::system_error(ETIMEDOUT);
        return util::system_error(errno);
    }
}

util::Result<void> Socket::send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. A partial send loops on
        // the rest: if 6 of 10 bytes go, the next call sends the last 4.
        const ssize_t n = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return util::system_error(ETIMEDOUT);
            return util::system_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void Socket::shutdown_both() const {
    // Only the connection is shut down; the descriptor stays open until close.
    if (handle_ != invalid) ::shutdown(fd_of(handle_), SHUT_RDWR);
}

util::Result<Socket> listen_loopback(std::uint16_t port, int backlog) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open()) return util::system_error(errno);
    const int on = 1;
    // SO_REUSEADDR lets a restarted listener bind a port whose old connections still linger in
    // TIME_WAIT.
    if (::setsockopt(fd_of(socket.handle()), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return util::system_error(errno);
    const sockaddr_in address = loopback(port);
    if (::bind(fd_of(socket.handle()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return util::system_error(errno);
    // When port is 0, the kernel has already bound a free port at bind, and local_port reads it
    // afterwards.
    if (::listen(fd_of(socket.handle()), backlog) != 0) return util::system_error(errno);
    return socket;
}

util::Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
    // The socket is nonblocking only for the connect, so that poll can bound the wait for the
    // handshake.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.is_open()) return util::system_error(errno);
    const int fd = fd_of(socket.handle());
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return util::system_error(errno);
        pollfd waiting{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // A negative time left polls with 0, which returns at once and reports a time-out when
            // nothing is ready.
            const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (ready > 0) break;
            if (ready == 0) return util::system_error(ETIMEDOUT);
            if (errno != EINTR) return util::system_error(errno);
        }
        int failure = 0;
        socklen_t size = sizeof failure;
        // SO_ERROR tells whether the finished handshake succeeded, for example ECONNREFUSED when
        // nothing listens on the port.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return util::system_error(errno);
        if (failure != 0) return util::system_error(failure);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // The socket goes back to blocking, so receive and send wait, bounded only by the time-outs
    // set on them.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return util::system_error(errno);
    return socket;
}

bool is_address_in_use(const util::Error& error) { return error.code == std::errc::address_in_use; }

bool is_timed_out(const util::Error& error) { return error.code == std::errc::timed_out; }

}  // namespace platform
