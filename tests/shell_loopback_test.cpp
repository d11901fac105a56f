/*
 * Runs the loopback HTTP server against a real shell::App whose main loop runs on a thread, and
 * checks over TCP which requests may fetch pages, how launch tokens become cookies, and how
 * commands posted to the invoke path are answered on a single server-sent-event stream. It also
 * checks what happens to windows, tray files and streams at shut-down or when pages go away.
 * LoopbackTest's SetUp serves four Brotli-compressed pages from a callback and starts the app
 * loop; TearDown exits that loop before stopping the server. Helpers build the Host header for a
 * named host on the test port, exchange a window's launch address for its cookie, and open streams
 * through StreamReader, which splits the body into frames on its own thread. ClosedPages shortens
 * the grace and load limits, so it can time how long a window outlives its closed page.
 */
#include "shell/loopback/server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <brotli/encode.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "app/commands.hpp"
#include "shell/loopback/page_files.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "wallpaper.hpp"

namespace {

using namespace std::chrono_literals;
namespace http = testing_support::http;
using shell::Json;

// Upper bound on every wait in this file, so a server that stops answering fails a test instead of
// hanging it.
constexpr auto deadline_after = 20s;

std::vector<std::uint8_t> compress(const std::string& text) {
    // The output is sized with the encoder's worst-case bound plus some room, then shrunk to the
    // size the encoder writes back through size.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

// Reads one server-sent-event stream on a thread of its own.
class StreamReader {
public:
    StreamReader(int port, std::string host, http::Headers headers, std::string path) {
        // Everything the thread uses is captured by value, so the constructor's arguments may go
        // away as soon as it returns.
        thread_ = std::thread([this, port, host, headers, path] {
            auto headers_with_host = headers;
            headers_with_host.emplace("Host", host);
            auto result = client_.get(
                port, path, headers_with_host,
                [this](const http::Response& response) {
                    std::lock_guard lock(mutex_);
                    status_ = response.status;
                    changed_.notify_all();
                },
                [this](std::string_view data) {
                    std::lock_guard lock(mutex_);
                    buffer_.append(data);
                    // Only complete frames, ending in a blank line, are taken; a partial tail
                    // stays in buffer_ for the next chunk. For example, the chunk data: {"a":1}
                    // followed by two line breaks and then data: { yields one message and leaves
                    // data: { waiting.
                    for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
                        const std::string frame = buffer_.substr(0, end);
                        buffer_.erase(0, end + 2);
                        // Frames that don't start with data: are dropped, and the six-character
                        // prefix is cut off before parsing.
                        if (frame.starts_with("data: "))
                            messages_.push_back(util::json::parse(frame.substr(6)).value());
                    }
                    changed_.notify_all();
                    // Returning true tells the client to keep reading.
                    return true;
                });
            std::lock_guard lock(mutex_);
            // After get returns, the status falls back to the result's status if no response
            // callback ran, or to -1 if the request failed. ended_ then releases every waiter.
            if (result && status_ == 0) status_ = result->status;
            if (!result && status_ == 0) status_ = -1;
            ended_ = true;
            changed_.notify_all();
        });
    }
    ~StreamReader() {
        // stop makes the blocking get return, so the join cannot wait forever.
        client_.stop();
        if (thread_.joinable()) thread_.join();
    }

    int status() {
        std::unique_lock lock(mutex_);
        // Returns 0 if neither a status nor the end arrives before the deadline.
        changed_.wait_for(lock, deadline_after, [&] { return status_ != 0 || ended_; });
        return status_;
    }
    // The next message, waiting at most the deadline.
    std::optional<Json> next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, deadline_after, [&] { return !messages_.empty() || ended_; })) return std::nullopt;
        // Messages that arrived before the end are still handed out; an ended, drained stream
        // gives nullopt.
        if (messages_.empty()) return std::nullopt;
        Json message = messages_.front();
        messages_.pop_front();
        return message;
    }
    bool ended() {
        std::unique_lock lock(mutex_);
        // True only if the stream ended within the deadline.
        return changed_.wait_for(lock, deadline_after, [&] { return ended_; });
    }

