// The whole program against a local calendar feed: upnext.json is written with the
// address's key only, and a page's get_up_next over the loopback bridge answers the events.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_https.hpp"
#include "support/test_support.hpp"
#include "upnext.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

using namespace std::chrono_literals;
using Json = util::json::Value;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class Program {
public:
    Program(std::vector<std::string> env, const fs::path& stderr_path) {
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = MIREVANE_EXECUTABLE;
        char* argv[] = {exe.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }
    // Quit as the tray would; answers the exit code, or -1 when it doesn't end in time.
    int quit() {
        ::kill(pid_, SIGTERM);
        const auto until = Clock::now() + 20s;
        while (Clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

bool wait_until(const std::function<bool()>& ready) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

// Plays the layer page on the loopback bridge: cookie, stream, commands.
class Page {
public:
    explicit Page(const std::string& launch) {
        origin_ = launch.substr(0, launch.find("/launch"));
        port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
        ipc_host_ = "ipc.mirevane.localhost:" + std::to_string(port_);
        httplib::Client client("127.0.0.1", port_);
        auto launched = client.Get(launch.substr(launch.find("/launch")), httplib::Headers{{"Host", origin_.substr(7)}});
        if (!launched || launched->status != 303) return;
        const std::string set_cookie = launched->get_header_value("Set-Cookie");
        cookie_ = set_cookie.substr(0, set_cookie.find(';'));
        stream_ = std::thread([this] { listen(); });
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page() {
        stopping_ = true;
        if (stream_.joinable()) stream_.join();
    }

    std::optional<Json> invoke(int id, const std::string& command) {
        const auto ready = wait_for([](const Json& m) { return m.value("kind", "") == "ready"; });
        if (!ready) return std::nullopt;
        const Json call = {{"stream", (*ready)["stream"]}, {"id", id}, {"command", command}, {"args", Json::object()}};
        httplib::Client client("127.0.0.1", port_);
        auto posted = client.Post("/invoke", headers(), call.dump(), "text/plain");
        if (!posted || posted->status != 202) return std::nullopt;
        return wait_for([id](const Json& m) { return m.value("kind", "") == "answer" && m.value("id", -1) == id; });
    }

private:
    httplib::Headers headers() const { return {{"Host", ipc_host_}, {"Cookie", cookie_}, {"Origin", origin_}}; }

    void listen() {
        httplib::Client sse("127.0.0.1", port_);
        sse.set_read_timeout(30, 0);
        sse.Get("/stream?window=desktop", headers(), [this](const char* data, std::size_t size) {
            std::lock_guard lock(mutex_);
            buffer_.append(data, size);
            for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
                const std::string frame = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                if (frame.starts_with("data: ")) {
                    if (auto message = util::json::parse(frame.substr(6))) messages_.push_back(*message);
                }
            }
            changed_.notify_all();
            return !stopping_;
        });
    }

    std::optional<Json> wait_for(const std::function<bool(const Json&)>& predicate) {
        std::unique_lock lock(mutex_);
        std::optional<Json> found;
        changed_.wait_for(lock, 20s, [&] {
            for (const auto& m : messages_) {
                if (predicate(m)) {
                    found = m;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::string origin_, ipc_host_, cookie_;
    int port_ = 0;
    std::thread stream_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> messages_;
    std::string buffer_;
};

std::string utc_stamp(std::time_t t) {
    char text[32];
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

TEST(UpnextEndToEnd, FeedIsReadCachedAndAnsweredToAPage) {
    const std::time_t now = std::time(nullptr);
    const std::string feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                             "BEGIN:VEVENT\r\nUID:one\r\nSUMMARY:Design review\r\nDTSTART:" + utc_stamp(now + 3600) +
                             "\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
                             "BEGIN:VEVENT\r\nUID:two\r\nSUMMARY:Daily stand-up\r\nDTSTART:" + utc_stamp(now - 86400 * 3 - 600) +
                             "\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEND:VEVENT\r\n"
                             "END:VCALENDAR\r\n";
    testing_support::FakeServer service(testing_support::FakeServer::Tls::Off);
    ASSERT_TRUE(service.running());
    testing_support::FakeReply reply = testing_support::ok_reply(feed);
    reply.content_type = "text/calendar";
    service.on("/cal/feed.ics", reply);
    const std::string address = service.base() + "/cal/feed.ics?token=very-secret";

    testing_support::TempDir home;
    const auto config = home.path() / "config";
    const auto runtime = home.path() / "run";
    fs::create_directories(config / "com.mirevane.app");
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    std::ofstream(config / "com.mirevane.app" / "settings.json")
        << R"({"startWithWindows": false, "weather": false, "rates": false, "upNext": true, "icsUrl": ")" << address
        << R"("})";

    Program program({"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + config.string(),
                     "XDG_DATA_HOME=" + (home.path() / "data").string(),
                     "XDG_STATE_HOME=" + (home.path() / "state").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                     "CLAUDE_CONFIG_DIR=" + (home.path() / "claude").string(), "PATH=/usr/bin:/bin", "TZ=UTC"},
                    home.path() / "stderr.txt");
    ASSERT_TRUE(program.running());
    const auto stderr_text = [&] {
        auto text = util::read_file(home.path() / "stderr.txt");
        return text ? *text : std::string();
    };

    const auto cache_path = home.path() / "data" / "com.mirevane.app" / "upnext.json";
    ASSERT_TRUE(wait_until([&] { return fs::exists(cache_path); })) << stderr_text();
    const auto cache_text = util::read_file(cache_path).value();
    EXPECT_EQ(cache_text.find("very-secret"), std::string::npos);
    const auto cache = util::json::parse(cache_text);
    ASSERT_TRUE(cache.has_value()) << cache_text;
    EXPECT_EQ((*cache)["key"], *upnext::wanted(true, address).key);
    // Three stand-ups are over, one is under way and one is tomorrow.
    ASSERT_EQ((*cache)["known"]["events"].size(), 3u) << cache_text;
    EXPECT_EQ((*cache)["known"]["events"][0]["title"], "Daily stand-up");

    std::string launch;
    ASSERT_TRUE(wait_until([&] {
        if (auto text = util::read_file(runtime / "com.mirevane.app" / "windows.json")) {
            if (auto file = util::json::parse(*text)) {
                for (const auto& window : (*file)["windows"]) {
                    if (window["label"] == "desktop") launch = window["launch"].get<std::string>();
                }
            }
        }
        return !launch.empty();
    })) << stderr_text();

    {
        Page page(launch);
        const auto answer = page.invoke(1, "get_up_next");
        ASSERT_TRUE(answer.has_value()) << stderr_text();
        EXPECT_EQ((*answer)["ok"], true);
        const auto& view = (*answer)["value"];
        EXPECT_EQ(view["state"], "ok");
        ASSERT_EQ(view["events"].size(), 3u);
        EXPECT_EQ(view["events"][0]["title"], "Daily stand-up");
        EXPECT_EQ(view["events"][0]["start"], std::int64_t(now - 600) * 1000);
        EXPECT_EQ(view["events"][1]["title"], "Design review");
        EXPECT_EQ(view["events"][1]["end"], std::int64_t(now + 7200) * 1000);
        EXPECT_EQ(view["events"][2]["start"], std::int64_t(now + 86400 - 600) * 1000);
        EXPECT_EQ(view["checkedAt"], (*cache)["known"]["checkedAt"]);
    }
    EXPECT_EQ(program.quit(), 0);
    EXPECT_EQ(service.requests().size(), 1u);
    const std::string lines = stderr_text();
    EXPECT_EQ(lines.find("very-secret"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("calendar"), std::string::npos) << lines;
}

}  // namespace
