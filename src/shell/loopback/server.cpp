#include "shell/loopback/server.hpp"

#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/thread.hpp"

extern char** environ;

namespace shell::loopback {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view cookie_prefix = "mirevane-";
constexpr std::string_view cookie_domain = "mirevane.localhost";
constexpr auto keep_alive_interval = 15s;
constexpr auto scheme_answer_limit = 30s;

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

// name=value pairs of a Cookie header.
std::vector<std::pair<std::string, std::string>> parse_cookies(const std::string& header) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = 0;
    while (at < header.size()) {
        auto end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string_view part(header.data() + at, end - at);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos)
            out.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
        at = end + 1;
    }
    return out;
}

// One page's stream: answers and events in the order they were queued.
struct Stream {
    std::string id;
    std::string window;

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;
    bool closed = false;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
    std::uint64_t next_listener = 1;

    void push(std::string message) {
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            queue.push_back(std::move(message));
        }
        ready.notify_one();
    }
    void push_event(const std::string& event, const std::string& message) {
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            const auto it = listeners.find(event);
            if (it == listeners.end() || it->second.empty()) return;
            queue.push_back(message);
        }
        ready.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_all();
    }
};

// The streams, shared with the event sink, which may outlive the server.
struct Streams {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Stream>> open;

    std::vector<std::shared_ptr<Stream>> all() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<Stream>> out;
        for (const auto& [id, stream] : open) out.push_back(stream);
        return out;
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
};

constexpr std::string_view init_script_path = "/__init.js";

}  // namespace

struct Server::Impl {
    App& app;
    Options options;
    httplib::Server http;
    std::jthread listener;
    int port = 0;
    Pages pages;
    std::shared_ptr<Streams> streams = std::make_shared<Streams>();

    mutable std::mutex mutex;
    std::map<std::string, WindowEntry, std::less<>> windows;
    NativeHandle next_handle = 1;
    std::mutex file_mutex;  // orders the writes of windows.json
    bool stopped = false;

    Impl(App& a, Options o) : app(a), options(std::move(o)) {}

    std::string origin(std::string_view host) const {
        return "http://" + std::string(host) + ":" + std::to_string(port);
    }
    std::string host_header(std::string_view host) const { return std::string(host) + ":" + std::to_string(port); }

    // The label whose cookie the request carries, if any.
    std::optional<std::string> authorised_window(const httplib::Request& request,
                                                 std::optional<std::string_view> wanted) const {
        const auto cookies = parse_cookies(request.get_header_value("Cookie"));
        std::lock_guard lock(mutex);
        for (const auto& [name, value] : cookies) {
            if (!std::string_view(name).starts_with(cookie_prefix)) continue;
            const std::string label = name.substr(cookie_prefix.size());
            if (wanted && label != *wanted) continue;
            const auto it = windows.find(label);
            if (it != windows.end() && same_secret(it->second.secret, value)) return label;
        }
        return std::nullopt;
    }

    void forbid(httplib::Response& response) const {
        response.status = 403;
        response.set_content("Forbidden", "text/plain");
    }

    void allow_cross_origin(httplib::Response& response) const {
        response.set_header("Access-Control-Allow-Origin", origin(pages_host));
        response.set_header("Access-Control-Allow-Credentials", "true");
        response.set_header("Vary", "Origin");
    }

