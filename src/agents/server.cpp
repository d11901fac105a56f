#include "agents.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

#include "agents/quiet_release.hpp"
#include "agents/request.hpp"
#include "platform/memory.hpp"
#include "platform/socket.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"

namespace agents {
namespace {

constexpr int listen_backlog = 128;
constexpr int listen_attempts = 5;
constexpr std::chrono::milliseconds listen_retry_wait{50};
// The self-connection that wakes the accept; loopback answers at once unless something is wrong.
constexpr std::chrono::milliseconds wake_timeout{500};
// After a failed accept (out of descriptors, say) the next one would fail the same way at once.
constexpr std::chrono::milliseconds accept_failure_pause{50};

// A connection whose reads share one deadline on the monotonic clock.
class SocketConn final : public Conn {
public:
    SocketConn(const platform::Socket& socket, std::chrono::milliseconds deadline) : socket_(socket) {
        (void)socket_.set_send_timeout(deadline);
        set_deadline_in(deadline);
    }

    util::Result<std::size_t> read(std::span<char> buffer) override {
        const auto left = deadline_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return util::system_error(std::make_error_code(std::errc::timed_out));
        const auto ms = std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(),
                                               std::numeric_limits<std::uint32_t>::max());
        if (auto r = socket_.set_receive_timeout(std::chrono::milliseconds(ms)); !r) return r.error();
        auto count = socket_.receive(buffer);
        if (count) received_ += *count;
        return count;
    }

    void write(std::string_view bytes) override { (void)socket_.send_all(bytes); }

    void set_deadline_in(std::chrono::milliseconds time) override {
        deadline_ = std::chrono::steady_clock::now() + time;
    }

    void shutdown() override { socket_.shutdown_both(); }

    std::size_t received() const { return received_; }

private:
    const platform::Socket& socket_;
    std::chrono::steady_clock::time_point deadline_;
    std::size_t received_ = 0;
};

// After the answer is out: the Hub's lock is taken only for the action itself.
void act(shell::App& app, Accepted& request) {
    const auto hub = app.try_state<Hub>();
    if (!hub) return;
    auto locked = hub->lock();
    if (request.endpoint == Endpoint::Hook) {
        if (locked->enabled) sessions::apply_hook(locked->sessions, request.body, now_ms(locked.clock()));
        emit(locked);
    } else if (locked->statusLine && locked->report_status_line) {
        locked->report_status_line(app, request.rate_limits);
    }
}

struct ServeArgs {
    platform::Socket listener;
    std::shared_ptr<ServerControl> control;
    std::uint16_t port = 0;
    std::string token;
    shell::App* app = nullptr;
    std::chrono::milliseconds deadline = request_deadline;
    std::chrono::milliseconds quiet = quiet_before_release;
    std::function<void()> release;
};

void serve(ServeArgs& args) {
    using Clock = std::chrono::steady_clock;
    QuietRelease release(args.quiet);
    for (;;) {
        if (release.take_due(Clock::now())) args.release();
        // While a release is pending, the wait for the next connection ends when it is due.
        const auto wait = release.wait(Clock::now());
        auto connection = wait ? args.listener.accept(*wait) : args.listener.accept();
        if (!connection) {
            if (args.control->stop) break;
            if (wait && platform::is_timed_out(connection.error())) continue;
            std::this_thread::sleep_for(accept_failure_pause);
            continue;
        }
        if (args.control->stop) break;
        util::guarded_call("Serving a hook request", [&] {
            SocketConn conn(*connection, args.deadline);
            if (auto accepted = exchange(conn, args.token, args.port)) act(*args.app, *accepted);
            // The body and its values are gone by now, answered or refused; their pages go back
            // once no more large bodies come to reuse them.
            release.served(conn.received(), Clock::now());
        });
    }
    // Nobody would give it back after the thread ends.
    if (release.pending()) args.release();
}

std::string listen_failure(std::uint16_t port, const util::Error& error) {
    return "Couldn't listen on 127.0.0.1:" + std::to_string(port) + " for Claude Code (" + error.text +
           "); sessions and the status line's usage won't show.";
}

}  // namespace

void ServerControl::mark_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ended_changed_.notify_all();
}

bool ServerControl::wait_ended(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait_for(lock, timeout, [&] { return ended_; });
}

Server::Server(std::shared_ptr<ServerControl> control, std::uint16_t port)
    : control_(std::move(control)), port_(port) {}

Server& Server::operator=(Server&& other) noexcept {
    if (this != &other) {
        if (control_) stop_server(*this);
        control_ = std::move(other.control_);
        port_ = other.port_;
    }
    return *this;
}

Server::~Server() {
    if (control_) stop_server(*this);
}

void stop_server(const Server& server) {
    server.control()->stop = true;
    // The accept the thread waits in returns with this connection; nobody waits for the thread.
    auto wake = platform::connect_loopback(server.port(), wake_timeout);
    (void)wake;
}

void start_server(Hub::Locked& hub) {
    if (hub->server) return;
    const std::string token = hook_token(hub);
    const std::uint16_t port = hub->port;

    util::Result<platform::Socket> listener = util::Error{"not tried"};
    for (int attempt = 1; attempt <= listen_attempts; ++attempt) {
        listener = platform::listen_loopback(port, listen_backlog);
        if (listener || !platform::is_address_in_use(listener.error()) || attempt == listen_attempts) break;
        // A server stopped just now lets go of the port once its thread takes the self-connection.
        std::this_thread::sleep_for(listen_retry_wait);
    }
    if (!listener) {
        util::diag(listen_failure(port, listener.error()));
        return;
    }
    const auto bound = listener->local_port();
    if (!bound) {
        util::diag(listen_failure(port, bound.error()));
        return;
    }

    auto control = std::make_shared<ServerControl>();
    auto args = std::make_shared<ServeArgs>(ServeArgs{
        std::move(*listener), control, *bound, token, &hub.app(), hub->request_deadline.value_or(request_deadline),
        hub->quiet_before_release.value_or(quiet_before_release),
        hub->release_memory ? hub->release_memory : std::function<void()>(platform::release_free_memory)});
    auto thread = util::spawn("hook server", [args] {
        util::guarded_call("The hook server", [&] { serve(*args); });
        args->listener.close();
        args->control->mark_ended();
    });
    if (!thread) {
        util::diag(listen_failure(port, thread.error()));
        return;
    }
    thread->detach();
    hub->server.emplace(std::move(control), *bound);
}

}  // namespace agents
