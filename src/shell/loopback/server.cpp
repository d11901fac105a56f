/*
 * Runs the loopback page server on one I/O thread that serves an OS-chosen port on 127.0.0.1.
 * Accepted connections are held as weak pointers under a connection limit. Window entries, the
 * stop flag and the handle counter live in `Impl` under `mutex`, while `file_mutex` serialises the
 * tray files and the launch and windows files. App events are turned into one message each and
 * pushed to every open stream. `stop` marks the streams closed, shuts the acceptor and connections
 * down on the I/O thread, joins it, and then removes the files.
 */
#include "shell/loopback/server.hpp"

#include <sodium.h>

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "shell/loopback/connection.hpp"
#include "shell/loopback/server_state.hpp"
#include "shell/loopback/streams.hpp"
#include "shell/loopback/tray.hpp"
#include "shell/loopback/windows.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"

namespace shell::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

void Server::Impl::accept() {
    // Accepting is re-armed after every result except `operation_aborted`, which comes once `stop`
    // closes the acceptor.
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) admit(std::move(socket));
        accept();
    });
}

void Server::Impl::admit(tcp::socket socket) {
    // Past the limit the oldest connection that has shown no credential makes room.
    if (connections.size() >= options.limits.connections) {
        // One pass frees at most one place. It erases the first expired entry, or it closes the
        // first connection that has not yet shown a credential.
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
        // If the list is still full, for example because every connection is credentialed, the
        // newcomer's socket is closed.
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

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

util::Result<std::shared_ptr<Server>> Server::start(
    App& app, Options options,
    const std::function<Pages(const std::string&, const std::string&, const std::string&)>& make_pages) {
    // Sodium must be set up before `random_hex` makes any window secret.
    if (sodium_init() < 0) return util::Error{"the random source couldn't be prepared"};
    auto impl = std::make_shared<Impl>(app, std::move(options));
    beast::error_code ec;
    // Port 0 lets the OS choose the port, which is read back once the socket is bound.
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    impl->acceptor.open(loopback.protocol(), ec);
    if (!ec) impl->acceptor.bind(loopback, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return util::Error{"couldn't listen on 127.0.0.1: " + ec.message()};
    impl->port = impl->acceptor.local_endpoint().port();
    const std::string pages_origin = impl->origin(pages_host);
    // The pages origin is passed twice, because the command channel uses the pages' own origin.
    impl->pages = make_pages(pages_origin, impl->origin(wallpaper_host), pages_origin);
    // The first accept is queued before the thread starts running `io`.
    impl->accept();

    Impl* self = impl.get();
    // The thread holds a raw pointer to `Impl`. `stop`, which the destructor also calls, joins the
    // thread.
    auto thread = util::spawn("pages", [self] { util::guarded_call("The page server", [self] { self->io.run(); }); });
    if (!thread) return util::Error{"the page server's thread couldn't be started: " + thread.error().text};
    impl->thread = std::move(*thread);

    // `make_shared` is not used here because the constructor is private.
    std::shared_ptr<Server> server(new Server(impl));
    std::weak_ptr<Streams> registry = impl->streams;
    // The sink holds the streams only weakly and does nothing once they are gone. Each event is
    // formatted once and then pushed to every stream.
    app.add_event_sink([registry](const std::string& event, const Json& payload) {
        auto streams = registry.lock();
        if (!streams) return;
        const std::string message = event_message(event, payload);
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
        // The stop flag is checked under the same lock `stop` uses to list the labels, so no
        // window is added after that list is taken.
        if (impl_->stopped) return util::Error{"the page server has stopped"};
        WindowEntry entry;
        entry.page = spec.page.empty() ? "index.html" : spec.page;
        entry.secret = random_hex(32);
        entry.init_script = spec.init_script;
        entry.handle = handle = impl_->next_handle++;
        entry.spec = spec;
        // A label that is already in use has its entry replaced, including its secret.
        impl_->windows[spec.label] = std::move(entry);
    }
    // FIXME: a browser page can't be kept hidden or out of focus; every window is opened.
    impl_->open_in_browser(spec.label);
    return handle;
}

util::Result<void> Server::window_op(const std::string& label, WindowOp op) {
    bool listed_change = false;
    {
        std::lock_guard lock(impl_->mutex);
        const auto it = impl_->windows.find(label);
        if (it == impl_->windows.end()) return util::Error{"window `" + label + "` not found"};
        // Shown means wanted: a grace started by a page that went before ends nothing.
        if (op == WindowOp::Show) ++it->second.grace;
        if (op == WindowOp::IgnoreCursorOn || op == WindowOp::IgnoreCursorOff) {
            const bool on = op == WindowOp::IgnoreCursorOn;
            // Only a real change of the flag rewrites windows.json, and that write happens after
            // the lock is released.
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
            // The browser is opened only when the entry holds no token.
            launched = !impl_->windows.at(label).token.has_value();
        }
        if (launched) impl_->open_in_browser(label);
    }
    return {};
}

util::Result<void> Server::show_tray(const TrayMenu& menu) {
    // Locks are taken in the order `file_mutex` then `mutex`, and `stop` never holds `mutex` while
    // waiting for `file_mutex`.
    std::lock_guard file_lock(impl_->file_mutex);
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return util::Error{"the shell has stopped"};
    }
    return impl_->tray_files->show(menu);
}

void Server::close_window(const std::string& label) { (void)impl_->drop_window(label, std::nullopt); }

void Server::remove_tray() {
    std::lock_guard file_lock(impl_->file_mutex);
    impl_->tray_files->remove();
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
        // A second call returns here, because the flag was already set by the first.
        if (impl_->stopped) return;
        impl_->stopped = true;
        // The labels are copied so that their launch files can be removed after the I/O thread has
        // ended.
        for (const auto& [label, entry] : impl_->windows) labels.push_back(label);
    }
    for (const auto& stream : impl_->streams->all()) {
        std::lock_guard lock(stream->mutex);
        stream->closed = true;
    }
    Impl* self = impl_.get();
    // The acceptor and connections are touched only on the I/O thread, so the shutdown is posted
    // there. `io.stop` lets `run` return, which is what lets the join finish.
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
    impl_->tray_files->remove();
}

}  // namespace shell::loopback
