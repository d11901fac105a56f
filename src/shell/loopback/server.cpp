#include "shell/loopback/server.hpp"
#include "shell/loopback/tray.hpp"

#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "util/ascii.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/thread.hpp"
#include "util/url.hpp"

extern char** environ;

namespace shell::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

constexpr std::string_view cookie_prefix = "mirevane-";
constexpr std::string_view init_script_path = "/__init.js";

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > 64) return false;
    for (const char c : label)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// name=value pairs of a Cookie header.
std::vector<std::pair<std::string_view, std::string_view>> parse_cookies(std::string_view header) {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    while (!header.empty()) {
        const auto end = header.find(';');
        const std::string_view part = trim(header.substr(0, end));
        const auto eq = part.find('=');
        if (eq != std::string_view::npos) out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return out;
}

// The value of one query parameter, percent-decoded; empty when absent.
std::string query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string() : util::url::percent_decode(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return {};
}

// One page's stream: answers and events in the order they were queued, written by the I/O
// thread. Any thread may queue; queueing never waits for the page.
// Posts work to the I/O thread while it exists; after stop() nothing more is posted.
class Poster {
public:
    explicit Poster(asio::io_context& io) : io_(&io) {}
    template <class F>
    bool post(F&& work) {
        std::lock_guard lock(mutex_);
        if (!io_) return false;
        asio::post(*io_, std::forward<F>(work));
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        io_ = nullptr;
    }

private:
    std::mutex mutex_;
    asio::io_context* io_;
};

struct Stream {
    std::string id;
    std::string window;
    std::shared_ptr<Poster> poster;
    std::size_t backlog = 0;
    std::function<void()> wake;  // writes the queue out, on the I/O thread

    std::mutex mutex;
    std::deque<std::string> queue;
    std::size_t queued_bytes = 0;
    bool closed = false;
    bool wake_pending = false;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
    std::uint64_t next_listener = 1;

    // Queues one message (an event only while the page listens for it) and wakes the writer.
    void push(std::string message, const std::string* event = nullptr) {
        std::lock_guard lock(mutex);
        if (closed) return;
        if (event) {
            const auto it = listeners.find(*event);
            if (it == listeners.end() || it->second.empty()) return;
        }
        queued_bytes += message.size();
        queue.push_back(std::move(message));
        // A page that lets this much pile up has stopped reading: it loses its stream.
        if (queued_bytes > backlog) {
            closed = true;
            queue.clear();
        }
        if (wake_pending) return;
        wake_pending = true;
        poster->post(wake);
    }

    // Ends the stream: the writer closes its connection.
    void end() {
        std::lock_guard lock(mutex);
        closed = true;
        queue.clear();
        if (wake_pending) return;
        wake_pending = true;
        poster->post(wake);
    }
};

// The open streams by id, shared with the event sink, which may outlive the server.
struct Streams {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Stream>> open;

    std::vector<std::shared_ptr<Stream>> all() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<Stream>> out;
        for (const auto& [id, stream] : open) out.push_back(stream);
        return out;
    }
    std::shared_ptr<Stream> find(const std::string& id) {
        std::lock_guard lock(mutex);
        const auto it = open.find(id);
        return it == open.end() ? nullptr : it->second;
    }
    void forget(const std::string& id) {
        std::lock_guard lock(mutex);
        open.erase(id);
    }
};

// A posted call: the envelope read strictly, its arguments one by one, so that a repeated key
// inside one argument refuses that argument by name rather than the whole post.
struct PostedCall {
    Json envelope = Json::object();
    Json args = Json::object();
    std::optional<Invocation::Unreadable> unreadable;
};

util::Result<PostedCall> read_call(std::string_view text) {
    PostedCall call;
    util::json::Reader reader(text);
    if (auto r = reader.begin_object(); !r) return r.error();
    std::optional<std::string_view> args_text;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return key.error();
        if (!*key) break;
        if (call.envelope.contains(**key) || (**key == "args" && args_text))
            return reader.fail("duplicate key `" + **key + "`");
        if (**key == "args") {
            const std::size_t start = reader.offset();
            if (auto r = reader.skip(); !r) return r.error();
            args_text = text.substr(start, reader.offset() - start);
            continue;
        }
        auto value = reader.value();
        if (!value) return value.error();
        call.envelope[**key] = std::move(*value);
    }
    if (auto r = reader.end(); !r) return r.error();
    if (!args_text) return call;

    util::json::Reader args(*args_text);
    if (!args.begin_object()) {
        // Not an object: the commands find no argument in it and say so.
        auto whole = util::json::parse(*args_text);
        if (!whole) return whole.error();
        call.args = std::move(*whole);
        return call;
    }
    for (;;) {
        auto key = args.next_key();
        if (!key) return key.error();
        if (!*key) break;
        const std::size_t start = args.offset();
        if (auto r = args.skip(); !r) return r.error();
        const std::string name = **key;
        if (call.args.contains(name)) {
            if (!call.unreadable) call.unreadable = Invocation::Unreadable{name, "duplicate field `" + name + "`"};
            continue;
        }
        auto value = util::json::parse(args_text->substr(start, args.offset() - start));
        if (!value) {
            if (!call.unreadable) call.unreadable = Invocation::Unreadable{name, value.error().text};
            continue;
        }
        call.args[name] = std::move(*value);
    }
    return call;
}