private:
    http::Stream client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::deque<Json> messages_;
    int status_ = 0;
    bool ended_ = false;
    std::thread thread_;
};

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(runtime_.path().c_str(), 0700);
        index_ = compress("<p>layer</p>");
        settings_ = compress("<p>settings</p>");
        script_ = compress("console.log(1)");
        headed_ = compress(
            "<!doctype html><html><head><script type=\"module\" src=\"/assets/main.js\"></script></head></html>");
        // The listen and unlisten commands are granted to the windows labelled desktop and
        // settings. Further down, a window labelled other is refused listen, and the settings
        // window is refused a window command outside this list.
        app_.set_capability({{"desktop", "settings"}, {"plugin:event|listen", "plugin:event|unlisten"}, true});
        app_.manage(std::make_shared<wallpaper::Current>());
        app_.register_scheme("wallpaper", wallpaper::serve);
        shell::loopback::Options options;
        options.runtime_folder = runtime_.path();
        // Read from the fields, so that ClosedPages, whose constructor runs before SetUp, can
        // shorten both limits.
        options.limits.closed_page_grace = grace_;
        options.limits.page_load = page_load_;
        auto server = shell::loopback::Server::start(
            app_, options, [this](const std::string&, const std::string& wallpaper, const std::string& ipc) {
                shell::Pages pages;
                pages.files = {{"/index.html", index_},
                               {"/settings.html", settings_},
                               {"/assets/main.js", script_},
                               {"/headed.html", headed_}};
                pages.script_hashes = {"'sha256-x'"};
                pages.policy = "default-src 'self'; img-src 'self' " + wallpaper + " data:; connect-src ipc: " + ipc;
                return pages;
            });
        ASSERT_TRUE(server) << server.error().text;
        server_ = *server;
        app_.set_backend(server_);
        port_ = server_->port();
        // The loop runs on its own thread with a setup callback that does nothing, so tests can
        // drive the app from the test thread.
        loop_ = std::thread([this] { loop_result_ = app_.run([](shell::App&) -> util::Result<void> { return {}; }); });
    }

    void TearDown() override {
        // exit ends run, so the join can return; the server is stopped only after the loop thread
        // is gone.
        app_.exit(0);
        if (loop_.joinable()) loop_.join();
        if (server_) server_->stop();
    }

    // For example, name a with port 5000 gives a:5000. The server tells its hosts apart by this
    // Host value, port included, as the other-port refusal shows.
    std::string host(std::string_view name) const { return std::string(name) + ":" + std::to_string(port_); }
    std::string origin() const { return "http://" + host(shell::loopback::pages_host); }

    http::Result get(std::string_view on, const std::string& path, http::Headers headers = {}) {
        headers.emplace("Host", host(on));
        return http::get(port_, path, headers);
    }
    http::Result post(const std::string& body, http::Headers headers) {
        headers.emplace("Host", host(shell::loopback::pages_host));
        return http::post(port_, std::string(shell::loopback::invoke_path), headers, body, "text/plain");
    }
    // The wallpaper scheme's path under the run's own segment.
    std::string wallpaper_path(const std::string& path) const {
        const std::string base = server_->wallpaper_base();
        return base.substr(base.find('/', 7)) + path;
    }

    // Opens a window and exchanges its launch address for the cookie.
    std::string cookie_for(const std::string& label, const std::string& page = "index.html",
                           const std::string& init_script = "", bool decorations = true) {
        shell::WindowSpec spec;
        spec.label = label;
        spec.page = page;
        spec.init_script = init_script;
        spec.decorations = decorations;
        EXPECT_TRUE(app_.create_window(spec));
        const auto address = server_->launch_address(label);
        EXPECT_TRUE(address);
        const auto path = address->substr(address->find("/launch"));
        auto launched = get(shell::loopback::pages_host, path);
        EXPECT_TRUE(launched);
        EXPECT_EQ(launched->status, 200);
        const std::string set_cookie = launched->get_header_value("Set-Cookie");
        return set_cookie.substr(0, set_cookie.find(';'));
    }

    std::unique_ptr<StreamReader> open_stream(const std::string& cookie, const std::string& label) {
        return std::make_unique<StreamReader>(port_, host(shell::loopback::pages_host),
                                              http::Headers{{"Cookie", cookie}},
                                              std::string(shell::loopback::stream_path) + "?window=" + label);
    }

    void call(const std::string& cookie, const std::string& stream, int id, const std::string& command,
              Json args = Json::object()) {
        const Json body = {{"stream", stream}, {"id", id}, {"command", command}, {"args", args}};
        auto posted = post(body.dump(), {{"Cookie", cookie}, {"Origin", origin()}});
        ASSERT_TRUE(posted);
        // 202 only means the call was accepted; its answer arrives on the stream named in the
        // body.
        EXPECT_EQ(posted->status, 202);
    }

    // Defaults for every test here; ClosedPages shortens both.
    std::chrono::milliseconds grace_ = 3s;
    std::chrono::milliseconds page_load_ = 30s;
    testing_support::TempDir runtime_;
    std::vector<std::uint8_t> index_, settings_, script_, headed_;
    shell::App app_;
    std::shared_ptr<shell::loopback::Server> server_;
    int port_ = 0;
    std::thread loop_;
    util::Result<int> loop_result_ = 0;
};

