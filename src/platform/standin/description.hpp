#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/standin/reread.hpp"
#include "platform/window_stack.hpp"
#include "util/result.hpp"

namespace platform::standin {

// The simulated desktop as "desktop.json" describes it.
struct Described {
    struct Window {
        WindowHandle id = no_window;
        WindowFacts facts;
        std::optional<Rect> rect;  // none: it can't be read
        bool maximised = false;
    };
    std::vector<Window> windows;  // top first
    WindowHandle shell = no_window;
    WindowHandle foreground = no_window;
    std::optional<int> notification;  // none: the query fails
    std::optional<Point> pointer;     // none: it can't be read
    bool pointer_down = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;  // modifiers, virtual key
    std::uint64_t presses = 0;                                   // presses of the shortcut so far
    std::string layout = "us";
};

// Reads a description; `own` is a handle the description may not use (the program's window).
util::Result<Described> read_description(std::string_view text, WindowHandle own);

// Watches one description file: reads it now and again whenever it changes, handing each
// description that parses to `changed` (outside any lock of its own). One that doesn't parse
// gives one line, when `report` is set, and the previous one stays.
class Watcher {
public:
    Watcher(std::filesystem::path path, WindowHandle own, bool report, std::function<void(Described)> changed);
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher();

private:
    void look();

    Reread file_;  // looked at by the constructor, then by the thread alone
    const WindowHandle own_;
    const bool report_;
    const std::function<void(Described)> changed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::jthread thread_;
};

}  // namespace platform::standin
