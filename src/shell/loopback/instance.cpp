/*
 * Keeps one running instance per runtime folder. acquire takes an exclusive flock on a lock file,
 * and the winner serves a Unix socket on its own thread. Each later launch sends it one JSON line
 * and waits for "ok". On the first instance's side, each Peer reads one line within a time limit,
 * replies ok or bad, and hands a parsed message to the callback on the guard's I/O thread. release
 * stops that thread, then removes the socket file and the lock file while the lock is still held,
 * so a newcomer that locked the removed file notices and retries. runtime_folder keeps the shared
 * folder private to its owner.
 */
#include "shell/loopback/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "util/diag.hpp"
#include "util/thread.hpp"

namespace shell::loopback {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

namespace {

using namespace std::chrono_literals;

constexpr auto hand_over_limit = 10s;
// A sender writes its one line right after connecting; a peer that dawdles longer is dropped,
// so it can't hold up the next launch, a tray click or letting go of the guard.
constexpr auto message_time_limit = 2s;
// The longest line, in bytes, that either side accepts.
constexpr std::size_t message_limit = 64 * 1024;

// Owns one descriptor and closes it once. A move leaves the source at -1, so the source closes
// nothing.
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
    // sun_path also needs room for the closing zero, so a path exactly as long as the array is
    // already too long.
    if (text.size() >= sizeof address.sun_path) return util::Error{"the socket path " + text + " is too long"};
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the uid of the process at the other end. If it can't be read, the peer
    // counts as another user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::geteuid();
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    // 2500 ms gives 2 s and 500000 µs. These timeouts apply to each send and recv call, not to the
    // exchange as a whole.
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

util::Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE, so the failure comes back as an
        // error instead. Short writes loop until all is sent.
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
        // A peer that closes before a line break yields what was read so far, possibly nothing.
        if (n == 0) return line;
        line.append(buffer, static_cast<std::size_t>(n));
        // Anything after the first break is dropped. The length is checked only when no break has
        // come yet, so it bounds the wait for a line.
        if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
        if (line.size() > message_limit) return util::Error{"the message is too long"};
    }
}

util::Result<void> try_send(const std::filesystem::path& socket_path, const util::json::Value& message,
                            std::chrono::milliseconds limit) {
    // Makes one attempt: connect, check that the listener is the same user, write the message and
    // a newline, then expect exactly "ok". Any failure is returned for acquire to retry.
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

// One peer of the guard's socket: its line within its own time, side by side with the others.
class Peer : public std::enable_shared_from_this<Peer> {
public:
    using OnMessage = InstanceGuard::OnMessage;
    Peer(local::socket socket, OnMessage& on_message, std::set<std::shared_ptr<Peer>>& peers)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), on_message_(on_message), peers_(peers) {}

    void start() {
        // The timer bounds the whole exchange. If it fires first, end closes the socket, and the
        // read's handler then finds the socket closed and returns.
        timer_.expires_after(message_time_limit);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            // ec is set when end cancels the timer, so a finished peer is not ended a second time
            // from here.
            if (!ec) self->end();
        });
        read();
    }

    void end() {
        boost::system::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
        // peers_ holds the owning reference outside pending handlers; once erased, the peer goes
        // when those handlers finish.
        peers_.erase(shared_from_this());
    }

private:
    void read() {
        asio::async_read_until(
            socket_, asio::dynamic_buffer(line_, message_limit), '\n',
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) { self->on_line(ec, n); });
    }

    void on_line(const boost::system::error_code& ec, std::size_t n) {
        // Nothing more happens once end has run, whether from the timer or from release.
        if (!socket_.is_open()) return;
        // A peer that closes without a line break has said all it will.
        std::string text = ec ? (ec == asio::error::eof ? line_ : std::string()) : line_.substr(0, n - 1);
        if (ec && ec != asio::error::eof) return end();
        auto message = util::json::parse(text);
        // The reply is shared with the write handler so its bytes live until written. The peer
        // ends after the write whatever its outcome. The callback runs while that write is still
        // pending.
        auto reply = std::make_shared<std::string>(message ? "ok\n" : "bad\n");
        asio::async_write(
            socket_, asio::buffer(*reply),
            [self = shared_from_this(), reply](const boost::system::error_code&, std::size_t) { self->end(); });
        // A message the callback can't take must not end the guard's serving.
        if (message && on_message_)
            util::guarded_call("Taking a message from another launch", [&] { on_message_(*message); });
    }

    local::socket socket_;
    asio::steady_timer timer_;
    std::string line_;
    OnMessage& on_message_;
    std::set<std::shared_ptr<Peer>>& peers_;
};

}  // namespace

util::Result<std::filesystem::path> runtime_folder(const std::filesystem::path& folder) {
    // EEXIST is accepted; an existing entry is then examined with lstat below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return util::Error{"couldn't make " + folder.string() + ": " + util::system_error(errno).text};
    struct stat info {};
    // lstat rather than stat, so a symbolic link at this path fails the folder test instead of
    // being followed.
    if (::lstat(folder.c_str(), &info) != 0)
        return util::Error{"couldn't read " + folder.string() + ": " + util::system_error(errno).text};
    if (!S_ISDIR(info.st_mode)) return util::Error{folder.string() + " is not a folder"};
    if (info.st_uid != ::geteuid()) return util::Error{folder.string() + " belongs to another user"};
    // Only group and other bits are cleared; the owner's bits are left as they are.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return util::Error{"couldn't make " + folder.string() + " private: " + util::system_error(errno).text};
    return folder;
}

struct InstanceGuard::Impl {
    std::filesystem::path socket_path;
    std::filesystem::path lock_path;
    Fd lock;
    OnMessage on_message;
    // A concurrency hint of one, matching the single thread that runs it.
    asio::io_context io{1};
    local::acceptor acceptor{io};
    std::set<std::shared_ptr<Peer>> peers;  // the I/O thread only
    std::jthread thread;
    // Makes release act once; the destructor calls it again.
    bool released = false;