TEST_F(LoopbackTest, RefusesForeignHostsOriginsAndRequestsWithoutTheSecret) {
    const std::string cookie = cookie_for("desktop");
    struct Case {
        const char* name;
        std::string host;
        std::string path;
        http::Headers headers;
    };
    const Case cases[] = {
        {"bare address", "127.0.0.1:" + std::to_string(port_), "/", {{"Cookie", cookie}}},
        {"other host", "evil.localhost:" + std::to_string(port_), "/", {{"Cookie", cookie}}},
        {"other port", std::string(shell::loopback::pages_host) + ":1", "/", {{"Cookie", cookie}}},
        {"foreign origin",
         host(shell::loopback::pages_host),
         "/",
         {{"Cookie", cookie}, {"Origin", "http://evil.example"}}},
        {"no cookie", host(shell::loopback::pages_host), "/", {}},
        {"wrong secret", host(shell::loopback::pages_host), "/", {{"Cookie", "mirevane-desktop=00"}}},
        {"unknown window",
         host(shell::loopback::pages_host),
         "/",
         {{"Cookie", "mirevane-other=" + cookie.substr(cookie.find('=') + 1)}}},
        {"wallpaper without the run's segment",
         host(shell::loopback::wallpaper_host),
         "/current",
         {{"Cookie", cookie}}},
        {"wallpaper under another segment",
         host(shell::loopback::wallpaper_host),
         "/0123456789abcdef0123456789abcdef/current",
         {}},
        {"stream from another origin",
         host(shell::loopback::pages_host),
         "/__ipc/stream?window=desktop",
         {{"Cookie", cookie}, {"Origin", "http://" + host(shell::loopback::wallpaper_host)}}},
        {"stream of another window",
         host(shell::loopback::pages_host),
         "/__ipc/stream?window=settings",
         {{"Cookie", cookie}}},
        {"old command host",
         "ipc.mirevane.localhost:" + std::to_string(port_),
         "/__ipc/stream?window=desktop",
         {{"Cookie", cookie}}},
        {"bad launch token", host(shell::loopback::pages_host), "/launch?token=1234", {}},
        {"empty launch token", host(shell::loopback::pages_host), "/launch?token=", {}},
    };
    // Each case must be answered 403 and must not leak any of the layer page's body.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto headers = c.headers;
        headers.emplace("Host", c.host);
        auto answer = http::get(port_, c.path, headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 403);
        EXPECT_EQ(answer->body.find("layer"), std::string::npos);
    }
    // A call with the right origin but no cookie is refused.
    auto posted = post(R"({"stream":"x","id":1,"command":"get_look"})", {{"Origin", origin()}});
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 403);
    // A call needs its page's origin as well as the cookie.
    for (const http::Headers& headers :
         {http::Headers{{"Cookie", cookie}}, http::Headers{{"Cookie", cookie}, {"Origin", "null"}}}) {
        auto refused = post(R"({"stream":"x","id":1,"command":"get_look"})", headers);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403);
    }
}

TEST_F(LoopbackTest, ALaunchAddressWorksOnceAndGivesAHostOnlyStrictHttpOnlyCookie) {
    shell::WindowSpec spec;
    spec.label = "settings";
    spec.page = "settings.html";
    ASSERT_TRUE(app_.create_window(spec));
    const auto address = server_->launch_address("settings");
    ASSERT_TRUE(address);
    // The launch address lives on the pages origin and carries its token in the query.
    EXPECT_TRUE(address->starts_with(origin() + "/launch?token="));
    const auto path = address->substr(address->find("/launch"));
    auto first = get(shell::loopback::pages_host, path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // Our own page forwards, so the browser sends the new strict cookie with the page's request.
    EXPECT_NE(first->body.find("<meta http-equiv=\"refresh\" content=\"0;url=/settings.html?window=settings\">"),
              std::string::npos);
    const std::string set_cookie = first->get_header_value("Set-Cookie");
    EXPECT_TRUE(set_cookie.starts_with("mirevane-settings="));
    EXPECT_NE(set_cookie.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("; Path=/"), std::string::npos);
    // With no Domain attribute the cookie is host-only and is not sent to the other hosts on the
    // same port.
    EXPECT_EQ(set_cookie.find("Domain"), std::string::npos);
    EXPECT_NE(set_cookie.find("; SameSite=Strict"), std::string::npos);
    // Reusing a launch token is refused.
    auto second = get(shell::loopback::pages_host, path);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 403);
}

TEST_F(LoopbackTest, WindowsFileIsOwnerOnlyAndListsEachWindowsLaunchAddress) {
    const std::string cookie = cookie_for("desktop");
    const auto path = runtime_.path() / "windows.json";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // windows.json is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto file = util::json::parse(util::read_file(path).value()).value();
    ASSERT_EQ(file["windows"].size(), 1u);
    EXPECT_EQ(file["windows"][0]["label"], "desktop");
    // Each window's entry carries its label and the same launch address the server reports.
    EXPECT_EQ(file["windows"][0]["launch"], *server_->launch_address("desktop"));
    // The cookie's secret itself is never written down.
    EXPECT_EQ(util::read_file(path).value().find(cookie.substr(cookie.find('=') + 1)), std::string::npos);
}

