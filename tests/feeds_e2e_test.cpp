// The whole program against a local forecast and rates service: the caches are written
// and a page's get_weather and get_rates over the loopback bridge answer "ok".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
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

const char* forecast_reply = R"({"current":{"time":"2026-03-05T14:15","temperature_2m":12.5,"weather_code":3,"is_day":1},
 "hourly":{"time":["2026-03-05T15:00"],"temperature_2m":[11.0],"weather_code":[2],"is_day":[1]},
 "daily":{"time":["2026-03-05"],"temperature_2m_max":[14.0],"temperature_2m_min":[3.0]}})";
const char* rates_reply = R"([{"date":"2026-03-04","base":"GBP","quote":"USD","rate":1.27},
 {"date":"2026-03-05","base":"GBP","quote":"USD","rate":1.28},{"date":"2026-03-05","base":"GBP","quote":"EUR","rate":1.19}])";

TEST(FeedsEndToEnd, CachesAreWrittenAndThePagesGettersAnswerOk) {
    testing_support::FakeServer service(testing_support::FakeServer::Tls::Off);
    ASSERT_TRUE(service.running());
    service.on("/v1/forecast", testing_support::ok_reply(forecast_reply));
    service.on("/v2/rates", testing_support::ok_reply(rates_reply));

    testing_support::TempDir home;
    const auto config = home.path() / "config";
    const auto runtime = home.path() / "run";
    fs::create_directories(config / "com.mirevane.app");
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    std::ofstream(config / "com.mirevane.app" / "settings.json") << R"({"startWithWindows": false, "upNext": false, "autoUpdate": false,
        "weatherPlace": {"name": "London", "region": "England", "country": "United Kingdom",
                         "latitude": 51.5074, "longitude": -0.1278},
        "ratesBase": "GBP", "ratesQuotes": ["USD", "EUR"]})";

    Program program({"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + config.string(),
                     "XDG_DATA_HOME=" + (home.path() / "data").string(),
                     "XDG_STATE_HOME=" + (home.path() / "state").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                     "CLAUDE_CONFIG_DIR=" + (home.path() / "claude").string(),
                     "MIREVANE_WEATHER_URL=" + service.base(), "MIREVANE_RATES_URL=" + service.base(),
                     "PATH=/usr/bin:/bin", "TZ=UTC"},
                    home.path() / "stderr.txt");
    ASSERT_TRUE(program.running());
    const auto stderr_text = [&] {
        auto text = util::read_file(home.path() / "stderr.txt");
        return text ? *text : std::string();
    };

    const auto caches = home.path() / "data" / "com.mirevane.app";
    ASSERT_TRUE(wait_until([&] { return fs::exists(caches / "weather.json") && fs::exists(caches / "rates.json"); }))
        << stderr_text();
    const auto weather_cache = util::json::parse(util::read_file(caches / "weather.json").value());
    ASSERT_TRUE(weather_cache.has_value());
    EXPECT_EQ((*weather_cache)["key"].dump(), R"({"latitude":51.51,"longitude":-0.13,"unit":"c"})");
    EXPECT_EQ((*weather_cache)["weather"]["state"], "ok");
    const auto rates_cache = util::json::parse(util::read_file(caches / "rates.json").value());
    ASSERT_TRUE(rates_cache.has_value());
    EXPECT_EQ((*rates_cache)["key"].dump(), R"({"base":"GBP","quotes":["USD","EUR"]})");
    EXPECT_EQ((*rates_cache)["rates"]["rows"].size(), 2u);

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
        const auto weather = page.invoke(1, "get_weather");
        ASSERT_TRUE(weather.has_value()) << stderr_text();
        EXPECT_EQ((*weather)["ok"], true);
        EXPECT_EQ((*weather)["value"]["state"], "ok");
        EXPECT_EQ((*weather)["value"]["place"], "London");
        EXPECT_EQ((*weather)["value"]["now"]["temp"], 13);
        const auto rates = page.invoke(2, "get_rates");
        ASSERT_TRUE(rates.has_value()) << stderr_text();
        EXPECT_EQ((*rates)["ok"], true);
        EXPECT_EQ((*rates)["value"]["state"], "ok");
        EXPECT_EQ((*rates)["value"]["rows"][0]["quote"], "USD");
        EXPECT_EQ((*rates)["value"]["date"], "2026-03-05");
        // Quitting closes the page's stream, which lets the page go.
        EXPECT_EQ(program.quit(), 0);
    }
    // Both services were asked exactly once, with our user agent.
    int forecasts = 0, rate_requests = 0;
    for (const auto& request : service.requests()) {
        forecasts += request.path == "/v1/forecast";
        rate_requests += request.path == "/v2/rates";
        const auto agent = request.headers.find("User-Agent");
        ASSERT_NE(agent, request.headers.end());
        EXPECT_EQ(agent->second, "Mirevane/0.1.0");
    }
    EXPECT_EQ(forecasts, 1);
    EXPECT_EQ(rate_requests, 1);
    const std::string lines = stderr_text();
    EXPECT_EQ(lines.find("weather"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("exchange"), std::string::npos) << lines;
}

}  // namespace
