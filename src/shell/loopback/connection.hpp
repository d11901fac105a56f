#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/loopback/server_state.hpp"
#include "shell/loopback/streams.hpp"

namespace shell::loopback {

using Request = boost::beast::http::request<boost::beast::http::empty_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
using CallRequest = boost::beast::http::request<boost::beast::http::string_body>;

// One connection: HTTP requests one after another, until it turns into a page's stream.
// Reading within the limits and answering are in connection.cpp, what each path does in
// routes.cpp, posted calls in calls.cpp, the page's stream in streams.cpp. The I/O thread only.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server::Impl& server, boost::asio::ip::tcp::socket socket);

    void start();
    bool credentialed() const { return credentialed_; }
    void close();

    // Writes what the page's stream has queued.
    void pump();

private:
    // Reading, within the limits.
    void read_header(std::chrono::milliseconds limit);
    void wait_for_next();
    void on_header(boost::beast::error_code ec);
    void read_call_body();

    // Routing, behind the host, the origin and the window's credential.
    // The label whose cookie the request carries, if any (only `wanted` when given).
    std::optional<std::string> authorised_window(const boost::beast::http::request_header<>& request,
                                                 std::optional<std::string_view> wanted) const;
    void serve_pages();
    void launch();
    void serve_wallpaper();

    // A posted command, answered on its page's stream.
    void call(const CallRequest& request);

    // The page's stream.
    void open_stream(const std::string& label);
    void write_stream(const std::shared_ptr<std::string>& out);

    // Answering.
    std::shared_ptr<Response> make_response(boost::beast::http::status status, std::string body, std::string_view type);
    void answer(boost::beast::http::status status, std::string body, std::string_view type);
    void refuse(boost::beast::http::status status);
    void send(const std::shared_ptr<Response>& response);
    void finish();
    void drain();

    Server::Impl& server_;
    boost::beast::tcp_stream stream_;
    boost::asio::steady_timer timer_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> header_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> body_;
    std::string path_;
    std::string query_;
    std::shared_ptr<Stream> events_;
    std::size_t drained_ = 0;
    bool credentialed_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

}  // namespace shell::loopback