TEST_F(LoopbackTest, CleanUpBeforeExitTakesTheTrayTheWindowsAndTheirFilesAway) {
    const auto& folder = runtime_.path();
    // The desktop window is made without decorations, while settings uses the default page.
    const std::string cookie = cookie_for("desktop", "index.html", "", false);
    shell::WindowSpec settings;
    settings.label = "settings";
    ASSERT_TRUE(app_.create_window(settings));
    ASSERT_TRUE(app_.set_tray({"main", "Mirevane", {{"quit", "Quit"}}, {1, 1, {0, 0, 0, 255}}}, nullptr));
    auto stream = open_stream(cookie, "desktop");
    ASSERT_EQ(stream->status(), 200);
    for (const char* name : {"windows.json", "launch-settings.html", "tray.json", "tray-icon.png"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;

    // After clean-up the stream ends, the runtime folder is empty and the old cookie is refused,
    // so a page cannot reattach after exit.
    app_.clean_up_before_exit();
    EXPECT_TRUE(stream->ended());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
    // The page can't come back: its cookie opens nothing any more.
    EXPECT_EQ(open_stream(cookie, "desktop")->status(), 403);
}

// Renames onto a name in a folder, counted as they happen: each atomic save of the file is one.
class Saves {
public:
    // Non-blocking, so that of() reads whatever events are queued and returns instead of waiting
    // for more.
    explicit Saves(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watching_ = ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO) >= 0;
    }
    ~Saves() {
        if (fd_ >= 0) ::close(fd_);
    }
    Saves(const Saves&) = delete;
    Saves& operator=(const Saves&) = delete;
    bool watching() const { return watching_; }
    int of(const std::string& name) {
        // The buffer is aligned for inotify_event, so each event header can be read in place.
        alignas(inotify_event) char buffer[64 * 1024];
        // The loop stops when read fails with nothing left to read, so every call drains all
        // events queued up to that moment.
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // Only events that carry a name are counted. Each record is a header followed by
                // len bytes of padded name, so p moves on by both.
                if (event->len > 0) ++counts_[event->name];
                p += sizeof(inotify_event) + event->len;
            }
        }
        // Counts build up across calls, so this is the total since construction; a name never seen
        // reads as 0.
        return counts_[name];
    }

private:
    int fd_;
    bool watching_ = false;
    std::map<std::string, int> counts_;
};

// Clicks queued behind a busy main thread cost one rewrite of the tray's files, made after them
// with the newest state; a rewrite still pending when the tray is taken away writes nothing.
TEST_F(LoopbackTest, QueuedTrayClicksAreWrittenOnceWithTheNewestState) {
    const auto& folder = runtime_.path();
    ASSERT_TRUE(app_.set_tray({"main", "Mirevane", {{"quit", "Quit"}}, {1, 1, {0, 0, 0, 255}}}, nullptr));
    Saves saves(folder);
    ASSERT_TRUE(saves.watching());
    // A missing or unparsable tray.json counts as a closed menu.
    const auto menu_open = [&] {
        const auto text = util::read_file(folder / "tray.json");
        const auto json = util::json::parse(text ? *text : std::string());
        return json && json->is_object() && json->value("menuOpen", false);
    };
    // Runs `then` on the main thread after every step queued so far, and any it queues itself;
    // `release` lets a held main thread go only once `then` is queued, so no step can slip ahead.
    const auto after_queued = [&](std::function<void(shell::App&)> then, std::promise<void>& release) {
        std::promise<void> done;
        // The inner step is queued from the main thread while then runs, so it comes after
        // anything then queued and its done marks the end of all of them.
        ASSERT_TRUE(app_.run_on_main([&](shell::App& app) {
            then(app);
            (void)app.run_on_main([&](shell::App&) { done.set_value(); });
        }));
        // The held main thread is let go only after the outer step is queued, so no step can run
        // before it.
        release.set_value();
        ASSERT_EQ(done.get_future().wait_for(deadline_after), std::future_status::ready);
    };

    std::promise<void> release;
    // The main thread blocks here until release is set. A shared_future can be copied, unlike
    // std::future, so the lambda stays copyable.
    ASSERT_TRUE(app_.run_on_main([released = release.get_future().share()](shell::App&) { released.wait(); }));
    // 201 clicks queue up behind the held thread and end with a right click, so the newest state
    // has the menu open.
    for (int i = 0; i < 100; ++i) {
        app_.click_tray_icon(shell::MouseButton::Right);
        app_.click_tray("quit");
    }
    app_.click_tray_icon(shell::MouseButton::Right);
    after_queued([](shell::App&) {}, release);
    EXPECT_TRUE(menu_open());
    // All those clicks lead to one save of tray.json, and since only the menu state changed, the
    // icon is not saved at all.
    EXPECT_EQ(saves.of("tray.json"), 1);
    EXPECT_EQ(saves.of("tray-icon.png"), 0);

    std::promise<void> held;
    ASSERT_TRUE(app_.run_on_main([released = held.get_future().share()](shell::App&) { released.wait(); }));
    app_.click_tray("quit");
    // The quit click is queued first and clean-up runs after it on the main thread, so the tray is
    // removed while the rewrite from that click is still pending.
    after_queued([](shell::App& app) { app.clean_up_before_exit(); }, held);
    EXPECT_FALSE(std::filesystem::exists(folder / "tray.json"));
    // The count stays at the single save from before, so the pending rewrite wrote nothing.
    EXPECT_EQ(saves.of("tray.json"), 1);
}

TEST_F(LoopbackTest, ServesPagesWithThePolicyAndTheFallbacks) {
    const std::string cookie = cookie_for("desktop");
    auto root = get(shell::loopback::pages_host, "/", {{"Cookie", cookie}});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->body, "<p>layer</p>");
    // The served header is the policy the callback built, followed by script-src 'self' and the
    // script hashes.
    EXPECT_EQ(root->get_header_value("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' http://" + host(shell::loopback::wallpaper_host) +
                  " data:; connect-src ipc: http://" + host(shell::loopback::pages_host) +
                  "; script-src 'self' 'sha256-x'");
    // A path without an extension is served from the matching .html page.
    auto settings = get(shell::loopback::pages_host, "/settings", {{"Cookie", cookie}});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->body, "<p>settings</p>");
    // Decoded once: "%2573" is "%73" as a name, which names nothing, so the layer page answers.
    auto once = get(shell::loopback::pages_host, "/assets/main.j%2573", {{"Cookie", cookie}});
    ASSERT_TRUE(once);
    EXPECT_EQ(once->body, "<p>layer</p>");
    // A single percent-escape is decoded once, so this path names the script.
    auto encoded = get(shell::loopback::pages_host, "/assets/main.j%73", {{"Cookie", cookie}});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->body, "console.log(1)");
    auto script = get(shell::loopback::pages_host, "/assets/main.js", {{"Cookie", cookie}});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "console.log(1)");
    // The policy header comes only with the page, not with the script.
    EXPECT_FALSE(script->has_header("Content-Security-Policy"));
}

