/*
 * Implements the blocking test HTTP client over Boost.Beast, always connecting to 127.0.0.1. get
 * and post make one HTTP/1.1 request and read the whole response within a single time limit,
 * turning any failure into an empty Result. Stream::get instead passes the head and then body
 * pieces to callbacks as they arrive, with no time limit. Another thread can end it with stop(),
 * coordinated through the shared socket_ descriptor and mutex_.
 */
#include "support/http_client.hpp"

#include <strings.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace testing_support::http {
namespace {

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

beast::http::request<beast::http::string_body> make_request(beast::http::verb verb, int port, const std::string& target,
                                                            const Headers& headers) {
    // Version 11 means HTTP/1.1. Host names the loopback address and port, and set replaces any
    // earlier field with the same name, so a caller's Host overrides this one.
    beast::http::request<beast::http::string_body> request{verb, target, 11};
    request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) request.set(name, value);
    return request;
}

template <class Fields>
void copy_head(const Fields& from, Response& to, int status) {
    to.status = status;
    for (const auto& field : from) to.headers.emplace(std::string(field.name_string()), std::string(field.value()));
}

Result exchange(int port, beast::http::request<beast::http::string_body> request, std::chrono::milliseconds limit) {
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        // One deadline covers connect, write and read together; reaching it throws, which ends as
        // nullopt.
        stream.expires_after(limit);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        request.prepare_payload();
        beast::http::write(stream, request);
        beast::flat_buffer buffer;
        beast::http::response_parser<beast::http::string_body> parser;
        // Lifts Beast's default body size limit so that large test bodies can be read whole.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        beast::http::read(stream, buffer, parser);
        Response response;
        copy_head(parser.get(), response, parser.get().result_int());
        response.body = std::move(parser.get().body());
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return response;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Orders names ignoring case, so header lookups match any spelling of a name.
bool NoCase::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Returns an empty string when the header is absent; with repeated fields, returns one of them.
std::string Response::get_header_value(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

Result get(int port, const std::string& target, const Headers& headers, std::chrono::milliseconds limit) {
    return exchange(port, make_request(beast::http::verb::get, port, target, headers), limit);
}

Result post(int port, const std::string& target, const Headers& headers, const std::string& body,
            const std::string& content_type, std::chrono::milliseconds limit) {
    auto request = make_request(beast::http::verb::post, port, target, headers);
    request.set(beast::http::field::content_type, content_type);
    request.body() = body;
    return exchange(port, std::move(request), limit);
}

Result Stream::get(int port, const std::string& target, const Headers& headers,
                   const std::function<void(const Response&)>& on_head,
                   const std::function<bool(std::string_view)>& on_data) {
    // Outside the try, so the descriptor is cleared before the socket closes on every path.
    asio::io_context io;
    tcp::socket socket(io);
    try {
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        // The descriptor is published only after connect, so stop() can shut it down from another
        // thread.
        set_socket(socket.native_handle());
        // Checked after publishing, so a stop that came before set_socket still ends the request.
        if (stopped_) return std::nullopt;
        auto request = make_request(beast::http::verb::get, port, target, headers);
        request.prepare_payload();
        beast::http::write(socket, request);

        beast::flat_buffer buffer;
        beast::http::response_parser<beast::http::buffer_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        beast::http::read_header(socket, buffer, parser);
        Response head;
        copy_head(parser.get(), head, parser.get().result_int());
        if (on_head) on_head(head);
        char piece[4096];
        // Each read_some fills `piece` through the buffer_body's data and size, and need_buffer
        // only means the piece is full. For example, if size drops from 4096 to 1000, then 3096
        // bytes arrived. A false from on_data, a read error or stop() ends the loop, and the head
        // is still returned.
        while (!parser.is_done() && !stopped_) {
            parser.get().body().data = piece;
            parser.get().body().size = sizeof piece;
            beast::error_code error;
            beast::http::read_some(socket, buffer, parser, error);
            if (error == beast::http::error::need_buffer) error = {};
            const std::size_t got = sizeof piece - parser.get().body().size;
            if (got > 0 && !on_data(std::string_view(piece, got))) break;
            if (error) break;
        }
        set_socket(-1);
        return head;
    } catch (const std::exception&) {
        set_socket(-1);
        return std::nullopt;
    }
}

void Stream::set_socket(int fd) {
    std::lock_guard lock(mutex_);
    socket_ = fd;
}

void Stream::stop() {
    stopped_ = true;
    // Shutting the socket down wakes the blocked read; `get` still owns the descriptor and
    // closes it only after clearing it here, under the same lock.
    std::lock_guard lock(mutex_);
    // A value of -1 means no request is connected, so there is nothing to wake.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

}  // namespace testing_support::http
