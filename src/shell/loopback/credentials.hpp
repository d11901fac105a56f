#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/loopback/windows.hpp"

namespace shell::loopback {

// `bytes` bytes of the system's random source as lower-case hexadecimal.
std::string random_hex(std::size_t bytes);

// Compares two secrets in a time that doesn't depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// The label of a window whose secret one of the Cookie headers carries, if any (only `wanted`
// when given).
std::optional<std::string> window_with_cookie(std::span<const std::string_view> cookie_headers, const Windows& windows,
                                              std::optional<std::string_view> wanted);

// The label of the window whose one-time launch token this is; the token is used up.
std::optional<std::string> use_launch_token(Windows& windows, std::string_view token);

// The Set-Cookie value that hands a window its secret.
std::string window_cookie(std::string_view label, std::string_view secret);

}  // namespace shell::loopback
