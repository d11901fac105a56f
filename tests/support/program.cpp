/*
 * Starts the real executable as a child process in a private home and drives it from tests.
 * Program forks and execs it with an environment that points every XDG folder under the home,
 * keeps standard error in a file, reads its window list, and ends it by signal or by waiting. Page
 * opens a window's one-time launch address over HTTP to get a cookie, then runs a reader thread
 * that splits the window's event stream into JSON messages queued under a mutex. next, answer and
 * call take from that queue, while invoke posts commands.
 */
#include "support/program.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "support/paths.hpp"
#include "util/files.hpp"

namespace testing_support {
namespace fs = std::filesystem;

// Polls every 20 ms. The last check after the deadline counts a condition that turned true during
// the final sleep, and a zero `limit` still checks once.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

Program::Program(fs::path home, Options options) : home_(std::move(home)) {
    for (const char* dir : {"config", "data", "state", "run"}) fs::create_directories(home_ / dir);
    fs::permissions(home_ / "run", fs::perms::owner_all);
    std::vector<std::string> env{
        "HOME=" + home_.string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(),
        "XDG_DATA_HOME=" + (home_ / "data").string(),
        "XDG_STATE_HOME=" + (home_ / "state").string(),
        "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
        "CLAUDE_CONFIG_DIR=" + claude_folder().string(),
        "TZ=UTC",
    };
    // Only PATH is taken from the test's own environment; `options.env` entries are appended after
    // the home's fixed ones.
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    for (auto& e : options.env) env.push_back(std::move(e));

    std::string exe = MIREVANE_EXECUTABLE;
    std::vector<std::string> args = std::move(options.args);
    args.insert(args.begin(), exe);
    // argv and envp point into `args` and `env`, and are built before fork so the child allocates
    // nothing; both vectors must outlive the execve.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err = stderr_path().string();
    // Recorded before fork so the child can tell whether its parent has already ended.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the death signal was armed, that signal would never come, so
        // the child quits at once.
        if (::getppid() != parent) ::_exit(127);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (err_fd >= 0) ::dup2(err_fd, 2);
        if (null_fd >= 0) ::dup2(null_fd, 1);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // In the parent; a failed fork stores -1, which started() reports as false.
    pid_ = pid;
}

Program::~Program() {
    // Killing and reaping here leaves no running child or zombie after a test; both quit paths set
    // pid_ to -1, so this step is skipped after them.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string Program::stderr_text() const {
    auto text = util::read_file(stderr_path());
    return text ? *text : std::string();
}

std::optional<std::string> Program::launch_address(const std::string& label, std::chrono::milliseconds limit) const {
    const fs::path windows = home_ / "run" / "com.mirevane.app" / "windows.json";
    std::optional<std::string> found;
    wait_for(
        [&] {
            const auto text = util::read_file(windows);
            if (!text) return false;
            const auto doc = util::json::parse(*text);
            if (!doc || !doc->contains("windows")) return false;
            // When several entries share the label the last one wins. An entry without `launch`
            // yields an empty string, which still ends the wait.
            for (const auto& w : (*doc)["windows"]) {
                if (w.value("label", "") == label) found = w.value("launch", "");
            }
            return found.has_value();
        },
        limit);
    return found;
}

int Program::quit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return quit_by_itself(limit);
}