std::string answer_message(const Json& id, const util::Result<Json>& answer) {
    Json message = Json::object();
    message["kind"] = "answer";
    message["id"] = id;
    message["ok"] = answer.has_value();
    if (answer)
        message["value"] = *answer;
    else
        message["error"] = answer.error().text;
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct WindowEntry {
    std::string page;
    std::string secret;                // the cookie's value for this window
    std::optional<std::string> token;  // the one-time launch token, until used
    std::string launch;                // the launch address last handed out
    std::string init_script;           // runs before the page's own scripts
    NativeHandle handle = 0;
    WindowSpec spec;             // every option it was built with, listed in windows.json
    bool ignore_cursor = false;  // click-through, as the last request set it
};

// A window's options as windows.json lists them.
Json window_options(const WindowSpec& spec, bool ignore_cursor) {
    const auto size = [](const std::optional<WindowSpec::Size>& s) {
        return s ? Json::array({s->width, s->height}) : Json(nullptr);
    };
    Json background = nullptr;
    if (spec.background)
        background = Json::array({spec.background->r, spec.background->g, spec.background->b, spec.background->a});
    return Json::object({
        {"title", spec.title},
        {"page", spec.page},
        {"visible", spec.visible},
        {"decorations", spec.decorations},
        {"transparent", spec.transparent},
        {"resizable", spec.resizable},
        {"minimizable", spec.minimizable},
        {"maximizable", spec.maximizable},
        {"focusable", spec.focusable},
        {"skipTaskbar", spec.skip_taskbar},
        {"shadow", spec.shadow},
        {"centered", spec.centered},
        {"darkTheme", spec.dark_theme},
        {"innerSize", size(spec.inner_size)},
        {"minInnerSize", size(spec.min_inner_size)},
        {"background", background},
        {"initScript", spec.init_script},
        {"ignoreCursorEvents", ignore_cursor},
    });
}

using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

// The HTML that a launch answers with: the page is opened by a navigation of our own origin,
// so the browser sends the new SameSite=Strict cookie with it.
std::string forward_page(std::string_view address) {
    return "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
           std::string(address) + "\"><title>Mirevane</title>";
}

}  // namespace

class Connection;

struct Server::Impl {
    App& app;
    Options options;
    int port = 0;
    Pages pages;
    std::string wallpaper_segment = random_hex(16);

    // Windows and their secrets; any thread.
    mutable std::mutex mutex;
    std::map<std::string, WindowEntry, std::less<>> windows;
    NativeHandle next_handle = 1;
    std::mutex file_mutex;  // orders the writes of windows.json
    bool stopped = false;

    std::shared_ptr<Streams> streams = std::make_shared<Streams>();

    // Open connections, oldest first; the I/O thread only.
    std::list<std::weak_ptr<Connection>> connections;

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::shared_ptr<Poster> poster = std::make_shared<Poster>(io);
    std::jthread thread;

    Impl(App& a, Options o) : app(a), options(std::move(o)) {}

    std::string origin(std::string_view host) const {
        return "http://" + std::string(host) + ":" + std::to_string(port);
    }
    std::string host_header(std::string_view host) const { return std::string(host) + ":" + std::to_string(port); }

    // The label whose cookie the request carries, if any (only `wanted` when given).
    std::optional<std::string> authorised_window(const http::request_header<>& request,
                                                 std::optional<std::string_view> wanted) const {
        std::lock_guard lock(mutex);
        const auto [first, last] = request.equal_range(http::field::cookie);
        for (auto field = first; field != last; ++field) {
            for (const auto& [name, value] : parse_cookies(field->value())) {
                if (!name.starts_with(cookie_prefix)) continue;
                const std::string_view label = name.substr(cookie_prefix.size());
                if (wanted && label != *wanted) continue;
                const auto it = windows.find(label);
                if (it != windows.end() && same_secret(it->second.secret, value)) return std::string(label);
            }
        }
        return std::nullopt;
    }