    void write_windows_file() {
        std::lock_guard file_lock(file_mutex);
        Json list = Json::array();
        {
            std::lock_guard lock(mutex);
            for (const auto& [label, entry] : windows)
                list.push_back(Json::object({{"label", label}, {"launch", entry.launch}}));
        }
        Json file = Json::object({{"windows", std::move(list)}});
        const auto path = options.runtime_folder / "windows.json";
        if (auto saved = util::save_atomic(path, util::json::pretty(file), util::Access::OwnerOnly); !saved)
            util::diag("Writing " + path.string() + " failed: " + saved.error().text);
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

    // A fresh one-time launch address for a window, listed in windows.json.
    std::optional<std::string> issue_launch(const std::string& label) {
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
        return address;
    }

    bool has_live_stream(const std::string& label) {
        for (const auto& stream : streams->all())
            if (stream->window == label) return true;
        return false;
    }

    bool is_call(const httplib::Request& request) const {
        return request.method == "POST" && request.path == "/invoke" &&
               request.get_header_value("Host") == host_header(ipc_host);
    }

    void handle(const httplib::Request& request, httplib::Response& response);
    void handle_pages(const httplib::Request& request, httplib::Response& response);
    void handle_ipc(const httplib::Request& request, httplib::Response& response);
    void handle_wallpaper(const httplib::Request& request, httplib::Response& response);
    void open_stream(const std::string& label, httplib::Response& response);
    void call(const httplib::Request& request, httplib::Response& response);
};

void Server::Impl::handle(const httplib::Request& request, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    const std::string host = request.get_header_value("Host");
    const bool has_origin = request.has_header("Origin");
    const std::string from = request.get_header_value("Origin");
    // Only our own pages may talk to us: any other Origin is refused outright.
    if (has_origin && from != origin(pages_host)) return forbid(response);
    if (host == host_header(pages_host)) return handle_pages(request, response);
    if (host == host_header(ipc_host)) return handle_ipc(request, response);
    if (host == host_header(wallpaper_host)) return handle_wallpaper(request, response);
    forbid(response);
}

void Server::Impl::handle_pages(const httplib::Request& request, httplib::Response& response) {
    if (request.method != "GET" && request.method != "HEAD") return forbid(response);
    if (request.path == "/launch") {
        const std::string token = request.get_param_value("token");
        std::optional<std::string> label;
        std::string secret;
        std::string page;
        {
            std::lock_guard lock(mutex);
            for (auto& [name, entry] : windows) {
                if (entry.token && !token.empty() && same_secret(*entry.token, token)) {
                    entry.token.reset();  // one time only
                    label = name;
                    secret = entry.secret;
                    page = entry.page;
                    break;
                }
            }
        }
        if (!label) return forbid(response);
        response.status = 303;
        // One cookie for our three hosts: the page, its command channel and the wallpaper scheme.
        response.set_header("Set-Cookie", std::string(cookie_prefix) + *label + "=" + secret + "; Domain=" +
                                              std::string(cookie_domain) + "; Path=/; HttpOnly; SameSite=Strict");
        response.set_header("Location", "/" + page + "?window=" + *label);
        return;
    }
    if (!authorised_window(request, std::nullopt)) return forbid(response);
    // A window's initialisation script is a file of our origin, so the policy lets it run.
    std::string init_script;
    const std::string window = request.get_param_value("window");
    {
        std::lock_guard lock(mutex);
        if (const auto it = windows.find(window); it != windows.end()) init_script = it->second.init_script;
    }
    if (request.path == init_script_path) {
        if (init_script.empty()) {
            response.status = 404;
            return;
        }
        response.set_content(init_script, "text/javascript");
        return;
    }
    // The page rules decode the path themselves, so they get it as it came.
    const std::string raw_path = request.target.substr(0, request.target.find('?'));
    PageAnswer answer = serve_page(pages, raw_path);
    if (answer.policy && !init_script.empty()) {
        // Before every script of the page's own: a classic script in the head runs before its modules.
        const std::string tag = "<script src=\"" + std::string(init_script_path) + "?window=" + window + "\"></script>";
        const auto head = answer.body.find("<head>");
        answer.body.insert(head == std::string::npos ? 0 : head + 6, tag);
    }
    response.status = answer.status;
    if (answer.policy) response.set_header("Content-Security-Policy", *answer.policy);
    response.set_content(answer.body, answer.content_type.c_str());
}

void Server::Impl::handle_ipc(const httplib::Request& request, httplib::Response& response) {
    // The command channel is only ever reached from a page of ours, so an Origin is required.
    if (!request.has_header("Origin")) return forbid(response);
    allow_cross_origin(response);
    if (request.method == "OPTIONS") {
        response.status = 204;
        response.set_header("Access-Control-Allow-Methods", "GET, POST");
        response.set_header("Access-Control-Allow-Headers", "Content-Type");
        return;
    }
    if (request.method == "GET" && request.path == "/stream") {
        const std::string label = request.get_param_value("window");
        if (!authorised_window(request, std::string_view(label))) return forbid(response);
        return open_stream(label, response);
    }
    if (request.method == "POST" && request.path == "/invoke") return call(request, response);
    forbid(response);
}

void Server::Impl::open_stream(const std::string& label, httplib::Response& response) {
    auto stream = std::make_shared<Stream>();
    stream->id = random_hex(16);
    stream->window = label;
    {
        std::lock_guard lock(streams->mutex);
        streams->open[stream->id] = stream;
    }
    {
        std::lock_guard lock(mutex);
        if (stopped) stream->close();
    }
    stream->push(Json::object({{"kind", "ready"}, {"stream", stream->id}, {"window", label}}).dump());
    std::weak_ptr<Streams> registry = streams;
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
            std::deque<std::string> messages;
            {
                std::unique_lock lock(stream->mutex);
                stream->ready.wait_for(lock, keep_alive_interval,
                                       [&] { return stream->closed || !stream->queue.empty(); });
                if (stream->closed) return false;
                messages.swap(stream->queue);
            }
            if (messages.empty()) {
                static constexpr std::string_view ping = ": keep-alive\n\n";
                return sink.write(ping.data(), ping.size());
            }
            for (const auto& message : messages) {
                const std::string frame = "data: " + message + "\n\n";
                if (!sink.write(frame.data(), frame.size())) return false;
            }
            return true;
        },
        [registry, stream](bool) {
            stream->close();
            if (auto streams = registry.lock()) {
                std::lock_guard lock(streams->mutex);
                streams->open.erase(stream->id);
            }
        });
}