TEST_F(LoopbackTest, AWindowsInitialisationScriptRunsFromOurOriginBeforeThePage) {
    const std::string cookie = cookie_for("desktop", "headed.html", "window.__MIREVANE_ALIGN__ = true;");
    const std::string other = cookie_for("settings", "headed.html");
    auto page = get(shell::loopback::pages_host, "/headed.html?window=desktop", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    // The init script's tag goes first in head, ahead of the page's own script, and names the
    // window in its query.
    EXPECT_EQ(page->body,
              "<!doctype html><html><head><script src=\"/__init.js?window=desktop\"></script><script type=\"module\" "
              "src=\"/assets/main.js\"></script></head></html>");
    auto script = get(shell::loopback::pages_host, "/__init.js?window=desktop", {{"Cookie", cookie}});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    // The init script is served exactly as the window spec gave it.
    EXPECT_EQ(script->body, "window.__MIREVANE_ALIGN__ = true;");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");

    auto plain = get(shell::loopback::pages_host, "/headed.html?window=settings", {{"Cookie", other}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body.find("__init.js"), std::string::npos);
    auto none = get(shell::loopback::pages_host, "/__init.js?window=settings", {{"Cookie", other}});
    ASSERT_TRUE(none);
    // A window with no init script gets no tag, and asking for its script gives 404.
    EXPECT_EQ(none->status, 404);
    // A label in the query that names no window, here escaped markup, is never copied into the
    // page.
    auto unknown = get(shell::loopback::pages_host, "/headed.html?window=%3Cscript%3E", {{"Cookie", other}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->body.find("__init.js"), std::string::npos);
}

TEST_F(LoopbackTest, WallpaperSchemeHasNothingToShowYet) {
    const std::string cookie = cookie_for("desktop");
    for (const char* path : {"/current", "/current?v=5", "/other"}) {
        SCOPED_TRACE(path);
        // No cookie is sent: the run's path segment is what lets the request in, as the refusal of
        // a wrong segment shows.
        auto answer = get(shell::loopback::wallpaper_host, wallpaper_path(path));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
        // Exactly one Cache-Control header is sent, not a duplicate.
        EXPECT_EQ(answer->get_header_value_count("Cache-Control"), 1u);
        EXPECT_TRUE(answer->body.empty());
    }
}

TEST_F(LoopbackTest, OneOrderedStreamCarriesAnswersAndSubscribedEvents) {
    app_.set_command_handler([](shell::App& app, const shell::Invocation& call, shell::Reply reply) {
        // An event sent before the answer must reach the page first.
        (void)app.emit("look", Json{{"from", call.command}});
        reply(Json{{"answer", call.command}, {"window", call.window}});
    });
    const std::string cookie = cookie_for("desktop");
    auto stream = open_stream(cookie, "desktop");
    ASSERT_EQ(stream->status(), 200);
    // The first message on every stream is ready, and it carries the stream id that calls must
    // name.
    auto ready = stream->next();
    ASSERT_TRUE(ready);
    ASSERT_EQ((*ready)["kind"], "ready");
    const std::string id = (*ready)["stream"].get<std::string>();

    call(cookie, id, 1, "plugin:event|listen", {{"event", "look"}});
    auto listened = stream->next();
    ASSERT_TRUE(listened);
    EXPECT_EQ((*listened)["kind"], "answer");
    EXPECT_EQ((*listened)["id"], 1);
    EXPECT_EQ((*listened)["ok"], true);
    // The value of the listen answer is the listener id that unlisten needs later.
    const auto listener = (*listened)["value"];

    (void)app_.emit("agents", Json::object());  // not subscribed: never sent
    call(cookie, id, 2, "get_look");
    // The handler's emit comes before its reply, and the stream keeps that order.
    auto event = stream->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (Json{{"kind", "event"}, {"event", "look"}, {"payload", {{"from", "get_look"}}}}));
    auto answer = stream->next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(
        *answer,
        (Json{
            {"kind", "answer"}, {"id", 2}, {"ok", true}, {"value", {{"answer", "get_look"}, {"window", "desktop"}}}}));

    // Unlistening names both the event and the listener id from the listen answer.
    call(cookie, id, 3, "plugin:event|unlisten", {{"event", "look"}, {"eventId", listener}});
    auto unlistened = stream->next();
    ASSERT_TRUE(unlistened);
    EXPECT_EQ((*unlistened)["id"], 3);
    call(cookie, id, 4, "get_look");
    auto after = stream->next();
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["kind"], "answer");  // no event any more
    EXPECT_EQ((*after)["id"], 4);

    server_->stop();
    // Stopping the server ends an open stream.
    EXPECT_TRUE(stream->ended());
}

TEST_F(LoopbackTest, APageThatStopsReadingLosesItsStreamWhileEmitGoesOn) {
    const std::string cookie = cookie_for("desktop");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // A small window, so the server's side fills up soon.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The 30-second receive timeout keeps the recv calls below from blocking forever.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /__ipc/stream?window=desktop HTTP/1.1\r\nHost: " + host(shell::loopback::pages_host) +
        "\r\nOrigin: " + origin() + "\r\nCookie: " + cookie + "\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string seen;
    char buffer[65536];
    // Bytes are read until both the ready message and the end of its frame have arrived.
    while (seen.find("\"kind\":\"ready\"") == std::string::npos || seen.find("}\n\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << "no ready message";
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    // 10 is the length of the text "stream":" including its quotes, so at points to the first
    // character of the id.
    const auto at = seen.find("\"stream\":\"") + 10;
    const std::string id = seen.substr(at, seen.find('"', at) - at);
    call(cookie, id, 1, "plugin:event|listen", {{"event", "look"}});

    // The page reads nothing more; every emit still returns at once.
    const std::string filler(64 * 1024, 'x');
    // 1024 events of 64 KiB filler come to 64 MiB queued for one page.
    constexpr int events = 1024;  // well past what the sockets between us can hold
    for (int i = 0; i < events; ++i) EXPECT_TRUE(app_.emit("look", Json{{"n", i}, {"filler", filler}}));

    // Once a write has waited its time, the server ends the stream: calls naming it are refused,
    // and the page sees the end long before everything queued could have reached it.
    const auto deadline = std::chrono::steady_clock::now() + deadline_after;
    bool dropped = false;
    // The post is repeated every 200 ms until a call naming the stream is refused, which shows the
    // server has dropped it.
    while (!dropped && std::chrono::steady_clock::now() < deadline) {
        const Json body = {{"stream", id}, {"id", 2}, {"command", "get_look"}};
        auto posted = post(body.dump(), {{"Cookie", cookie}, {"Origin", origin()}});
        dropped = posted && posted->status == 403;
        if (!dropped) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(dropped) << "the stream is still open";
    std::size_t received = 0;
    bool ended = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // A reset counts as an end just as an orderly close does.
            ended = n == 0 || errno == ECONNRESET;
            break;
        }
        received += static_cast<std::size_t>(n);
    }
    ::close(fd);
    EXPECT_TRUE(ended) << "the stream is still open";
    // Fewer bytes arrived than were emitted, so the server dropped queued data instead of
    // delivering all of it.
    EXPECT_LT(received, events * filler.size());

    // The server serves the next page as before.
    auto stream = open_stream(cookie, "desktop");
    auto ready = stream->next();
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["kind"], "ready");
    server_->stop();
}

TEST_F(LoopbackTest, ShellCommandsOutsideTheCapabilityAreRejectedNamingThem) {
    const std::string cookie = cookie_for("settings", "settings.html");
    auto stream = open_stream(cookie, "settings");
    auto ready = stream->next();
    ASSERT_TRUE(ready);
    const std::string id = (*ready)["stream"].get<std::string>();
    // plugin:window|close is outside the settings window's capability.
    call(cookie, id, 9, "plugin:window|close");
    auto answer = stream->next();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], false);
    // The error text names the refused command.
    EXPECT_NE((*answer)["error"].get<std::string>().find("plugin:window|close"), std::string::npos);
    server_->stop();
}