    void write_windows_file() {
        std::lock_guard file_lock(file_mutex);
        Json list = Json::array();
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            for (const auto& [label, entry] : windows)
                list.push_back(Json::object({{"label", label},
                                             {"launch", entry.launch},
                                             {"options", window_options(entry.spec, entry.ignore_cursor)}}));
        }
        // The wallpaper scheme's base address carries its per-run segment: owner-only, like the addresses.
        Json file = Json::object(
            {{"windows", std::move(list)}, {"wallpaper", origin(wallpaper_host) + "/" + wallpaper_segment}});
        const auto path = options.runtime_folder / "windows.json";
        if (auto saved = util::save_atomic(path, util::json::pretty(file), util::Access::OwnerOnly); !saved)
            util::diag("Writing " + path.string() + " failed: " + saved.error().text);
    }

    std::filesystem::path launch_file(std::string_view label) const {
        return options.runtime_folder / ("launch-" + std::string(label) + ".html");
    }

    // Takes the window away unless it has been replaced (another handle) since; answers
    // whether it went.
    bool drop_window(const std::string& label, std::optional<NativeHandle> only) {
        bool last = false;
        {
            std::lock_guard lock(mutex);
            const auto it = windows.find(label);
            if (it == windows.end() || (only && it->second.handle != *only)) return false;
            windows.erase(it);
            last = windows.empty();
        }
        for (const auto& stream : streams->all())
            if (stream->window == label) stream->end();
        std::error_code ignored;
        std::filesystem::remove(launch_file(label), ignored);
        if (!last) {
            write_windows_file();
            return true;
        }
        std::lock_guard file_lock(file_mutex);
        std::filesystem::remove(options.runtime_folder / "windows.json", ignored);
        return true;
    }

    // A page's stream ended. A window the user can close (it has a frame) whose pages have all
    // gone counts as closed, as its frame's close button would; a reload opens a stream again
    // within the grace. The I/O thread only.
    void page_gone(const std::string& label) {
        std::optional<NativeHandle> handle;
        {
            std::lock_guard lock(mutex);
            const auto it = windows.find(label);
            if (stopped || it == windows.end() || !it->second.spec.decorations) return;
            handle = it->second.handle;
        }
        if (has_live_stream(label)) return;
        auto timer = std::make_shared<asio::steady_timer>(io, options.limits.closed_page_grace);
        timer->async_wait([this, timer, label, handle](beast::error_code ec) {
            if (ec || has_live_stream(label)) return;
            {
                std::lock_guard lock(mutex);
                if (stopped) return;
            }
            if (drop_window(label, handle)) app.forget_window(label);
        });
    }

    void run_browser(const std::string& address) {
        if (!options.browser_command) return;
        std::vector<std::string> words;
        std::istringstream split(*options.browser_command);
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty()) return;
        // The address is one argument of its own: no shell ever reads it.
        words.push_back(address);
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // The browser starts clean: no signal blocked or ignored as ours are, none of our descriptors.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int number : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, number);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = 0;
        const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) {
            util::diag("Starting the browser command " + words[0] + " failed: " + util::system_error(failed).text);
            return;
        }
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    }

    // A fresh one-time launch address for a window, listed in windows.json and written to the
    // window's owner-only launch file; answers the file's path.
    std::optional<std::filesystem::path> issue_launch(const std::string& label) {
        std::string address;
        {
            std::lock_guard lock(mutex);
            const auto it = windows.find(label);
            if (it == windows.end()) return std::nullopt;
            it->second.token = random_hex(32);
            it->second.launch = origin(pages_host) + "/launch?token=" + *it->second.token;
            address = it->second.launch;
        }
        write_windows_file();
        const auto file = launch_file(label);
        if (auto saved = util::save_atomic(file, forward_page(address), util::Access::OwnerOnly); !saved) {
            util::diag("Writing " + file.string() + " failed: " + saved.error().text);
            return std::nullopt;
        }
        return file;
    }

    bool has_live_stream(const std::string& label) {
        for (const auto& stream : streams->all())
            if (stream->window == label) return true;
        return false;
    }

    void accept();
    void admit(tcp::socket socket);
};

