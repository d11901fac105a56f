// The settings at start-up, through the real executable with a temporary home.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/registry.hpp"
#include "settings.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program running in a home of its own; its standard error goes to a file.
class Program {
public:
    explicit Program(const fs::path& home, std::vector<std::string> args = {}) : home_(home) {
        for (const char* dir : {"config", "data", "state", "run"}) fs::create_directories(home_ / dir);
        fs::permissions(home_ / "run", fs::perms::owner_all);
        std::vector<std::string> env{
            "HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
            "CLAUDE_CONFIG_DIR=" + (home_ / "claude").string(),
            "TZ=UTC",
        };
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = MIREVANE_EXECUTABLE;
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    fs::path stderr_path() const { return home_ / "stderr.txt"; }
    std::string stderr_text() const {
        auto text = util::read_file(stderr_path());
        return text ? *text : std::string();
    }

    // Asks it to quit as the tray would (SIGTERM means Quit) and answers its exit code, or -1.
    int quit(std::chrono::seconds limit = 20s) {
        ::kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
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
    fs::path home_;
    pid_t pid_ = -1;
};

bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

TEST(SettingsApp, DamagedFileIsSetAsideAndTheDefaultsAreSavedSoonAfter) {
    testing_support::TempDir home;
    const fs::path folder = home.path() / "config" / "com.mirevane.app";
    const fs::path file = folder / "settings.json";
    fs::create_directories(folder);
    std::ofstream(file) << "{\"theme\": \"dusk\",}";

    Program program(home.path());
    ASSERT_TRUE(program.started());
    // The damaged file is renamed away at once and a new one written about 300 ms later.
    ASSERT_TRUE(wait_for([&] {
        const auto text = util::read_file(file);
        return text && *text != "{\"theme\": \"dusk\",}";
    })) << program.stderr_text();

    settings::Settings expected;
    expected.startWithWindows = false;  // the file was damaged, so no entry is added
    EXPECT_EQ(*util::read_file(file), settings::file_text(expected));
    EXPECT_EQ(*util::read_file(folder / "settings.json.bad"), "{\"theme\": \"dusk\",}");
    EXPECT_EQ(program.quit(), 0);
    EXPECT_NE(program.stderr_text().find(file.string() + " can't be parsed (line 1, column 18); using the defaults. "
                                         "The file is kept as " + file.string() + ".bad.\n"),
              std::string::npos)
        << program.stderr_text();
}

TEST(SettingsApp, FirstStartAddsTheStartupEntryAndSavesTheRecord) {
    testing_support::TempDir home;
    const fs::path file = home.path() / "config" / "com.mirevane.app" / "settings.json";
    Program program(home.path());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for([&] { return fs::exists(file); })) << program.stderr_text();
    EXPECT_EQ(*util::read_file(file), settings::file_text(settings::Settings{}));
    EXPECT_EQ(program.quit(), 0);

    auto registry = platform::make_registry(home.path() / "state" / "com.mirevane.app" / "registry.json");
    const auto run = registry->get(settings::run_key, settings::entry_name);
    ASSERT_TRUE(run.has_value()) << run.error().text;
    EXPECT_EQ(*run, platform::RegValue::sz("\"" + fs::canonical(MIREVANE_EXECUTABLE).string() + "\""));
    EXPECT_EQ(program.stderr_text().find("settings"), std::string::npos) << program.stderr_text();
}

// One page as the program's own window: its cookie and its ordered stream of answers and events.
class Page {
public:
    Page(int port, const std::string& launch) : port_(port), stream_client_("127.0.0.1", port) {
        httplib::Client client("127.0.0.1", port_);
        const auto launched = client.Get(launch.substr(launch.find("/launch")), {{"Host", host(pages_host)}});
        if (!launched || launched->status != 303) return;
        const std::string set_cookie = launched->get_header_value("Set-Cookie");
        cookie_ = set_cookie.substr(0, set_cookie.find(';'));
        const std::string location = launched->get_header_value("Location");
        const std::string window = location.substr(location.find("window=") + 7);
        reader_ = std::thread([this, window] {
            stream_client_.set_read_timeout(60, 0);
            stream_client_.Get("/stream?window=" + window, headers(),
                       [this](const char* data, std::size_t size) {
                           std::lock_guard lock(mutex_);
                           buffer_.append(data, size);
                           for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
                               const std::string frame = buffer_.substr(0, end);
                               buffer_.erase(0, end + 2);
                               if (frame.starts_with("data: ")) {
                                   if (auto message = util::json::parse(frame.substr(6))) messages_.emplace_back(arrived_++, *message);
                               }
                           }
                           changed_.notify_all();
                           return !stopping_;
                       });
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
        if (auto ready = next([](const settings::Json& m) { return m.value("kind", "") == "ready"; })) {
            stream_ = ready->value("stream", "");
        }
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stream_client_.stop();
        if (reader_.joinable()) reader_.join();
    }

    bool ready() const { return !stream_.empty(); }

    // Posts a call; its answer arrives on the stream.
    bool invoke(int id, const std::string& command, settings::Json args = settings::Json::object()) {
        httplib::Client client("127.0.0.1", port_);
        auto h = headers();
        const settings::Json body = {{"stream", stream_}, {"id", id}, {"command", command}, {"args", std::move(args)}};
        const auto posted = client.Post("/invoke", h, body.dump(), "text/plain");
        return posted && posted->status == 202;
    }

    // Takes the first message that matches, waiting at most 20 s; the others stay queued.
    // `position` tells its place in the order of arrival.
    std::optional<settings::Json> next(const std::function<bool(const settings::Json&)>& match,
                                       std::size_t* position = nullptr) {
        std::unique_lock lock(mutex_);
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (std::size_t seen = 0;;) {
            for (; seen < messages_.size(); ++seen) {
                if (!match(messages_[seen].second)) continue;
                if (position) *position = messages_[seen].first;
                settings::Json m = std::move(messages_[seen].second);
                messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(seen));
                return m;
            }
            if (ended_ || !changed_.wait_until(lock, until, [&] { return ended_ || messages_.size() > seen; })) {
                return std::nullopt;
            }
        }
    }