TEST_F(LoopbackTest, AWindowWithAnotherLabelCantSubscribe) {
    const std::string cookie = cookie_for("other");
    auto stream = open_stream(cookie, "other");
    auto ready = stream->next();
    ASSERT_TRUE(ready);
    // The label other is outside the capability's window list, so even listen is refused.
    call(cookie, (*ready)["stream"].get<std::string>(), 1, "plugin:event|listen", {{"event", "look"}});
    auto answer = stream->next();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], false);
    EXPECT_NE((*answer)["error"].get<std::string>().find("plugin:event|listen"), std::string::npos);
    server_->stop();
}

TEST_F(LoopbackTest, ARepeatedKeyInsideAnArgumentRefusesTheCallNamingThatArgument) {
    // The app's real dispatcher reads the arguments here, so its own error texts are checked.
    app_.set_command_handler(commands::dispatch);
    const std::string cookie = cookie_for("desktop");
    auto stream = open_stream(cookie, "desktop");
    auto ready = stream->next();
    ASSERT_TRUE(ready);
    const std::string id = (*ready)["stream"].get<std::string>();
    struct Case {
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {R"({"level":1,"level":2})",
         "The command `set_volume` can't read its argument `level`: duplicate field `level`"},
        {R"({"regions":[{"id":"a","x":1,"x":2,"y":0,"width":1,"height":1}]})",
         "The command `set_hit_regions` can't read its argument `regions`: duplicate key `x` at line 1 column 20"},
    };
    int call_id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The command is picked from the expected error text, so each case needs only two fields.
        const Json command = c.error.find("set_volume") != std::string::npos ? "set_volume" : "set_hit_regions";
        // The body is assembled as text, so the duplicated keys reach the server exactly as
        // written.
        const std::string body = R"({"stream":)" + Json(id).dump() + R"(,"id":)" + std::to_string(call_id) +
                                 R"(,"command":)" + command.dump() + R"(,"args":)" + c.args + "}";
        auto posted = post(body, {{"Cookie", cookie}, {"Origin", origin()}});
        ASSERT_TRUE(posted);
        // These calls are accepted with 202; the refusal arrives on the stream as a failed answer
        // that names the argument.
        EXPECT_EQ(posted->status, 202);
        auto answer = stream->next();
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["id"], call_id);
        EXPECT_EQ((*answer)["ok"], false);
        EXPECT_EQ((*answer)["error"], c.error);
        ++call_id;
    }
    server_->stop();
}