// One connection: HTTP requests one after another, until it turns into a page's stream.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server::Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)), timer_(server.io) {}

    void start() { read_header(server_.options.limits.header_time); }

    bool credentialed() const { return credentialed_; }

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
        timer_.cancel();
        if (events_) {
            {
                std::lock_guard lock(events_->mutex);
                events_->closed = true;
                events_->queue.clear();
            }
            server_.streams->forget(events_->id);
            server_.page_gone(events_->window);
        }
        for (auto it = server_.connections.begin(); it != server_.connections.end(); ++it) {
            if (it->lock().get() == this) {
                server_.connections.erase(it);
                break;
            }
        }
    }

    // Writes what the page's stream has queued; the I/O thread only.
    void pump() {
        if (closed_ || writing_ || !events_) return;
        std::string frames;
        bool overflow = false;
        {
            std::lock_guard lock(events_->mutex);
            events_->wake_pending = false;
            overflow = events_->closed;
            for (const auto& message : events_->queue) frames += "data: " + message + "\n\n";
            events_->queue.clear();
            events_->queued_bytes = 0;
        }
        if (overflow) return close();
        if (frames.empty()) return;
        write_stream(std::make_shared<std::string>(std::move(frames)));
    }

    // One write on the page's stream, then whatever was queued meanwhile. A page that stops
    // reading loses its stream after the write's deadline.
    void write_stream(const std::shared_ptr<std::string>& out) {
        writing_ = true;
        timer_.expires_after(server_.options.limits.write_time);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->close();
        });
        asio::async_write(stream_.socket(), asio::buffer(*out),
                          [self = shared_from_this(), out](beast::error_code ec, std::size_t) {
                              self->writing_ = false;
                              self->timer_.cancel();
                              if (ec) return self->close();
                              self->pump();
                          });
    }

