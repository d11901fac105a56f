#pragma once

#include <string_view>

#include "shell/pages.hpp"
#include "util/result.hpp"

namespace shell::loopback {

// A window's initialisation script is a file of our origin, so the policy lets it run.
inline constexpr std::string_view init_script_path = "/__init.js";

// Whether an Accept-Encoding value lets the answer be Brotli.
bool accepts_brotli(std::string_view accept_encoding);

// The page file a request path names (compressed when `brotli` allows). A page of a window
// that has an initialisation script loads it before every script of its own.
util::Result<PageAnswer> window_page(const Pages& pages, std::string_view path, bool brotli, std::string_view window,
                                     bool init_script);

}  // namespace shell::loopback