TEST_F(LoopbackTest, MalformedCallsAreRefused) {
    const std::string cookie = cookie_for("desktop");
    // The bodies cover: empty, not JSON, not an object, missing stream, missing command, a
    // repeated top-level key, a repeated args, broken args, and a repeated key inside an array in
    // args. Each one is answered 400.
    for (const char* body : {"", "not json", "[]", R"({"id":1,"command":"x"})", R"({"stream":"s","id":1})",
                             R"({"stream":"s","id":1,"command":"x","x":1,"x":2})",
                             R"({"stream":"s","id":1,"command":"x","args":{},"args":{}})",
                             R"({"stream":"s","id":1,"command":"x","args":{"a":[}})",
                             R"({"stream":"s","id":1,"command":"x","args":[{"a":1,"a":2}]})"}) {
        SCOPED_TRACE(body);
        auto posted = post(body, {{"Cookie", cookie}, {"Origin", origin()}});
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, 400);
    }
}

TEST(AcceptEncoding, BrotliOnlyWhenTheClientTakesIt) {
    struct Case {
        const char* header;
        bool brotli;
    };
    // Tokens are matched without regard to case and after trimming spaces. A q of zero in any
    // spelling refuses, the wildcard doesn't count as Brotli, and brotli is a different token from
    // br.
    const Case cases[] = {
        {"gzip, deflate, br", true},
        {"br", true},
        {"BR;q=0.5", true},
        {"gzip, br;q=1.0", true},
        {"", false},
        {"gzip", false},
        {"br;q=0", false},
        {"br;q=0.000", false},
        {"brotli", false},
        {"gzip;q=1, *", false},
        {" deflate ,  br ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(shell::loopback::accepts_brotli(c.header), c.brotli);
    }
}

// A window the user can close is closed when its page goes away (the tab closed); the
// layer, which has no frame to close it by, stays.
class ClosedPages : public LoopbackTest {
protected:
    // These run before SetUp, which hands them to the server: a 2-second grace and a 4-second load
    // limit.
    ClosedPages() {
        grace_ = 2s;
        page_load_ = 4s;
    }

    std::unique_ptr<StreamReader> ready_stream(const std::string& cookie, const std::string& label) {
        auto stream = open_stream(cookie, label);
        EXPECT_EQ(stream->status(), 200);
        const auto ready = stream->next();
        // Each stream opened here must start with ready, so a caller knows the page is attached.
        EXPECT_TRUE(ready && (*ready)["kind"] == "ready");
        return stream;
    }

    // Waits for a state the I/O thread brings about.
    static bool until(const std::function<bool()>& done) {
        // Polls every 5 ms and gives up after the deadline, returning false.
        const auto deadline = std::chrono::steady_clock::now() + deadline_after;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The settings window and another with a page each. Closing the settings page, then the
    // other's, lets a test wait for the other window to go: the settings grace has ended by then.
    struct TwoPages {
        std::string settings;  // the settings window's cookie
        std::unique_ptr<StreamReader> settings_page;
        std::unique_ptr<StreamReader> other_page;
    };
    TwoPages two_pages() {
        TwoPages pages;
        pages.settings = cookie_for("settings", "settings.html");
        const std::string other = cookie_for("other", "settings.html");
        pages.settings_page = ready_stream(pages.settings, "settings");
        pages.other_page = ready_stream(other, "other");
        return pages;
    }
    static void close_both(TwoPages& pages) {
        pages.settings_page.reset();
        // The 100 ms gap makes the settings page's grace end before the other page's.
        std::this_thread::sleep_for(100ms);
        pages.other_page.reset();
    }
    bool settings_grace_over() {
        // The other window disappears only after its own grace, which started after the settings
        // grace, so by then the settings grace is over.
        return until([&] { return !app_.has_window("other"); });
    }

    std::vector<std::string> listed() {
        std::vector<std::string> labels;
        const auto file = util::read_file(runtime_.path() / "windows.json");
        // A missing windows.json gives no labels.
        if (!file) return labels;
        const auto parsed = util::json::parse(*file).value();
        for (const auto& window : parsed["windows"]) labels.push_back(window["label"].get<std::string>());
        return labels;
    }
};

TEST_F(ClosedPages, ASettingsPageGoneForgetsItsWindowButNotTheLayers) {
    const std::string layer = cookie_for("desktop", "index.html", "", false);
    const std::string settings = cookie_for("settings", "settings.html");
    auto layer_page = ready_stream(layer, "desktop");
    auto settings_page = ready_stream(settings, "settings");
    // Both pages go. The layer window was made without decorations and so stays, while the
    // settings window goes.
    layer_page.reset();
    settings_page.reset();
    ASSERT_TRUE(until([&] { return !app_.has_window("settings"); }));
    EXPECT_EQ(listed(), std::vector<std::string>{"desktop"});
    EXPECT_FALSE(std::filesystem::exists(runtime_.path() / "launch-settings.html"));
    EXPECT_TRUE(app_.has_window("desktop"));
    // The old settings cookie opens nothing after its window has gone.
    EXPECT_EQ(open_stream(settings, "settings")->status(), 403);
    // A new settings window is a new one, with its own launch.
    shell::WindowSpec again;
    again.label = "settings";
    EXPECT_TRUE(app_.create_window(again));
    // The new settings window gets its own entry and launch address next to the layer's.
    EXPECT_EQ(listed(), (std::vector<std::string>{"desktop", "settings"}));
}

TEST_F(ClosedPages, APageThatComesBackWithinTheGraceKeepsItsWindow) {
    const std::string settings = cookie_for("settings", "settings.html");
    const std::string other = cookie_for("other", "settings.html");
    auto other_page = ready_stream(other, "other");
    // The settings page closes and reopens at once, inside its grace.
    auto before_reload = ready_stream(settings, "settings");
    before_reload.reset();
    // The reload: the same page opens its stream again at once.
    auto after_reload = ready_stream(settings, "settings");
    // The other window's grace ends after the settings window's, which has then been judged.
    other_page.reset();
    ASSERT_TRUE(until([&] { return !app_.has_window("other"); }));
    EXPECT_TRUE(app_.has_window("settings"));
    // Only settings is listed, because the other window has gone and settings was kept.
    EXPECT_EQ(listed(), std::vector<std::string>{"settings"});
}

// Settings asked for while a closed page's grace runs shows the same window: a new launch
// address, which that grace doesn't take away.
TEST_F(ClosedPages, AShowDuringTheGraceKeepsTheWindowAndItsNewLaunch) {
    auto pages = two_pages();
    // The launch address is taken before the pages close, so it can be compared with the one
    // issued by the show.
    const auto first = server_->launch_address("settings");
    close_both(pages);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(app_.window_op("settings", shell::WindowOp::Show));
    const auto next = server_->launch_address("settings");
    ASSERT_TRUE(next);
    // Showing during the grace issues a new launch address.
    EXPECT_NE(next, first);
    ASSERT_TRUE(settings_grace_over());
    EXPECT_TRUE(app_.has_window("settings"));
    EXPECT_TRUE(std::filesystem::exists(runtime_.path() / "launch-settings.html"));
    auto launched = get(shell::loopback::pages_host, next->substr(next->find("/launch")));
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->status, 200);
    // The same window: the cookie it had still opens its page.
    EXPECT_EQ(ready_stream(pages.settings, "settings")->status(), 200);
}

// Close, reopen within the grace, close again just before the first grace ends, reopen just
// after: each close has its own grace, and the window goes only after the last page has.
TEST_F(ClosedPages, EachCloseStartsItsOwnGrace) {
    auto pages = two_pages();
    close_both(pages);
    std::this_thread::sleep_for(100ms);
    // The page reopens and closes at once, which starts a second grace while the first one still
    // runs.
    ready_stream(pages.settings, "settings").reset();
    // The first close's grace has ended, with no stream open at that moment.
    ASSERT_TRUE(settings_grace_over());
    // At the end of the first grace no stream was open, yet the window stays because the second
    // grace still runs.
    EXPECT_TRUE(app_.has_window("settings"));
    auto last = ready_stream(pages.settings, "settings");
    EXPECT_EQ(listed(), std::vector<std::string>{"settings"});
    last.reset();
    // The window goes only after the grace of its last closed page.
    ASSERT_TRUE(until([&] { return !app_.has_window("settings"); }));
    EXPECT_EQ(open_stream(pages.settings, "settings")->status(), 403);
}

// A reload on a slow machine: the page is served again at once, its scripts open its stream
// only after the grace. The window waits for them up to the load limit from the page's load.
TEST_F(ClosedPages, APageStillLoadingHoldsItsWindowUntilItsStreamOrTheLoadLimit) {
    auto pages = two_pages();
    const auto reload = [&] {
        // Fetching the page counts as a load, so the window waits for a stream up to page_load_
        // from this request.
        auto page = get(shell::loopback::pages_host, "/settings.html?window=settings", {{"Cookie", pages.settings}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
    };
    reload();
    close_both(pages);
    ASSERT_TRUE(settings_grace_over());
    // The grace has passed, but the load limit from the reload has not, so the window stays.
    EXPECT_TRUE(app_.has_window("settings"));
    auto after_reload = ready_stream(pages.settings, "settings");

    // Served, then closed before its scripts ran: the window goes once the load limit passes.
    reload();
    after_reload.reset();
    // After the second reload no stream ever opens, so the window goes once 4 seconds have passed
    // since that fetch.
    ASSERT_TRUE(until([&] { return !app_.has_window("settings"); }));
    EXPECT_EQ(open_stream(pages.settings, "settings")->status(), 403);
}

}  // namespace