    void accept() {
        // The handler captures this, so Impl must outlive the I/O thread; release joins that
        // thread before Impl is destroyed.
        acceptor.async_accept([this](const boost::system::error_code& ec, local::socket socket) {
            // operation_aborted comes from release closing the acceptor, so no new accept is
            // started.
            if (ec == asio::error::operation_aborted) return;
            // Another user's process may reach the socket only if the folder were open to it;
            // refuse it all the same.
            if (!ec && same_user(socket.native_handle())) {
                auto peer = std::make_shared<Peer>(std::move(socket), on_message, peers);
                peers.insert(peer);
                peer->start();
            }
            // A failed or refused connection re-arms the accept too, so one bad peer doesn't stop
            // the listening.
            accept();
        });
    }
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceGuard::~InstanceGuard() { release(); }

util::Result<InstanceGuard::Outcome> InstanceGuard::acquire(const std::filesystem::path& folder,
                                                            const util::json::Value& message, OnMessage on_message) {
    const auto lock_path = folder / "instance.lock";
    Fd lock;
    bool held = false;
    int lock_error = EWOULDBLOCK;
    // A guard that lets go removes its lock file; a lock taken on a file that was removed
    // meanwhile guards nothing, so it is taken again on the file now there.
    for (int attempt = 0; attempt < 100; ++attempt) {
        lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (lock.get() < 0)
            return util::Error{"couldn't open " + lock_path.string() + ": " + util::system_error(errno).text};
        // A busy lock ends the loop at once, and errno is kept to tell busy from a real failure.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            lock_error = errno;
            break;
        }
        struct stat opened {
        }, named{};
        // The open file's inode and device must equal those of the file now at the path; otherwise
        // the loop reopens and tries again.
        if (::fstat(lock.get(), &opened) == 0 && ::stat(lock_path.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
            held = true;
            break;
        }
    }
    if (!held) {
        // Any flock error other than busy is reported as a failure.
        if (lock_error != EWOULDBLOCK)
            return util::Error{"couldn't lock " + lock_path.string() + ": " + util::system_error(lock_error).text};
        // Another instance runs: hand over, retrying while it is still making its socket.
        const auto deadline = std::chrono::steady_clock::now() + hand_over_limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Each try gets the time still left as its socket timeout, at least 1 ms, so a stalled
            // instance can't hold the launch much past the deadline.
            auto sent = try_send(folder / "instance.sock", message, std::max(left, std::chrono::milliseconds(1)));
            if (sent) return Outcome{Role::Second, nullptr, std::nullopt};
            // Still making its socket, or busy: try again until the time is up. A second launch
            // is never a failure, so what went wrong is only reported.
            if (std::chrono::steady_clock::now() >= deadline) return Outcome{Role::Second, nullptr, sent.error().text};
            // With 50 ms between tries, the 10 s allow about 200 of them.
            std::this_thread::sleep_for(50ms);
        }
    }

    auto impl = std::make_unique<Impl>();
    impl->socket_path = folder / "instance.sock";
    impl->lock_path = lock_path;
    impl->lock = std::move(lock);
    impl->on_message = std::move(on_message);
    // The path length is checked before any old socket file is removed.
    if (auto address = socket_address(impl->socket_path); !address) return address.error();
    ::unlink(impl->socket_path.c_str());
    // Made owner-only from the start: no moment in which another user could connect.
    const mode_t mask = ::umask(077);
    boost::system::error_code ec;
    const local::endpoint endpoint(impl->socket_path.string());
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    ::umask(mask);
    // The old umask was restored before this check, so it is back in place even when bind failed.
    if (ec) return util::Error{"couldn't bind " + impl->socket_path.string() + ": " + ec.message()};
    impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return util::Error{"couldn't listen on " + impl->socket_path.string() + ": " + ec.message()};
    // The accept is armed before the thread starts, so io.run has work and doesn't return at once.
    impl->accept();
    // The thread gets a raw pointer; the guard owns Impl, and release joins the thread before Impl
    // can go.
    Impl* self = impl.get();
    auto thread = util::spawn("instance",
                              [self] { util::guarded_call("The single-instance guard", [self] { self->io.run(); }); });
    if (!thread) return util::Error{"the single-instance thread couldn't be started: " + thread.error().text};
    impl->thread = std::move(*thread);
    return Outcome{Role::First, std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(impl))), std::nullopt};
}

util::Result<void> InstanceGuard::send(const std::filesystem::path& folder, const util::json::Value& message) {
    // A single attempt with the whole hand-over time and no retry.
    return try_send(folder / "instance.sock", message, hand_over_limit);
}

void InstanceGuard::release() {
    if (!impl_ || impl_->released) return;
    impl_->released = true;
    // Peers still talking are cut off: letting go never waits for them.
    Impl* self = impl_.get();
    // The shutdown runs on the I/O thread, which alone touches peers and the acceptor. The peers
    // are copied first because end erases from the set.
    asio::post(impl_->io, [self] {
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
        for (const auto& peer : std::vector(self->peers.begin(), self->peers.end())) peer->end();
        self->io.stop();
    });
    // The join returns once the posted shutdown has run and io.stop has ended io.run.
    if (impl_->thread.joinable()) impl_->thread.join();
    ::unlink(impl_->socket_path.c_str());
    // Removed while still held, so nothing of ours stays behind in the runtime folder.
    ::unlink(impl_->lock_path.c_str());
    // Closing the descriptor drops the flock last, after both files are gone.
    impl_->lock.reset();
}

}  // namespace shell::loopback
