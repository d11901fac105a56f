#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/result.hpp"

namespace platform {

// A TCP stream socket on the loopback interface. Owns its descriptor; copies are deleted.
class Socket {
public:
    // The native handle: a file descriptor here, a SOCKET under Winsock.
    using Handle = std::intptr_t;
    static constexpr Handle invalid = -1;

    Socket() = default;
    explicit Socket(Handle handle) : handle_(handle) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }
    Socket& operator=(Socket&& other) noexcept;
    ~Socket() { close(); }

    bool is_open() const { return handle_ != invalid; }
    Handle handle() const { return handle_; }
    void close();

    // The port the socket is bound to.
    util::Result<std::uint16_t> local_port() const;

    // Waits for the next connection of a listening socket. An interrupted wait is retried.
    util::Result<Socket> accept() const;
    // The same, waiting at most `timeout`: none by then is an error for which is_timed_out() holds.
    util::Result<Socket> accept(std::chrono::milliseconds timeout) const;

    // Bounds every later receive or send; zero means no bound.
    util::Result<void> set_receive_timeout(std::chrono::milliseconds timeout) const;
    util::Result<void> set_send_timeout(std::chrono::milliseconds timeout) const;

    // Reads what is there, at most `buffer.size()` bytes; 0 means the peer shut its sending side.
    // An interrupted read is retried; a time-out is an error for which is_timed_out() holds.
    util::Result<std::size_t> receive(std::span<char> buffer) const;

    // Writes all of `bytes`; a peer that went away is an error, never a signal.
    util::Result<void> send_all(std::string_view bytes) const;

    // Shuts both directions down; failures are of no interest to any caller.
    void shutdown_both() const;

private:
    Handle handle_ = invalid;
};

// A listener on 127.0.0.1 at `port` (0 picks a free one), with address reuse on.
util::Result<Socket> listen_loopback(std::uint16_t port, int backlog);

// A connection to 127.0.0.1 at `port`, given up after `timeout`.
util::Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

// What kind of failure an error from the calls above is.
bool is_address_in_use(const util::Error& error);
bool is_timed_out(const util::Error& error);

}  // namespace platform
