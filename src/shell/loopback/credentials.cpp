/*
 * Gives each window a random secret carried in a cookie, plus a one-time launch token. random_hex
 * makes these values and window_cookie builds the Set-Cookie text that hands a secret over.
 * window_with_cookie finds the window whose label and secret a request's Cookie headers carry, and
 * use_launch_token spends a token once. Every comparison of secrets goes through same_secret.
 */
#include "shell/loopback/credentials.hpp"

#include <sodium.h>

#include <utility>
#include <vector>

#include "util/ascii.hpp"

namespace shell::loopback {
namespace {

constexpr std::string_view cookie_prefix = "mirevane-";

// name=value pairs of a Cookie header.
std::vector<std::pair<std::string_view, std::string_view>> parse_cookies(std::string_view header) {
    // Parts without '=' are skipped and values are kept as they are, with no unquoting: "a=1; b"
    // gives only a.
    std::vector<std::pair<std::string_view, std::string_view>> out;
    while (!header.empty()) {
        const auto end = header.find(';');
        const std::string_view part = util::ascii::trim_blanks(header.substr(0, end));
        const auto eq = part.find('=');
        if (eq != std::string_view::npos) out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex writes a closing zero, so one extra byte is made and then popped: 16 bytes
    // give 32 characters.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

bool same_secret(std::string_view a, std::string_view b) {
    // Only the contents are compared in constant time; a length mismatch returns at once.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> window_with_cookie(std::span<const std::string_view> cookie_headers, const Windows& windows,
                                              std::optional<std::string_view> wanted) {
    for (const std::string_view header : cookie_headers) {
        for (const auto& [name, value] : parse_cookies(header)) {
            if (!name.starts_with(cookie_prefix)) continue;
            const std::string_view label = name.substr(cookie_prefix.size());
            // Cookies without the prefix are ignored, and when wanted is given only that label is
            // tried. The first match across all headers wins.
            if (wanted && label != *wanted) continue;
            const auto it = windows.find(label);
            if (it != windows.end() && same_secret(it->second.secret, value)) return std::string(label);
        }
    }
    return std::nullopt;
}

std::optional<std::string> use_launch_token(Windows& windows, std::string_view token) {
    for (auto& [name, entry] : windows) {
        // An empty token never matches, and neither does a window whose token has already been
        // spent.
        if (entry.token && !token.empty() && same_secret(*entry.token, token)) {
            entry.token.reset();  // one time only
            return name;
        }
    }
    return std::nullopt;
}

std::string window_cookie(std::string_view label, std::string_view secret) {
    // Host-only: no other host, nor any other server on this machine's names, ever receives it.
    return std::string(cookie_prefix) + std::string(label) + "=" + std::string(secret) +
           "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace shell::loopback
