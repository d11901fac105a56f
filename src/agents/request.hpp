#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.hpp"
#include "util/result.hpp"

// The hook server's side of one HTTP/1.1 exchange, apart from the socket, so the
// reader can be driven by tests and a fuzzer with bytes of their own.
namespace agents {

// Bodies over these sizes are refused before any body byte is read.
inline constexpr std::uint64_t status_body_limit = 1'048'576;
inline constexpr std::uint64_t hook_body_limit = 33'554'432;
// Request line, header lines and the empty line together.
inline constexpr std::size_t header_budget = 65'536;
// What is read and thrown away after an error answer.
inline constexpr std::size_t drain_limit = 65'536;
inline constexpr std::chrono::milliseconds request_deadline{2000};
inline constexpr std::chrono::milliseconds drain_deadline{200};

// One connection's byte stream.
class Conn {
public:
    virtual ~Conn() = default;
    // At most buffer.size() bytes; 0 is the end of the stream; a time-out or failure is an error.
    virtual util::Result<std::size_t> read(std::span<char> buffer) = 0;
    // Failures are ignored: the peer learns nothing more either way.
    virtual void write(std::string_view bytes) = 0;
    // Every later read must finish within `time` from now.
    virtual void set_deadline_in(std::chrono::milliseconds time) = 0;
    virtual void shutdown() = 0;
};

// The 8192-byte read buffer in front of a connection.
class Buffered {
public:
    explicit Buffered(Conn& conn) : conn_(conn) {}
    Conn& conn() { return conn_; }
    // Fills the buffer when it is empty; answers what it holds (empty at the end of the stream).
    util::Result<std::span<const char>> peek();
    void consume(std::size_t count) { start_ += count; }

private:
    Conn& conn_;
    std::array<char, 8192> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// An HTTP status code that ends the exchange.
struct Refusal {
    int code = 400;
};

// One line without its line break, or the code to answer (400 or 431). The line and its
// break are taken from `budget`.
std::variant<std::string, Refusal> read_line(Buffered& in, std::size_t& budget);

struct Request {
    std::string method;
    std::string path;
    std::optional<std::string> host;
    bool expect_continue = false;
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> content_length;
    bool length_seen = false;
    bool transfer_encoding = false;
    std::optional<std::string> token;  // never logged
};

// The request line and headers, or the code to answer.
std::variant<Request, Refusal> read_head(Buffered& in);

// The first failed check's code, or none when the request may go on.
std::optional<int> check(const Request& request, std::string_view token, std::uint16_t port);

// The bytes of one answer.
std::string answer_text(int code);
void respond(Conn& conn, int code);

// An unsigned decimal with an optional leading "+"; none for anything else or an overflow.
std::optional<std::uint64_t> parse_length(std::string_view text);

enum class Endpoint { Hook, Status };

// A request that was answered 204: what to act on.
struct Accepted {
    Endpoint endpoint = Endpoint::Hook;
    util::json::Value body;                        // "/hook": the whole value
    std::optional<util::json::Value> rate_limits;  // "/status": the kept member
};

// Reads, checks and answers one request. Every answer is written and the connection shut
// down before this returns; only a request answered 204 is handed back.
std::optional<Accepted> exchange(Conn& conn, std::string_view token, std::uint16_t port);

}  // namespace agents
