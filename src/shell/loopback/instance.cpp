#include "shell/loopback/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "util/diag.hpp"
#include "util/thread.hpp"

namespace shell::loopback {
namespace {

using namespace std::chrono_literals;

constexpr auto hand_over_limit = 10s;
// A sender writes its one line right after connecting; a peer that dawdles longer is dropped,
// so it can't hold up the next launch, a tray click or letting go of the guard.
constexpr auto message_time_limit = 2s;
constexpr std::size_t message_limit = 64 * 1024;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

util::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return util::Error{"the socket path " + text + " is too long"};
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::geteuid();
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

util::Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::system_error(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads up to the first line break (not kept).
util::Result<std::string> read_line(int fd) {
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::system_error(errno);
        }
        if (n == 0) return line;
        line.append(buffer, static_cast<std::size_t>(n));
        if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
        if (line.size() > message_limit) return util::Error{"the message is too long"};
    }
}

// The running instance's side: one line from `peer` within `message_time_limit` in all, however
// slowly its bytes come. Answers none when `stop` becomes readable meanwhile (the guard is let go).
std::optional<util::Result<std::string>> receive_message(int peer, int stop) {
    const auto deadline = std::chrono::steady_clock::now() + message_time_limit;
    std::string line;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return util::Result<std::string>(util::Error{"the message didn't come in time"});
        pollfd fds[2] = {{peer, POLLIN, 0}, {stop, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return util::Result<std::string>(util::system_error(errno));
        if (fds[1].revents != 0) return std::nullopt;
        if (ready <= 0) continue;
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return util::Result<std::string>(util::system_error(errno));
        }
        if (n == 0) return util::Result<std::string>(line);
        line.append(buffer, static_cast<std::size_t>(n));
        if (const auto end = line.find('\n'); end != std::string::npos)
            return util::Result<std::string>(line.substr(0, end));
        if (line.size() > message_limit) return util::Result<std::string>(util::Error{"the message is too long"});
    }
}

util::Result<void> try_send(const std::filesystem::path& socket_path, const util::json::Value& message,
                            std::chrono::milliseconds limit) {
    auto address = socket_address(socket_path);
    if (!address) return address.error();
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return util::system_error(errno);
    set_timeouts(fd.get(), limit);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return util::system_error(errno);
    if (!same_user(fd.get())) return util::Error{"the running instance belongs to another user"};
    if (auto sent = write_all(fd.get(), message.dump() + "\n"); !sent) return sent;
    auto reply = read_line(fd.get());
    if (!reply) return reply.error();
    if (*reply != "ok") return util::Error{"the running instance didn't take the message"};
    return {};
}

}  // namespace

util::Result<std::filesystem::path> runtime_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return util::Error{"couldn't make " + folder.string() + ": " + util::system_error(errno).text};
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return util::Error{"couldn't read " + folder.string() + ": " + util::system_error(errno).text};
    if (!S_ISDIR(info.st_mode)) return util::Error{folder.string() + " is not a folder"};
    if (info.st_uid != ::geteuid()) return util::Error{folder.string() + " belongs to another user"};
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return util::Error{"couldn't make " + folder.string() + " private: " + util::system_error(errno).text};
    return folder;
}

struct InstanceGuard::Impl {
    std::filesystem::path socket_path;
    Fd lock;
    Fd listener;
    Fd stop_read;
    Fd stop_write;
    OnMessage on_message;
    std::jthread thread;
    bool released = false;

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.get() < 0) continue;
            // Another user's process may reach the socket only if the folder were open to it;
            // refuse it all the same.
            if (!same_user(peer.get())) continue;
            set_timeouts(peer.get(), hand_over_limit);
            auto line = receive_message(peer.get(), stop_read.get());
            if (!line) return;
            if (!*line) continue;
            auto message = util::json::parse(**line);
            if (!message) {
                (void)write_all(peer.get(), "bad\n");
                continue;
            }
            (void)write_all(peer.get(), "ok\n");
            peer.reset();
            // A message the callback can't take must not end the guard's serving.
            if (on_message) util::guarded_call("Taking a message from another launch", [&] { on_message(*message); });
        }
    }
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceGuard::~InstanceGuard() { release(); }

util::Result<InstanceGuard::Outcome> InstanceGuard::acquire(const std::filesystem::path& folder,
                                                            const util::json::Value& message, OnMessage on_message) {
    const auto lock_path = folder / "instance.lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return util::Error{"couldn't open " + lock_path.string() + ": " + util::system_error(errno).text};

    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return util::Error{"couldn't lock " + lock_path.string() + ": " + util::system_error(errno).text};
        // Another instance runs: hand over, retrying while it is still making its socket.
        const auto deadline = std::chrono::steady_clock::now() + hand_over_limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto sent = try_send(folder / "instance.sock", message, std::max(left, std::chrono::milliseconds(1)));
            if (sent) return Outcome{Role::Second, nullptr};
            const bool starting = sent.error().code == std::errc::connection_refused ||
                                  sent.error().code == std::errc::no_such_file_or_directory;
            if (!starting || std::chrono::steady_clock::now() >= deadline)
                return util::Error{"couldn't reach the running instance: " + sent.error().text};
            std::this_thread::sleep_for(50ms);
        }
    }

    auto impl = std::make_unique<Impl>();
    impl->socket_path = folder / "instance.sock";
    impl->lock = std::move(lock);
    impl->on_message = std::move(on_message);
    auto address = socket_address(impl->socket_path);
    if (!address) return address.error();
    ::unlink(impl->socket_path.c_str());
    impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (impl->listener.get() < 0) return util::system_error(errno);
    if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return util::Error{"couldn't bind " + impl->socket_path.string() + ": " + util::system_error(errno).text};
    ::chmod(impl->socket_path.c_str(), 0600);
    if (::listen(impl->listener.get(), 8) != 0) return util::system_error(errno);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return util::system_error(errno);
    impl->stop_read = Fd(pipe_fds[0]);
    impl->stop_write = Fd(pipe_fds[1]);
    Impl* self = impl.get();
    auto thread = util::spawn("instance", [self] { self->serve(); });
    if (!thread) return util::Error{"the single-instance thread couldn't be started: " + thread.error().text};
    impl->thread = std::move(*thread);
    return Outcome{Role::First, std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(impl)))};
}

util::Result<void> InstanceGuard::send(const std::filesystem::path& folder, const util::json::Value& message) {
    return try_send(folder / "instance.sock", message, hand_over_limit);
}

void InstanceGuard::release() {
    if (!impl_ || impl_->released) return;
    impl_->released = true;
    if (impl_->stop_write.get() >= 0) {
        const char byte = 1;
        (void)!::write(impl_->stop_write.get(), &byte, 1);
    }
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->listener.reset();
    ::unlink(impl_->socket_path.c_str());
    impl_->lock.reset();
}

}  // namespace shell::loopback