private:
    void read_header(std::chrono::milliseconds limit) {
        const auto& limits = server_.options.limits;
        header_.emplace();
        header_->header_limit(static_cast<std::uint32_t>(limits.header_block));
        header_->body_limit(boost::none);
        buffer_.max_size(limits.header_block + limits.call_body);
        stream_.expires_after(limit);
        http::async_read_header(
            stream_, buffer_, *header_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    // Between requests: the connection may idle, then a new request's header has its own time.
    void wait_for_next() {
        if (buffer_.size() > 0) return read_header(server_.options.limits.header_time);
        stream_.expires_after(server_.options.limits.idle_time);
        stream_.async_read_some(buffer_.prepare(1024),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec) return self->close();
                                    self->buffer_.commit(n);
                                    self->read_header(self->server_.options.limits.header_time);
                                });
    }

    void on_header(beast::error_code ec) {
        if (ec == http::error::header_limit) return refuse(http::status::request_header_fields_too_large);
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof)
            return close();
        if (ec) return refuse(http::status::bad_request);
        const auto& limits = server_.options.limits;
        const Request& request = header_->get();
        if (request.method_string().size() + request.target().size() + 10 > limits.request_line ||
            static_cast<std::size_t>(std::distance(request.begin(), request.end())) > limits.header_fields)
            return refuse(http::status::request_header_fields_too_large);
        if (request.count(http::field::host) != 1) return refuse(http::status::bad_request);
        const std::string_view host = request[http::field::host];
        std::string_view target = request.target();
        // An absolute-form target must name the host the request is sent to.
        if (!target.starts_with("/")) {
            constexpr std::string_view scheme = "http://";
            if (!util::ascii::starts_with_ignoring_case(target, scheme)) return refuse(http::status::bad_request);
            target.remove_prefix(scheme.size());
            const auto path_at = target.find('/');
            const std::string_view authority = target.substr(0, path_at);
            if (!util::ascii::equals_ignoring_case(authority, host)) return refuse(http::status::bad_request);
            target = path_at == std::string_view::npos ? std::string_view("/") : target.substr(path_at);
        }
        const auto q = target.find('?');
        path_ = std::string(target.substr(0, q));
        query_ = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));

        const bool pages = util::ascii::equals_ignoring_case(host, server_.host_header(pages_host));
        const bool wallpaper = util::ascii::equals_ignoring_case(host, server_.host_header(wallpaper_host));
        if (!pages && !wallpaper) return refuse(http::status::forbidden);
        if (request.count(http::field::origin) > 0 && request[http::field::origin] != server_.origin(pages_host))
            return refuse(http::status::forbidden);
        if (wallpaper) return serve_wallpaper();
        return serve_pages();
    }

    void serve_pages() {
        const Request& request = header_->get();
        const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
        if (get && path_ == "/launch") return launch();
        if (request.method() == http::verb::post && path_ == invoke_path) {
            // A call comes from a page of ours: its origin and its window's cookie, before its body.
            if (request[http::field::origin] != server_.origin(pages_host)) return refuse(http::status::forbidden);
            if (!server_.authorised_window(request, std::nullopt)) return refuse(http::status::forbidden);
            credentialed_ = true;
            return read_call_body();
        }
        if (!get) return refuse(http::status::forbidden);
        if (path_ == stream_path) {
            const std::string label = query_value(query_, "window");
            if (!server_.authorised_window(request, std::string_view(label))) return refuse(http::status::forbidden);
            credentialed_ = true;
            return open_stream(label);
        }
        if (!server_.authorised_window(request, std::nullopt)) return refuse(http::status::forbidden);
        credentialed_ = true;
        // A window's initialisation script is a file of our origin, so the policy lets it run.
        std::string init_script;
        const std::string window = query_value(query_, "window");
        {
            std::lock_guard lock(server_.mutex);
            if (const auto it = server_.windows.find(window); it != server_.windows.end())
                init_script = it->second.init_script;
        }
        if (path_ == init_script_path) {
            if (init_script.empty()) return answer(http::status::not_found, "", "text/plain");
            return answer(http::status::ok, init_script, "text/javascript");
        }
        // The page rules decode the path themselves, so they get it as it came.
        const bool brotli = accepts_brotli(request[http::field::accept_encoding]);
        PageAnswer page = serve_page(server_.pages, path_, brotli);
        if (page.policy && !init_script.empty()) {
            if (page.brotli) {
                auto plain = brotli_decompress(
                    std::span(reinterpret_cast<const std::uint8_t*>(page.body.data()), page.body.size()));
                if (!plain) return answer(http::status::internal_server_error, plain.error().text, "text/plain");
                page.body = std::move(*plain);
                page.brotli = false;
            }
            // Before every script of the page's own: a classic script in the head runs before its modules.
            const std::string tag =
                "<script src=\"" + std::string(init_script_path) + "?window=" + window + "\"></script>";
            const auto head = page.body.find("<head>");
            page.body.insert(head == std::string::npos ? 0 : head + 6, tag);
        }
        auto response = make_response(static_cast<http::status>(page.status), std::move(page.body), page.content_type);
        if (page.policy) response->set("Content-Security-Policy", *page.policy);
        if (page.brotli) response->set(http::field::content_encoding, "br");
        response->set(http::field::vary, "Accept-Encoding");
        send(response);
    }

    void launch() {
        const std::string token = query_value(query_, "token");
        std::optional<std::string> label;
        std::string secret;
        std::string page;
        {
            std::lock_guard lock(server_.mutex);
            for (auto& [name, entry] : server_.windows) {
                if (entry.token && !token.empty() && same_secret(*entry.token, token)) {
                    entry.token.reset();  // one time only
                    label = name;
                    secret = entry.secret;
                    page = entry.page;
                    break;
                }
            }
        }
        if (!label) return refuse(http::status::forbidden);
        // Used: the file that carried the address goes.
        std::error_code ignored;
        std::filesystem::remove(server_.launch_file(*label), ignored);
        auto response = make_response(http::status::ok, forward_page("/" + page + "?window=" + *label), "text/html");
        // Host-only: no other host, nor any other server on this machine's names, ever receives it.
        response->set(http::field::set_cookie,
                      std::string(cookie_prefix) + *label + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
        send(response);
    }

    void read_call_body() {
        const auto& limits = server_.options.limits;
        // A length past the limit is refused before any of the body is read.
        if (const auto length = header_->content_length(); length && *length > limits.call_body)
            return refuse(http::status::payload_too_large);
        body_.emplace(std::move(*header_));
        header_.reset();
        body_->body_limit(limits.call_body);
        stream_.expires_after(limits.body_time);
        http::async_read(stream_, buffer_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit) return self->refuse(http::status::payload_too_large);
            if (ec) return self->close();
            self->call(self->body_->get());
        });
    }

    void call(const http::request<http::string_body>& request) {
        auto posted = read_call(request.body());
        const Json* body = posted ? &posted->envelope : nullptr;
        if (!body || !body->contains("stream") || !(*body)["stream"].is_string() || !body->contains("command") ||
            !(*body)["command"].is_string() || !body->contains("id"))
            return answer(http::status::bad_request, "A call needs stream, id and command", "text/plain");
        auto stream = server_.streams->find((*body)["stream"].get<std::string>());
        if (!stream) return answer(http::status::forbidden, "Forbidden", "text/plain");
        // The call's cookie must be its stream's window.
        if (!server_.authorised_window(request, std::string_view(stream->window)))
            return answer(http::status::forbidden, "Forbidden", "text/plain");
        answer(http::status::accepted, "", "text/plain");

        Invocation invocation;
        invocation.command = (*body)["command"].get<std::string>();
        invocation.window = stream->window;
        invocation.args = std::move(posted->args);
        invocation.unreadable = std::move(posted->unreadable);
        const Json id = (*body)["id"];

        if (auto allowed = server_.app.authorize(invocation, true); !allowed) {
            stream->push(answer_message(id, allowed.error()));
            return;
        }
        if (is_shell_command(invocation.command)) {
            const Json* event =
                invocation.args.is_object() && invocation.args.contains("event") ? &invocation.args["event"] : nullptr;
            if (!event || !event->is_string()) {
                stream->push(answer_message(id, util::Error{invocation.command + " needs an event name"}));
                return;
            }
            const std::string name = event->get<std::string>();
            util::Result<Json> result = Json(nullptr);
            {
                std::lock_guard lock(stream->mutex);
                if (invocation.command == "plugin:event|listen") {
                    const std::uint64_t listener = stream->next_listener++;
                    stream->listeners[name].insert(listener);
                    result = Json(listener);
                } else if (invocation.command == "plugin:event|unlisten") {
                    const auto& listener = invocation.args.contains("eventId") ? invocation.args["eventId"] : Json();
                    if (listener.is_number_integer() && listener.get<std::int64_t>() > 0)
                        stream->listeners[name].erase(static_cast<std::uint64_t>(listener.get<std::int64_t>()));
                } else {
                    result = util::Error{"There's no command named `" + invocation.command + "`"};
                }
            }
            stream->push(answer_message(id, result));
            return;
        }
        std::weak_ptr<Stream> target = stream;
        server_.app.invoke(std::move(invocation), [target, id](const util::Result<Json>& result) {
            if (auto stream = target.lock()) stream->push(answer_message(id, result));
        });
    }

    void open_stream(const std::string& label) {
        auto stream = std::make_shared<Stream>();
        stream->id = random_hex(16);
        stream->window = label;
        stream->poster = server_.poster;
        stream->backlog = server_.options.limits.stream_backlog;
        stream->wake = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->pump();
        };
        {
            std::lock_guard lock(server_.mutex);
            if (server_.stopped) return close();
        }
        {
            std::lock_guard lock(server_.streams->mutex);
            server_.streams->open[stream->id] = stream;
        }
        events_ = stream;
        // The connection is now the page's: no more requests, no deadline while it idles, and
        // its request buffers go.
        stream_.expires_never();
        header_.reset();
        buffer_ = beast::flat_buffer();
        write_stream(std::make_shared<std::string>(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n"));
        stream->push(Json::object({{"kind", "ready"}, {"stream", stream->id}, {"window", label}}).dump());
        // A page sends nothing more on its stream: any read's end is the page's end.
        auto sink = std::make_shared<std::array<char, 64>>();
        stream_.socket().async_read_some(
            asio::buffer(*sink), [self = shared_from_this(), sink](beast::error_code, std::size_t) { self->close(); });
    }

    void serve_wallpaper() {
        const Request& request = header_->get();
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return refuse(http::status::forbidden);
        const std::string prefix = "/" + server_.wallpaper_segment;
        if (!path_.starts_with(prefix + "/")) return refuse(http::status::forbidden);
        credentialed_ = true;
        SchemeRequest scheme{path_.substr(prefix.size()), query_};
        auto poster = server_.poster;
        stream_.expires_never();
        server_.app.handle_scheme(
            "wallpaper", std::move(scheme), [poster, self = shared_from_this()](SchemeResponse result) {
                poster->post([self, result = std::move(result)]() mutable {
                    std::string type = "application/octet-stream";
                    for (const auto& [name, value] : result.headers)
                        if (name == "Content-Type") type = value;
                    auto response =
                        self->make_response(static_cast<http::status>(result.status), std::move(result.body), type);
                    for (const auto& [name, value] : result.headers)
                        if (name != "Content-Type") response->set(name, value);
                    self->send(response);
                });
            });
    }

    std::shared_ptr<Response> make_response(http::status status, std::string body, std::string_view type) {
        auto response = std::make_shared<Response>(status, 11);
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->body() = std::move(body);
        response->prepare_payload();
        return response;
    }

    void answer(http::status status, std::string body, std::string_view type) {
        send(make_response(status, std::move(body), type));
    }

    // An answer after which the connection ends: nothing more of this request is read.
    void refuse(http::status status) {
        auto response = make_response(status, std::string(http::obsolete_reason(status)), "text/plain");
        response->keep_alive(false);
        send(response);
    }

    void send(const std::shared_ptr<Response>& response) {
        const bool head = header_ && header_->get().method() == http::verb::head;
        if (head) response->body().clear();  // the length stays that of the body a GET would get
        const bool keep = response->keep_alive() && (header_ ? header_->get().keep_alive() : body_->get().keep_alive());
        response->keep_alive(keep);
        stream_.expires_after(server_.options.limits.write_time);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response, keep](beast::error_code ec, std::size_t) {
                              self->header_.reset();
                              self->body_.reset();
                              if (ec) return self->close();
                              if (!keep) return self->finish();
                              self->wait_for_next();
                          });
    }

    // Ends a connection after its last answer. Closing with the client's bytes still unread would
    // reset the connection and could take the answer with it, so what is still coming is read
    // and dropped for a moment first, within a small budget.
    void finish() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        buffer_ = beast::flat_buffer();
        drained_ = 0;
        stream_.expires_after(std::chrono::seconds(1));
        drain();
    }

    void drain() {
        constexpr std::size_t budget = 4 * 1024 * 1024;
        auto scratch = std::make_shared<std::array<char, 16384>>();
        stream_.async_read_some(asio::buffer(*scratch),
                                [self = shared_from_this(), scratch](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > budget) return self->close();
                                    self->drain();
                                });
    }

    Server::Impl& server_;
    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> header_;
    std::optional<http::request_parser<http::string_body>> body_;
    std::string path_;
    std::string query_;
    std::shared_ptr<Stream> events_;
    std::size_t drained_ = 0;
    bool credentialed_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

