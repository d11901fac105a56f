// The whole program: Claude Code's hook command posts with curl, and a page's get_agents
// over the loopback bridge shows the session.
#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/socket.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Json = util::json::Value;
using Clock = std::chrono::steady_clock;

std::uint16_t free_port() {
    auto probe = platform::listen_loopback(0, 1);
    return probe ? probe->local_port().value() : 0;
}

class Program {
public:
    Program(const std::vector<std::string>& env) {
        std::vector<std::string> owned = env;
        std::vector<char*> envp;
        for (auto& e : owned) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = MIREVANE_EXECUTABLE;
        char* argv[] = {exe.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    }
    ~Program() { stop(); }
    bool running() const { return pid_ > 0; }
    // Quit as the tray would, then wait; a program that doesn't end is killed and the test fails.
    int stop() {
        if (pid_ <= 0) return exit_code_;
        ::kill(pid_, SIGTERM);
        const auto until = Clock::now() + 10s;
        int status = 0;
        while (Clock::now() < until) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exit_code_;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the program didn't end";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }

private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

std::string run_hook_command(const std::string& token, std::uint16_t port, const std::string& event) {
    testing_support::TempDir dir;
    const auto input = dir.path() / "event.json";
    std::ofstream(input) << event;
    const std::string command = "curl -s -m 2 --noproxy '*' -o /dev/null -w '%{http_code}' -H 'Content-Type: "
                                "application/json' -H 'X-Mirevane-Token: " + token +
                                "' --data-binary @- http://127.0.0.1:" + std::to_string(port) + "/hook < " +
                                input.string();
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST(AgentsEndToEnd, CurlPostThenGetAgentsShowsTheSession) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl isn't installed";
    testing_support::TempDir home;
    const auto config = home.path() / "config";
    const auto runtime = home.path() / "run";
    const auto claude = home.path() / "claude";
    std::filesystem::create_directories(config / "com.mirevane.app");
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(claude);
    ::chmod(runtime.c_str(), 0700);
    std::ofstream(config / "com.mirevane.app" / "settings.json") << R"({"claudeAgents": true, "startWithWindows": false, "weather": false, "rates": false, "upNext": false})";

    const std::uint16_t hook_port = free_port();
    ASSERT_NE(hook_port, 0);
    Program program({"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + config.string(),
                     "XDG_DATA_HOME=" + (home.path() / "data").string(),
                     "XDG_STATE_HOME=" + (home.path() / "state").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                     "CLAUDE_CONFIG_DIR=" + claude.string(), "MIREVANE_HOOK_PORT=" + std::to_string(hook_port),
                     "MIREVANE_WEATHER_URL=http://127.0.0.1:9", "MIREVANE_RATES_URL=http://127.0.0.1:9",
                     "PATH=/usr/bin:/bin", "TZ=UTC"});
    ASSERT_TRUE(program.running());

    // The token file and the layer window's launch address appear once start-up is through.
    const auto token_file = config / "com.mirevane.app" / "hook-token";
    const auto windows_file = runtime / "com.mirevane.app" / "windows.json";
    std::string launch;
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until && launch.empty()) {
        if (auto text = util::read_file(windows_file)) {
            if (auto file = util::json::parse(*text)) {
                for (const auto& window : (*file)["windows"])
                    if (window["label"] == "desktop") launch = window["launch"].get<std::string>();
            }
        }
        if (launch.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(launch.empty()) << "no launch address for the layer window";
    const auto token = util::read_file(token_file);
    ASSERT_TRUE(token);
    struct stat info {};
    ASSERT_EQ(::stat(token_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(run_hook_command(*token, hook_port,
                               R"({"session_id":"e2e","hook_event_name":"UserPromptSubmit","cwd":"/work/shop",)"
                               R"("prompt":"Add the basket"})"),
              "204");

    // Be the layer page: trade the launch address for the cookie, open the stream, call get_agents.
    const std::string origin = launch.substr(0, launch.find("/launch"));
    const int pages_port = std::stoi(origin.substr(origin.rfind(':') + 1));
    const std::string pages_host = origin.substr(7);
    const std::string ipc_host = "ipc.mirevane.localhost:" + std::to_string(pages_port);
    httplib::Client client("127.0.0.1", pages_port);
    auto launched = client.Get(launch.substr(launch.find("/launch")), httplib::Headers{{"Host", pages_host}});
    ASSERT_TRUE(launched);
    ASSERT_EQ(launched->status, 303);
    const std::string set_cookie = launched->get_header_value("Set-Cookie");
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Json> messages;
    std::string buffer;
    std::atomic<bool> stopping{false};
    std::thread stream([&] {
        httplib::Client sse("127.0.0.1", pages_port);
        sse.set_read_timeout(30, 0);
        sse.Get("/stream?window=desktop",
                httplib::Headers{{"Host", ipc_host}, {"Cookie", cookie}, {"Origin", origin}},
                [&](const char* data, std::size_t size) {
                    std::lock_guard lock(mutex);
                    buffer.append(data, size);
                    for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
                        const std::string frame = buffer.substr(0, end);
                        buffer.erase(0, end + 2);
                        if (frame.starts_with("data: ")) {
                            if (auto message = util::json::parse(frame.substr(6))) messages.push_back(*message);
                        }
                    }
                    changed.notify_all();
                    return !stopping;
                });
    });
    auto wait_for = [&](auto predicate) -> std::optional<Json> {
        std::unique_lock lock(mutex);
        std::optional<Json> found;
        changed.wait_for(lock, 20s, [&] {
            for (const auto& m : messages)
                if (predicate(m)) {
                    found = m;
                    return true;
                }
            return false;
        });
        return found;
    };
    const auto ready = wait_for([](const Json& m) { return m.value("kind", "") == "ready"; });
    ASSERT_TRUE(ready);
    const Json call = {{"stream", (*ready)["stream"]}, {"id", 1}, {"command", "get_agents"}, {"args", Json::object()}};
    auto posted = client.Post("/invoke", httplib::Headers{{"Host", ipc_host}, {"Cookie", cookie}, {"Origin", origin}},
                              call.dump(), "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 202);
    const auto answer = wait_for([](const Json& m) { return m.value("kind", "") == "answer"; });
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true);
    const Json& agents = (*answer)["value"];
    EXPECT_EQ(agents["enabled"], true);
    EXPECT_EQ(agents["listening"], true);
    EXPECT_EQ(agents["hooks"], "not-installed");
    ASSERT_EQ(agents["sessions"].size(), 1u);
    EXPECT_EQ(agents["sessions"][0]["id"], "e2e");
    EXPECT_EQ(agents["sessions"][0]["project"], "shop");
    EXPECT_EQ(agents["sessions"][0]["state"], "working");
    EXPECT_EQ(agents["sessions"][0]["doing"], "Add the basket");

    stopping = true;
    EXPECT_EQ(program.stop(), 0);
    stream.join();
}

}  // namespace
