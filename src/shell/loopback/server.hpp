#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/pages.hpp"
#include "util/result.hpp"

namespace shell::loopback {

// Host names under "localhost" keep the origins apart the way a web view does. Each page's
// commands and events travel on the page's own origin, so every cookie is host-only.
inline constexpr std::string_view pages_host = "app.mirevane.localhost";
inline constexpr std::string_view wallpaper_host = "wallpaper.mirevane.localhost";

// The page's own paths of the command channel.
inline constexpr std::string_view stream_path = "/__ipc/stream";
inline constexpr std::string_view invoke_path = "/__ipc/invoke";

// What one connection may send, and how long it may take.
struct Limits {
    std::size_t request_line = 8 * 1024;
    std::size_t header_block = 64 * 1024;
    std::size_t header_fields = 100;
    std::size_t call_body = 1024 * 1024;
    std::chrono::milliseconds header_time{10'000};
    std::chrono::milliseconds body_time{10'000};
    std::chrono::milliseconds idle_time{30'000};
    // A stream's write may wait this long for a page that stopped reading.
    std::chrono::milliseconds write_time{10'000};
    // Bytes queued for one page before it counts as gone.
    std::size_t stream_backlog = 8 * 1024 * 1024;
    std::size_t connections = 512;
    // A window the user can close whose page went away (its tab closed) is closed once this
    // passes with no page of it open again; a reload comes back well within it.
    std::chrono::milliseconds closed_page_grace{3'000};
    // A page of the window that is loading but has no stream yet (a reload on a slow machine)
    // holds the window this long from its load.
    std::chrono::milliseconds page_load{30'000};
};

struct Options {
    // Owner-only folder that receives windows.json and the windows' launch files.
    std::filesystem::path runtime_folder;
    // The browser command that shows a window: split at spaces, the launch file's address appended.
    std::optional<std::string> browser_command;
    Limits limits;
};

// The backend on this machine: the pages over HTTP on 127.0.0.1 at a port chosen at start,
// served by one I/O thread; one ordered server-sent-event stream per page for command answers
// and events; the windows as browser pages that get a one-time launch address.
class Server final : public Backend, public std::enable_shared_from_this<Server> {
public:
    // Binds 127.0.0.1 and starts serving; `make_pages` gets the origins once the port is known
    // (pages, wallpaper, command channel: the last is the pages' own origin).
    static util::Result<std::shared_ptr<Server>> start(
        App& app, Options options,
        const std::function<Pages(const std::string& pages_origin, const std::string& wallpaper_origin,
                                  const std::string& ipc_origin)>& make_pages);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    std::string pages_origin() const;
    std::string wallpaper_origin() const;
    // The wallpaper scheme's base address: its origin and the per-run path segment that
    // stands for a window's credential there.
    std::string wallpaper_base() const;

    util::Result<NativeHandle> open_window(const WindowSpec& spec) override;
    util::Result<void> window_op(const std::string& label, WindowOp op) override;
    util::Result<void> show_tray(const TrayMenu& menu) override;
    // Ends the window's streams and takes its launch file and its entry in windows.json away;
    // windows.json goes with the last window.
    void close_window(const std::string& label) override;
    // Takes tray.json and tray-icon.png away.
    void remove_tray() override;

    // The address that opens the window once (the one listed in windows.json).
    std::optional<std::string> launch_address(const std::string& label) const;
    // The owner-only file handed to the browser for the window, while its address is unused.
    std::filesystem::path launch_file(const std::string& label) const;

    // Ends every stream and stops serving; safe to call twice.
    void stop();

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace shell::loopback