void Server::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) admit(std::move(socket));
        accept();
    });
}

void Server::Impl::admit(tcp::socket socket) {
    // Past the limit the oldest connection that has shown no credential makes room.
    if (connections.size() >= options.limits.connections) {
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            auto connection = it->lock();
            if (!connection) {
                connections.erase(it);
                break;
            }
            if (!connection->credentialed()) {
                connection->close();
                break;
            }
        }
        if (connections.size() >= options.limits.connections) {
            beast::error_code ignored;
            socket.close(ignored);
            return;
        }
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections.push_back(connection);
    connection->start();
}

bool accepts_brotli(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        const auto end = accept_encoding.find(',');
        std::string_view item = trim(accept_encoding.substr(0, end));
        const auto semicolon = item.find(';');
        const std::string_view coding = trim(item.substr(0, semicolon));
        if (util::ascii::equals_ignoring_case(coding, "br")) {
            if (semicolon == std::string_view::npos) return true;
            // "q=0" (any number of zero decimals) refuses it.
            std::string_view weight = trim(item.substr(semicolon + 1));
            if (!util::ascii::starts_with_ignoring_case(weight, "q=")) return true;
            weight.remove_prefix(2);
            return weight.find_first_not_of("0.") != std::string_view::npos;
        }
        if (end == std::string_view::npos) break;
        accept_encoding.remove_prefix(end + 1);
    }
    return false;
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

