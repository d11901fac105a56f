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

// get() with 10 s, 1 MiB and no redirects; the body must be UTF-8 in full.
util::Result<std::string> text(std::string_view address, const Transport& transport = {});

// What the text services are fetched with; tests hand in their own.
using TextFetch = std::function<util::Result<std::string>(const std::string& address)>;

// Whether to follow a redirect to `next`, given the addresses visited so far (the
// requested one first): within the allowance, and every hop HTTPS.
bool https_redirects(std::uint8_t allowance, const std::vector<util::url::Url>& visited, const util::url::Url& next);

// The error text for a failure of the transfer library (its result code).
std::string describe_error(int code);

// "it answered 404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_text(long status);

// "the reply is over 10 MB" or "the reply is over 1000 bytes".
std::string over_limit_text(std::uint64_t limit);

// A service address from our own environment variable, for tests of the real program:
// accepted only for https, or plain http to the loopback host. Answers the address
// without a trailing "/", or none when refused.
std::optional<std::string> service_override(std::string_view text);

}  // namespace net