int Program::quit_by_itself(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    int code = -1;
    const bool ended = wait_for(
        [&] {
            int status = 0;
            // With WNOHANG each poll returns at once; any result other than the child's pid means
            // it is still running.
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            // A death by signal gives -1, the same value as a timeout.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        limit);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Cleared on every path so the destructor neither signals nor waits on a pid that has already
    // been reaped.
    pid_ = -1;
    return code;
}

Page::Page(const std::string& launch_address) {
    const auto path_at = launch_address.find("/launch");
    // An address without /launch leaves every field empty, so ready() is false and no reader
    // thread is started.
    if (path_at == std::string::npos) return;
    pages_origin_ = launch_address.substr(0, path_at);
    port_ = std::stoi(pages_origin_.substr(pages_origin_.rfind(':') + 1));
    ipc_host_ = pages_origin_.substr(7);
    const auto launched = http::get(port_, launch_address.substr(path_at), {{"Host", ipc_host_}});
    if (!launched || launched->status != 200) return;
    const std::string set_cookie = launched->get_header_value("Set-Cookie");
    // Keeps only the name=value pair before the first attribute, so "s=abc; Path=/" gives "s=abc".
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    // The answer forwards to the page, whose address names the window.
    const std::string& forward = launched->body;
    // A body holding `window=settings"` names the window settings; a body without window= falls
    // back to desktop.
    const auto window_at = forward.find("window=");
    const std::string window = window_at == std::string::npos
                                   ? "desktop"
                                   : forward.substr(window_at + 7, forward.find('"', window_at) - window_at - 7);
    // The reader has to start before waiting, because the ready message arrives on the stream it
    // opens. If that message does not come within 20 s, stream_ stays empty.
    reader_ = std::thread([this, window] { read_stream(window); });
    if (auto hello = next([](const Json& m) { return m.value("kind", "") == "ready"; })) {
        stream_ = hello->value("stream", "");
    }
}

// stopping_ makes the callback answer false at its next piece, and stop() ends a read that is
// blocked waiting for one, so the join can return.
Page::~Page() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stream_client_.stop();
    if (reader_.joinable()) reader_.join();
}

void Page::read_stream(const std::string& window) {
    const http::Headers headers{{"Host", ipc_host_}, {"Cookie", cookie_}, {"Origin", pages_origin_}};
    stream_client_.get(port_, "/__ipc/stream?window=" + window, headers, nullptr, [this](std::string_view data) {
        std::lock_guard lock(mutex_);
        buffer_.append(data);
        // A frame ends at a blank line, and a partial frame stays in buffer_ for the next piece.
        // Only `data: ` frames that parse as JSON are queued, each numbered by arrived_ in order
        // of arrival.
        for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
            const std::string frame = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            if (frame.starts_with("data: ")) {
                if (auto message = util::json::parse(frame.substr(6))) messages_.push_back({arrived_++, *message});
            }
        }
        changed_.notify_all();
        return !stopping_;
    });
    // Once the stream ends for any reason, ended_ lets waiters in next give up without waiting out
    // their limit.
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool Page::invoke(int id, const std::string& command, Json args) {
    const http::Headers headers{{"Host", ipc_host_}, {"Cookie", cookie_}, {"Origin", pages_origin_}};
    // Carries the stream id taken from the ready message; a 202 only means the call was accepted,
    // and its answer comes later on the stream.
    const Json body = {{"stream", stream_}, {"id", id}, {"command", command}, {"args", std::move(args)}};
    const auto posted = http::post(port_, "/__ipc/invoke", headers, body.dump(), "text/plain");
    return posted && posted->status == 202;
}

std::optional<Page::Json> Page::next(const std::function<bool(const Json&)>& match, std::size_t* position,
                                     std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + limit;
    // `seen` survives each wait so messages already checked are not tested again. It stays valid
    // because the reader only appends and a match returns at once.
    for (std::size_t seen = 0;;) {
        for (; seen < messages_.size(); ++seen) {
            if (!match(messages_[seen].body)) continue;
            if (position) *position = messages_[seen].position;
            Json found = std::move(messages_[seen].body);
            messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(seen));
            return found;
        }
        // An ended stream or a timeout gives no value only after every queued message has been
        // checked.
        if (ended_ || !changed_.wait_until(lock, until, [&] { return ended_ || messages_.size() > seen; })) {
            return std::nullopt;
        }
    }
}

std::optional<Page::Json> Page::answer(int id) {
    return next([id](const Json& m) { return m.value("kind", "") == "answer" && m.value("id", -1) == id; });
}

std::optional<Page::Json> Page::call(const std::string& command, Json args) {
    // Ids start at 1000 and grow by one for each call on this page.
    const int id = next_id_++;
    if (!invoke(id, command, std::move(args))) return std::nullopt;
    return answer(id);
}

}  // namespace testing_support