util::Result<std::shared_ptr<Server>> Server::start(
    App& app, Options options,
    const std::function<Pages(const std::string&, const std::string&, const std::string&)>& make_pages) {
    if (sodium_init() < 0) return util::Error{"the random source couldn't be prepared"};
    auto impl = std::make_shared<Impl>(app, std::move(options));
    beast::error_code ec;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    impl->acceptor.open(loopback.protocol(), ec);
    if (!ec) impl->acceptor.bind(loopback, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return util::Error{"couldn't listen on 127.0.0.1: " + ec.message()};
    impl->port = impl->acceptor.local_endpoint().port();
    const std::string pages_origin = impl->origin(pages_host);
    impl->pages = make_pages(pages_origin, impl->origin(wallpaper_host), pages_origin);
    impl->accept();

    Impl* self = impl.get();
    auto thread = util::spawn("pages", [self] { util::guarded_call("The page server", [self] { self->io.run(); }); });
    if (!thread) return util::Error{"the page server's thread couldn't be started: " + thread.error().text};
    impl->thread = std::move(*thread);

    std::shared_ptr<Server> server(new Server(impl));
    std::weak_ptr<Streams> registry = impl->streams;
    app.add_event_sink([registry](const std::string& event, const Json& payload) {
        auto streams = registry.lock();
        if (!streams) return;
        const std::string message = Json::object({{"kind", "event"}, {"event", event}, {"payload", payload}})
                                        .dump(-1, ' ', false, Json::error_handler_t::replace);
        for (const auto& stream : streams->all()) stream->push(message, &event);
    });
    impl->write_windows_file();
    return server;
}

int Server::port() const { return impl_->port; }
std::string Server::pages_origin() const { return impl_->origin(pages_host); }
std::string Server::wallpaper_origin() const { return impl_->origin(wallpaper_host); }
std::string Server::wallpaper_base() const { return impl_->origin(wallpaper_host) + "/" + impl_->wallpaper_segment; }

util::Result<NativeHandle> Server::open_window(const WindowSpec& spec) {
    if (!valid_label(spec.label)) return util::Error{"`" + spec.label + "` is not a usable window label"};
    NativeHandle handle = 0;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return util::Error{"the page server has stopped"};
        WindowEntry entry;
        entry.page = spec.page.empty() ? "index.html" : spec.page;
        entry.secret = random_hex(32);
        entry.init_script = spec.init_script;
        entry.handle = handle = impl_->next_handle++;
        entry.spec = spec;
        impl_->windows[spec.label] = std::move(entry);
    }
    // FIXME: a browser page can't be kept hidden or out of focus; every window is opened.
    if (auto file = impl_->issue_launch(spec.label)) impl_->run_browser("file://" + file->string());
    return handle;
}

