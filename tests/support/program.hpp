#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_client.hpp"
#include "util/json.hpp"

namespace testing_support {

using namespace std::chrono_literals;

// Polls `ready` until it holds or `limit` passes; answers its last value.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s);

// The real executable in a home of its own: XDG folders, Claude Code's folder and the runtime
// folder under `home`, standard error in a file. It dies with the test process, so a failed
// test never leaves it running.
class Program {
public:
    struct Options {
        std::vector<std::string> args;
        std::vector<std::string> env;  // "NAME=value", added to the home's own
    };

    explicit Program(std::filesystem::path home, Options options = {});
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program();

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    std::filesystem::path runtime_folder() const { return home_ / "run" / "com.mirevane.app"; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path config_folder() const { return home_ / "config" / "com.mirevane.app"; }
    std::filesystem::path data_folder() const { return home_ / "data" / "com.mirevane.app"; }
    std::filesystem::path claude_folder() const { return home_ / "claude"; }
    std::filesystem::path stderr_path() const { return home_ / "stderr.txt"; }
    std::string stderr_text() const;

    // The one-time launch address of the window `label`, once the program has listed it.
    std::optional<std::string> launch_address(const std::string& label, std::chrono::milliseconds limit = 20s) const;

    // Quits as the tray would (SIGTERM means Quit); answers the exit code, or -1 when it
    // doesn't end within `limit` (it is then killed).
    int quit(std::chrono::milliseconds limit = 20s);
    // Waits for the program to end by itself; answers the exit code, or -1 when it doesn't end
    // within `limit` (it is then killed).
    int quit_by_itself(std::chrono::milliseconds limit);

private:
    std::filesystem::path home_;
    int pid_ = -1;
};

// One page as the program's own window would be: its cookie and its ordered stream of
// answers and events, played over the loopback bridge.
class Page {
public:
    using Json = util::json::Value;

    explicit Page(const std::string& launch_address);
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page();

    bool ready() const { return !stream_.empty(); }
    // The window's cookie as a Cookie header value, and the page's origin.
    const std::string& cookie() const { return cookie_; }
    const std::string& origin() const { return pages_origin_; }
    int port() const { return port_; }

    // Posts a call; its answer arrives on the stream. False when the post was refused.
    bool invoke(int id, const std::string& command, Json args = Json::object());
    // Takes the first message that matches, waiting at most `limit`; the others stay queued.
    // `position` tells its place in the order of arrival.
    std::optional<Json> next(const std::function<bool(const Json&)>& match, std::size_t* position = nullptr,
                             std::chrono::milliseconds limit = 20s);
    // The answer to call `id`.
    std::optional<Json> answer(int id);
    // Invokes and waits for the answer, with a fresh id.
    std::optional<Json> call(const std::string& command, Json args = Json::object());

private:
    struct Message {
        std::size_t position;
        Json body;
    };
    void read_stream(const std::string& window);

    int port_ = 0;
    std::string pages_origin_;
    std::string ipc_host_;
    std::string cookie_;
    std::string stream_;
    int next_id_ = 1000;
    http::Stream stream_client_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::deque<Message> messages_;
    std::size_t arrived_ = 0;
    bool ended_ = false;
    bool stopping_ = false;
};

}  // namespace testing_support
