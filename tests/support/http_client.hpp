#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support::http {

// Header names compare without regard to case, as HTTP has them.
struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, NoCase>;

struct Response {
    int status = 0;
    Headers headers;
    std::string body;

    std::string get_header_value(const std::string& name) const;
    std::size_t get_header_value_count(const std::string& name) const { return headers.count(name); }
    bool has_header(const std::string& name) const { return headers.count(name) != 0; }
};

// No value when the connection or the exchange failed. A `Host` among the headers replaces
// the default "127.0.0.1:<port>".
using Result = std::optional<Response>;
Result get(int port, const std::string& target, const Headers& headers = {},
           std::chrono::milliseconds limit = std::chrono::seconds(30));
Result post(int port, const std::string& target, const Headers& headers, const std::string& body,
            const std::string& content_type, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A GET whose body is handed over piece by piece as it arrives, for event streams.
class Stream {
public:
    // `on_head` gets the status once the head arrives; `on_data` each piece of the body until
    // it answers false, the connection ends or `stop` is called. Answers the status and headers
    // (the body stays empty), or no value when nothing was answered.
    Result get(int port, const std::string& target, const Headers& headers,
               const std::function<void(const Response&)>& on_head,
               const std::function<bool(std::string_view)>& on_data);
    // Ends a running `get` from another thread.
    void stop();

private:
    void set_socket(int fd);

    std::mutex mutex_;
    int socket_ = -1;  // while `get` holds it open
    std::atomic<bool> stopped_{false};
};

}  // namespace testing_support::http