void Server::Impl::call(const httplib::Request& request, httplib::Response& response) {
    auto posted = read_call(request.body);
    const Json* body = posted ? &posted->envelope : nullptr;
    if (!body || !body->contains("stream") || !(*body)["stream"].is_string() || !body->contains("command") ||
        !(*body)["command"].is_string() || !body->contains("id")) {
        response.status = 400;
        response.set_content("A call needs stream, id and command", "text/plain");
        return;
    }
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(streams->mutex);
        const auto it = streams->open.find((*body)["stream"].get<std::string>());
        if (it != streams->open.end()) stream = it->second;
    }
    if (!stream || !authorised_window(request, std::string_view(stream->window))) return forbid(response);
    response.status = 202;

    Invocation invocation;
    invocation.command = (*body)["command"].get<std::string>();
    invocation.window = stream->window;
    invocation.args = std::move(posted->args);
    invocation.unreadable = std::move(posted->unreadable);
    const Json id = (*body)["id"];
    const bool own_origin = request.get_header_value("Origin") == origin(pages_host);

    if (auto allowed = app.authorize(invocation, own_origin); !allowed) {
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
        util::Result<Json> answer = Json(nullptr);
        {
            std::lock_guard lock(stream->mutex);
            if (invocation.command == "plugin:event|listen") {
                const std::uint64_t listener = stream->next_listener++;
                stream->listeners[name].insert(listener);
                answer = Json(listener);
            } else if (invocation.command == "plugin:event|unlisten") {
                const auto& listener = invocation.args.contains("eventId") ? invocation.args["eventId"] : Json();
                if (listener.is_number_integer() && listener.get<std::int64_t>() > 0)
                    stream->listeners[name].erase(static_cast<std::uint64_t>(listener.get<std::int64_t>()));
            } else {
                answer = util::Error{"There's no command named `" + invocation.command + "`"};
            }
        }
        stream->push(answer_message(id, answer));
        return;
    }
    std::weak_ptr<Stream> target = stream;
    app.invoke(std::move(invocation), [target, id](util::Result<Json> answer) {
        if (auto stream = target.lock()) stream->push(answer_message(id, answer));
    });
}

