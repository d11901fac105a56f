/*
 * Reads HTTP/1.1 requests on one socket one after another, each phase under its own deadline:
 * header, optional call body, write, then an idle wait before the next header. Each header is
 * checked for size, for exactly one Host, for an absolute target that names that host, and for an
 * Origin equal to the pages origin. It is then routed by Host to the pages or the wallpaper
 * routes. Every answer goes through send, which settles keep-alive, and a refusal ends in finish,
 * which half-closes and drains. Each async handler holds shared_from_this, so the object lives
 * while any operation is pending.
 */
#include "shell/loopback/connection.hpp"

#include <array>
#include <cstdint>
#include <iterator>

#include "util/ascii.hpp"

namespace shell::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Connection::Connection(Server::Impl& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)), timer_(server.io) {}

void Connection::start() { read_header(server_.options.limits.header_time); }

void Connection::close() {
    // Several handlers can end in close; the flag makes the teardown run only once.
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    timer_.cancel();
    // When this connection has become a page's stream, that stream is marked closed and its queue
    // emptied under its lock, so later pushes stop piling up. Then it is dropped from the stream
    // table and the server is told the page is gone.
    if (events_) {
        {
            std::lock_guard lock(events_->mutex);
            events_->closed = true;
            events_->queue.clear();
        }
        server_.streams->forget(events_->id);
        server_.page_gone(events_->window);
    }
    // The list holds weak pointers; only this connection's entry is erased.
    for (auto it = server_.connections.begin(); it != server_.connections.end(); ++it) {
        if (it->lock().get() == this) {
            server_.connections.erase(it);
            break;
        }
    }
}

void Connection::read_header(std::chrono::milliseconds limit) {
    const auto& limits = server_.options.limits;
    // Each request gets a fresh parser. The body limit is lifted because only the header is read
    // here, and read_call_body sets its own limit.
    header_.emplace();
    header_->header_limit(static_cast<std::uint32_t>(limits.header_block));
    header_->body_limit(boost::none);
    // The buffer may hold one full header plus one call body at once; anything larger fails the
    // read.
    buffer_.max_size(limits.header_block + limits.call_body);
    stream_.expires_after(limit);
    http::async_read_header(stream_, buffer_, *header_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
}

// Between requests: the connection may idle, then a new request's header has its own time.
void Connection::wait_for_next() {
    // Bytes already buffered begin a pipelined request, so its header deadline starts now with no
    // idle wait.
    if (buffer_.size() > 0) return read_header(server_.options.limits.header_time);
    stream_.expires_after(server_.options.limits.idle_time);
    // The idle deadline covers waiting for the first byte; only when it arrives does the header
    // deadline begin.
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        if (ec) return self->close();
        self->buffer_.commit(n);
        self->read_header(self->server_.options.limits.header_time);
    });
}

void Connection::on_header(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(http::status::request_header_fields_too_large);
    // These errors mean the client left or a deadline passed, so no answer is written.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof)
        return close();
    if (ec) return refuse(http::status::bad_request);
    const auto& limits = server_.options.limits;
    const Request& request = header_->get();
    // The 10 covers two spaces and "HTTP/1.1": "GET /a HTTP/1.1" measures 3 + 2 + 10 = 15.
    if (request.method_string().size() + request.target().size() + 10 > limits.request_line ||
        static_cast<std::size_t>(std::distance(request.begin(), request.end())) > limits.header_fields)
        return refuse(http::status::request_header_fields_too_large);
    // A missing Host and a repeated Host are both refused.
    if (request.count(http::field::host) != 1) return refuse(http::status::bad_request);
    const std::string_view host = request[http::field::host];
    std::string_view target = request.target();
    // An absolute-form target must name the host the request is sent to.
    if (!target.starts_with("/")) {
        constexpr std::string_view scheme = "http://";
        if (!util::ascii::starts_with_ignoring_case(target, scheme)) return refuse(http::status::bad_request);
        target.remove_prefix(scheme.size());
        const auto path_at = target.find('/');
        const std::string_view authority = target.substr(0, path_at);
        if (!util::ascii::equals_ignoring_case(authority, host)) return refuse(http::status::bad_request);
        target = path_at == std::string_view::npos ? std::string_view("/") : target.substr(path_at);
    }
    // The path keeps no query and the query keeps no '?'; neither is percent-decoded.
    const auto q = target.find('?');
    path_ = std::string(target.substr(0, q));
    query_ = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));

    const bool pages = util::ascii::equals_ignoring_case(host, server_.host_header(pages_host));
    const bool wallpaper = util::ascii::equals_ignoring_case(host, server_.host_header(wallpaper_host));
    if (!pages && !wallpaper) return refuse(http::status::forbidden);
    // An Origin, when present, must equal the pages origin exactly, even on a wallpaper request.
    if (request.count(http::field::origin) > 0 && request[http::field::origin] != server_.origin(pages_host))
        return refuse(http::status::forbidden);
    if (wallpaper) return serve_wallpaper();
    return serve_pages();
}

