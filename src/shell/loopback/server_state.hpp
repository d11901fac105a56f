#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "shell/loopback/credentials.hpp"
#include "shell/loopback/server.hpp"
#include "shell/loopback/streams.hpp"
#include "shell/loopback/tray.hpp"
#include "shell/loopback/windows.hpp"

namespace shell::loopback {

class Connection;

// What the server's parts share: the windows and their secrets, the open streams and
// connections, the I/O thread. The window calls are in windows.cpp.
struct Server::Impl {
    App& app;
    Options options;
    int port = 0;
    Pages pages;
    std::string wallpaper_segment = random_hex(16);

    // Windows and their secrets; any thread.
    mutable std::mutex mutex;
    Windows windows;
    NativeHandle next_handle = 1;
    std::mutex file_mutex;  // orders the writes of windows.json
    bool stopped = false;
    // Its rewrites wait their turn on the main thread, behind the steps queued before them.
    std::shared_ptr<TrayFiles> tray_files = std::make_shared<TrayFiles>(options.runtime_folder, [this](auto work) {
        return app.run_on_main([work = std::move(work)](App&) { work(); }).has_value();
    });

    std::shared_ptr<Streams> streams = std::make_shared<Streams>();

    // Open connections, oldest first; the I/O thread only.
    std::list<std::weak_ptr<Connection>> connections;

    boost::asio::io_context io{1};
    boost::asio::ip::tcp::acceptor acceptor{io};
    std::shared_ptr<Poster> poster = std::make_shared<Poster>(io);
    std::jthread thread;

    Impl(App& a, Options o) : app(a), options(std::move(o)) {}

    std::string origin(std::string_view host) const {
        return "http://" + std::string(host) + ":" + std::to_string(port);
    }
    std::string host_header(std::string_view host) const { return std::string(host) + ":" + std::to_string(port); }

    void write_windows_file();
    std::filesystem::path launch_file(std::string_view label) const;
    // Takes the window away unless it has been replaced (another handle) since; answers
    // whether it went. With a grace mark, only while no page came back, no Show came and no
    // launch address awaits its use since the close that set the mark.
    bool drop_window(const std::string& label, std::optional<NativeHandle> only,
                     std::optional<std::uint64_t> grace = std::nullopt);
    // A page's stream ended. The I/O thread only.
    void page_gone(const std::string& label);
    // Ends the grace that the close marked `mark` started, after `wait`. The I/O thread only.
    void end_grace(const std::string& label, NativeHandle handle, std::uint64_t mark, std::chrono::milliseconds wait);
    // A fresh one-time launch address for a window, listed in windows.json and written to the
    // window's owner-only launch file; answers the file's path.
    std::optional<std::filesystem::path> issue_launch(const std::string& label);
    // Issues a launch address and hands its file to the browser command.
    void open_in_browser(const std::string& label);
    bool has_live_stream(const std::string& label);

    void accept();
    void admit(boost::asio::ip::tcp::socket socket);
};

}  // namespace shell::loopback