void Server::Impl::handle_wallpaper(const httplib::Request& request, httplib::Response& response) {
    if (request.method != "GET" && request.method != "HEAD") return forbid(response);
    if (!authorised_window(request, std::nullopt)) return forbid(response);
    SchemeRequest scheme{request.path, ""};
    if (const auto q = request.target.find('?'); q != std::string::npos) scheme.query = request.target.substr(q + 1);
    auto promise = std::make_shared<std::promise<SchemeResponse>>();
    auto answer = promise->get_future();
    app.handle_scheme("wallpaper", std::move(scheme),
                      [promise](SchemeResponse r) { promise->set_value(std::move(r)); });
    if (answer.wait_for(scheme_answer_limit) != std::future_status::ready) {
        response.status = 503;
        return;
    }
    SchemeResponse result = answer.get();
    response.status = result.status;
    std::string type = "application/octet-stream";
    for (const auto& [name, value] : result.headers) {
        if (name == "Content-Type") {
            type = value;
        } else {
            response.headers.erase(name);  // the scheme's own caching rule replaces ours
            response.set_header(name, value);
        }
    }
    response.set_content(result.body, type.c_str());
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

util::Result<std::shared_ptr<Server>> Server::start(
    App& app, Options options,
    const std::function<Pages(const std::string&, const std::string&, const std::string&)>& make_pages) {
    if (sodium_init() < 0) return util::Error{"the random source couldn't be prepared"};
    auto impl = std::make_unique<Impl>(app, std::move(options));
    Impl* self = impl.get();
    self->http.new_task_queue = [] { return new httplib::ThreadPool(24); };
    self->http.set_keep_alive_timeout(2);
    self->http.set_payload_max_length(1 << 20);
    self->http.set_pre_routing_handler([self](const httplib::Request& request, httplib::Response& response) {
        // A call's body is read only after this point: the route below takes it.
        if (self->is_call(request)) return httplib::Server::HandlerResponse::Unhandled;
        if (!util::guarded_call("A page request", [&] { self->handle(request, response); })) response.status = 500;
        return httplib::Server::HandlerResponse::Handled;
    });
    self->http.Post("/invoke", [self](const httplib::Request& request, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        if (!util::guarded_call("A command call", [&] { self->handle(request, response); })) response.status = 500;
    });
    const int port = self->http.bind_to_any_port("127.0.0.1");
    if (port <= 0) return util::Error{"couldn't listen on 127.0.0.1: " + util::system_error(errno).text};
    self->port = port;
    self->pages = make_pages(self->origin(pages_host), self->origin(wallpaper_host), self->origin(ipc_host));

    auto listening = util::spawn("pages", [self] { self->http.listen_after_bind(); });
    if (!listening) return util::Error{"the page server's thread couldn't be started: " + listening.error().text};
    self->listener = std::move(*listening);
    // stop() only reaches a server that has begun to listen.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!self->http.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);

    std::shared_ptr<Server> server(new Server(std::move(impl)));
    std::weak_ptr<Streams> registry = server->impl_->streams;
    app.add_event_sink([registry](const std::string& event, const Json& payload) {
        auto streams = registry.lock();
        if (!streams) return;
        const std::string message = Json::object({{"kind", "event"}, {"event", event}, {"payload", payload}})
                                        .dump(-1, ' ', false, Json::error_handler_t::replace);
        for (const auto& stream : streams->all()) stream->push_event(event, message);
    });
    server->impl_->write_windows_file();
    return server;
}

int Server::port() const { return impl_->port; }
std::string Server::pages_origin() const { return impl_->origin(pages_host); }
std::string Server::ipc_origin() const { return impl_->origin(ipc_host); }
std::string Server::wallpaper_origin() const { return impl_->origin(wallpaper_host); }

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
        impl_->windows[spec.label] = std::move(entry);
    }
    // FIXME: a browser page can't be kept hidden or out of focus; every window is opened.
    if (auto address = impl_->issue_launch(spec.label)) impl_->run_browser(*address);
    return handle;
}

util::Result<void> Server::window_op(const std::string& label, WindowOp op) {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->windows.contains(label)) return util::Error{"window `" + label + "` not found"};
    }
    // A page whose tab was closed has no stream left: showing it hands out a new launch
    // address. A page that is open can't be raised from here.
    if (op == WindowOp::Show && !impl_->has_live_stream(label)) {
        bool launched = false;
        {
            std::lock_guard lock(impl_->mutex);
            launched = !impl_->windows.at(label).token.has_value();
        }
        if (launched)
            if (auto address = impl_->issue_launch(label)) impl_->run_browser(*address);
    }
    return {};
}

util::Result<void> Server::show_tray(const TrayMenu&) {
    // FIXME: the stand-in tray has no icon on screen; its items are clicked through the
    // single-instance socket.
    return {};
}

std::optional<std::string> Server::launch_address(const std::string& label) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return std::nullopt;
    return it->second.launch;
}

void Server::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    for (const auto& stream : impl_->streams->all()) stream->close();
    impl_->http.stop();
    if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace shell::loopback