util::Result<void> Server::window_op(const std::string& label, WindowOp op) {
    bool listed_change = false;
    {
        std::lock_guard lock(impl_->mutex);
        const auto it = impl_->windows.find(label);
        if (it == impl_->windows.end()) return util::Error{"window `" + label + "` not found"};
        if (op == WindowOp::IgnoreCursorOn || op == WindowOp::IgnoreCursorOff) {
            const bool on = op == WindowOp::IgnoreCursorOn;
            listed_change = it->second.ignore_cursor != on;
            it->second.ignore_cursor = on;
        }
    }
    if (listed_change) impl_->write_windows_file();
    // A page whose tab was closed has no stream left: showing it hands out a new launch
    // address. A page that is open can't be raised from here.
    if (op == WindowOp::Show && !impl_->has_live_stream(label)) {
        bool launched = false;
        {
            std::lock_guard lock(impl_->mutex);
            launched = !impl_->windows.at(label).token.has_value();
        }
        if (launched)
            if (auto file = impl_->issue_launch(label)) impl_->run_browser("file://" + file->string());
    }
    return {};
}

util::Result<void> Server::show_tray(const TrayMenu& menu) {
    std::lock_guard file_lock(impl_->file_mutex);
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return util::Error{"the shell has stopped"};
    }
    return write_tray(impl_->options.runtime_folder, menu);
}

void Server::close_window(const std::string& label) { (void)impl_->drop_window(label, std::nullopt); }

void Server::remove_tray() {
    std::lock_guard file_lock(impl_->file_mutex);
    loopback::remove_tray(impl_->options.runtime_folder);
}

std::optional<std::string> Server::launch_address(const std::string& label) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return std::nullopt;
    return it->second.launch;
}

std::filesystem::path Server::launch_file(const std::string& label) const { return impl_->launch_file(label); }

void Server::stop() {
    std::vector<std::string> labels;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
        for (const auto& [label, entry] : impl_->windows) labels.push_back(label);
    }
    for (const auto& stream : impl_->streams->all()) {
        std::lock_guard lock(stream->mutex);
        stream->closed = true;
    }
    Impl* self = impl_.get();
    impl_->poster->post([self] {
        beast::error_code ignored;
        self->acceptor.close(ignored);
        std::vector<std::shared_ptr<Connection>> open;
        for (const auto& weak : self->connections)
            if (auto connection = weak.lock()) open.push_back(connection);
        for (const auto& connection : open) connection->close();
        self->io.stop();
    });
    impl_->poster->close();
    if (impl_->thread.joinable()) impl_->thread.join();
    // The addresses listed and the launch files would only ever point at a closed port.
    std::lock_guard file_lock(impl_->file_mutex);
    std::error_code ignored;
    for (const auto& label : labels) std::filesystem::remove(impl_->launch_file(label), ignored);
    std::filesystem::remove(impl_->options.runtime_folder / "windows.json", ignored);
    loopback::remove_tray(impl_->options.runtime_folder);
}

}  // namespace shell::loopback