void Connection::read_call_body() {
    const auto& limits = server_.options.limits;
    // A length past the limit is refused before any of the body is read.
    if (const auto length = header_->content_length(); length && *length > limits.call_body)
        return refuse(http::status::payload_too_large);
    // The parsed header carries over into a body parser and header_ is emptied; send relies on
    // this to tell a call from a plain request.
    body_.emplace(std::move(*header_));
    header_.reset();
    body_->body_limit(limits.call_body);
    stream_.expires_after(limits.body_time);
    http::async_read(stream_, buffer_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        // This catches a body that grows past the limit without a declared length.
        if (ec == http::error::body_limit) return self->refuse(http::status::payload_too_large);
        if (ec) return self->close();
        self->call(self->body_->get());
    });
}

std::shared_ptr<Response> Connection::make_response(http::status status, std::string body, std::string_view type) {
    // 11 means HTTP/1.1.
    auto response = std::make_shared<Response>(status, 11);
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->body() = std::move(body);
    response->prepare_payload();
    return response;
}

void Connection::answer(http::status status, std::string body, std::string_view type) {
    send(make_response(status, std::move(body), type));
}

// An answer after which the connection ends: nothing more of this request is read.
void Connection::refuse(http::status status) {
    // The body of a refusal is just the status's reason phrase.
    auto response = make_response(status, std::string(http::obsolete_reason(status)), "text/plain");
    response->keep_alive(false);
    send(response);
}

void Connection::send(const std::shared_ptr<Response>& response) {
    // header_ is empty once a call's body parser has taken it over, so only requests still in
    // their header parser are checked for HEAD.
    const bool head = header_ && header_->get().method() == http::verb::head;
    if (head) response->body().clear();  // the length stays that of the body a GET would get
    // A connection is kept only when both the answer and the request allow it; refuse has already
    // switched it off.
    const bool keep = response->keep_alive() && (header_ ? header_->get().keep_alive() : body_->get().keep_alive());
    response->keep_alive(keep);
    stream_.expires_after(server_.options.limits.write_time);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, keep](beast::error_code ec, std::size_t) {
                          // Both parsers are dropped after every answer, so the next request
                          // starts with fresh ones.
                          self->header_.reset();
                          self->body_.reset();
                          if (ec) return self->close();
                          if (!keep) return self->finish();
                          self->wait_for_next();
                      });
}

// Ends a connection after its last answer. Closing with the client's bytes still unread would
// reset the connection and could take the answer with it, so what is still coming is read
// and dropped for a moment first, within a small budget.
void Connection::finish() {
    beast::error_code ignored;
    // Half-closing lets the client see the end of the answer while its remaining bytes can still
    // be read.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_ = beast::flat_buffer();
    drained_ = 0;
    // Draining stops after one second through this deadline, or after 4 MiB in drain, whichever
    // comes first, and then the connection closes.
    stream_.expires_after(std::chrono::seconds(1));
    drain();
}

void Connection::drain() {
    constexpr std::size_t budget = 4 * 1024 * 1024;
    // The scratch buffer is shared with the handler so it outlives the pending read.
    auto scratch = std::make_shared<std::array<char, 16384>>();
    stream_.async_read_some(asio::buffer(*scratch),
                            [self = shared_from_this(), scratch](beast::error_code ec, std::size_t n) {
                                self->drained_ += n;
                                if (ec || self->drained_ > budget) return self->close();
                                self->drain();
                            });
}

}  // namespace shell::loopback