    std::optional<settings::Json> answer(int id) {
        return next([id](const settings::Json& m) { return m.value("kind", "") == "answer" && m.value("id", -1) == id; });
    }

private:
    static constexpr std::string_view pages_host = "app.mirevane.localhost";
    static constexpr std::string_view ipc_host = "ipc.mirevane.localhost";

    std::string host(std::string_view name) const { return std::string(name) + ":" + std::to_string(port_); }
    httplib::Headers headers() const {
        return {{"Host", host(ipc_host)}, {"Cookie", cookie_}, {"Origin", "http://" + host(pages_host)}};
    }

    int port_;
    httplib::Client stream_client_;
    std::string cookie_;
    std::string stream_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::deque<std::pair<std::size_t, settings::Json>> messages_;
    std::size_t arrived_ = 0;
    bool ended_ = false;
    bool stopping_ = false;
};

TEST(SettingsApp, SetSettingsFromAPageIsSavedAndBothPagesGetTheLook) {
    testing_support::TempDir home;
    const fs::path file = home.path() / "config" / "com.mirevane.app" / "settings.json";
    Program program(home.path(), {"--settings"});
    ASSERT_TRUE(program.started());

    // Both windows list their one-time launch addresses.
    const fs::path windows = home.path() / "run" / "com.mirevane.app" / "windows.json";
    std::map<std::string, std::string> launch;
    ASSERT_TRUE(wait_for([&] {
        const auto text = util::read_file(windows);
        if (!text) return false;
        const auto doc = util::json::parse(*text);
        if (!doc || !doc->contains("windows")) return false;
        for (const auto& w : (*doc)["windows"]) launch[w.value("label", "")] = w.value("launch", "");
        return launch.count("desktop") && launch.count("settings");
    })) << program.stderr_text();
    const std::string& address = launch["desktop"];
    const int port = std::stoi(address.substr(address.rfind(':') + 1));

    Page layer(port, launch["desktop"]);
    Page page(port, launch["settings"]);
    ASSERT_TRUE(layer.ready() && page.ready()) << program.stderr_text();
    ASSERT_TRUE(layer.invoke(1, "plugin:event|listen", {{"event", "look"}}));
    ASSERT_TRUE(page.invoke(1, "plugin:event|listen", {{"event", "look"}}));
    ASSERT_TRUE(layer.answer(1).has_value());
    ASSERT_TRUE(page.answer(1).has_value());

    ASSERT_TRUE(page.invoke(2, "get_look"));
    const auto look = page.answer(2);
    ASSERT_TRUE(look && (*look)["ok"] == true) << (look ? look->dump() : "no answer");
    settings::Json record = (*look)["value"]["settings"];
    record["theme"] = "dusk";
    record["focusMinutes"] = 88;
    ASSERT_TRUE(page.invoke(3, "set_settings", {{"settings", record}}));
    std::size_t answer_at = 0;
    const auto answered = page.next(
        [](const settings::Json& m) { return m.value("kind", "") == "answer" && m.value("id", -1) == 3; }, &answer_at);
    ASSERT_TRUE(answered && (*answered)["ok"] == true) << (answered ? answered->dump() : "no answer");
    EXPECT_EQ((*answered)["value"]["settings"]["focusMinutes"], 90);

    const auto is_dusk = [](const settings::Json& m) {
        return m.value("kind", "") == "event" && m.value("event", "") == "look" &&
               m["payload"]["settings"]["theme"] == "dusk";
    };
    std::size_t event_at = 0;
    const auto on_layer = layer.next(is_dusk);
    const auto on_page = page.next(is_dusk, &event_at);
    ASSERT_TRUE(on_layer.has_value());
    ASSERT_TRUE(on_page.has_value());
    EXPECT_LT(event_at, answer_at) << "the event was sent before the answer";
    EXPECT_EQ((*on_layer)["payload"], (*answered)["value"]);

    ASSERT_TRUE(wait_for([&] {
        const auto text = util::read_file(file);
        return text && text->find("\"theme\": \"dusk\"") != std::string::npos;
    })) << program.stderr_text();
    const auto saved = settings::parse(*util::read_file(file));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->to_value(), (*answered)["value"]["settings"]);
    EXPECT_EQ(program.quit(), 0);
}

}  // namespace
