#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace util::url {
struct Url;
}

// Fetching from web services. Each call builds its own client, sends one GET and
// answers the body or a short error text the caller puts into its own log line.
// The texts never carry an address: a feed address may hold a secret.
namespace net {

inline constexpr std::chrono::seconds text_timeout{10};
inline constexpr std::uint64_t text_limit = 1048576;  // bytes

// How a request reaches its server. Product code always uses the default; tests
// trust their throw-away certificate authority through `ca_file` (added to nothing:
// it replaces the system's store for that call only).
struct Transport {
    std::string ca_file;
};

// Prepares the client library for every thread; later calls do nothing. Fetches call it too.
void init();

// GET `address`: the whole request (every hop, the body included) within `timeout`,
// at most `limit` body bytes, following up to `redirects` HTTPS-only redirects.
util::Result<std::string> get(std::chrono::milliseconds timeout, std::uint64_t limit, std::uint8_t redirects,
                              std::string_view address, const Transport& transport = {});

// A GET with headers of its own ("Name: value" lines), following a redirect only when
// `follow` allows the next address (given those visited so far, the requested one first).
struct Request {
    std::vector<std::string> headers;
    std::function<bool(const std::vector<util::url::Url>& visited, const util::url::Url& next)> follow;
};

// What a request came to: the final status, and the body when that is 200. A redirect
// that isn't followed is the answer.
struct Answer {
    long status = 0;
    std::string body;
};

// Like get(), with the request's headers and redirect rule, answering any status.
util::Result<Answer> fetch(std::chrono::milliseconds timeout, std::uint64_t limit, const Request& request,
                           std::string_view address, const Transport& transport = {});

// get() with 10 s, 1 MiB and no redirects; the body must be UTF-8 in full.
util::Result<std::string> text(std::string_view address, const Transport& transport = {});

// What the text services are fetched with; tests hand in their own.
using TextFetch = std::function<util::Result<std::string>(const std::string& address)>;

// Whether to follow a redirect to `next`, given the addresses visited so far (the
// requested one first): within the allowance, and every hop HTTPS.
bool https_redirects(std::uint8_t allowance, const std::vector<util::url::Url>& visited, const util::url::Url& next);

// The error text for a failure of the transfer library (its result code).
std::string describe_error(int code);

// The same for a failure while the reply's body was read: time-outs and connection
// failures as anywhere, anything else marked as the body's.
std::string describe_body_error(int code);

// "it answered 404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_text(long status);

// "the reply is over 10 MB" or "the reply is over 1000 bytes".
std::string over_limit_text(std::uint64_t limit);

// A service address from our own environment variable, for tests of the real program:
// accepted only for https, or plain http to the loopback host. Answers the address
// without a trailing "/", or none when refused.
std::optional<std::string> service_override(std::string_view text);

// The service address that the variable `name` (its value, when set) puts in place of
// the real one: none when unset or empty; the line to write when refused, after which the
// service must not be called at all (refused_fetch), never the real one instead.
util::Result<std::optional<std::string>> service_from_environment(const std::optional<std::string>& value,
                                                                  std::string_view name);
// A fetch that fails every time, naming the refused variable: the feed stays in its
// failure state.
TextFetch refused_fetch(std::string_view name);

}  // namespace net
