#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell::loopback {

struct WindowEntry {
    std::string page;
    std::string secret;                // the cookie's value for this window
    std::optional<std::string> token;  // the one-time launch token, until used
    std::string launch;                // the launch address last handed out
    std::string init_script;           // runs before the page's own scripts
    NativeHandle handle = 0;
    WindowSpec spec;             // every option it was built with, listed in windows.json
    bool ignore_cursor = false;  // click-through, as the last request set it
    // Moves on with each page that goes, each stream that opens and each launch address handed
    // out: a grace ends the window only while it is still the latest of these.
    std::uint64_t grace = 0;
    // When a page of the window was last served, until its stream opens.
    std::optional<std::chrono::steady_clock::time_point> loading;
};

using Windows = std::map<std::string, WindowEntry, std::less<>>;

// A label names a cookie and a launch file, so it keeps to letters, digits, '-' and '_'.
bool valid_label(std::string_view label);

// The HTML that a launch answers with: the page is opened by a navigation of our own origin,
// so the browser sends the new SameSite=Strict cookie with it.
std::string forward_page(std::string_view address);

}  // namespace shell::loopback
