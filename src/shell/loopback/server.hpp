#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/pages.hpp"
#include "util/result.hpp"

namespace shell::loopback {

// Host names under "localhost" keep the three origins apart the way a web view does; they
// share one registrable domain, so the windows' SameSite=Strict cookie reaches all three.
inline constexpr std::string_view pages_host = "app.mirevane.localhost";
inline constexpr std::string_view ipc_host = "ipc.mirevane.localhost";
inline constexpr std::string_view wallpaper_host = "wallpaper.mirevane.localhost";

struct Options {
    // Owner-only folder that receives windows.json, the open windows' launch addresses.
    std::filesystem::path runtime_folder;
    // The browser command that shows a window: split at spaces, the launch address appended.
    std::optional<std::string> browser_command;
};

// The backend on this machine: the pages over HTTP on 127.0.0.1 at a port chosen at start,
// one ordered server-sent-event stream per page for command answers and events, and the
// windows as browser pages that get a one-time launch address.
class Server final : public Backend, public std::enable_shared_from_this<Server> {
public:
    // Binds 127.0.0.1 and starts serving; `make_pages` gets the origins once the port is known.
    static util::Result<std::shared_ptr<Server>> start(
        App& app, Options options,
        const std::function<Pages(const std::string& pages_origin, const std::string& wallpaper_origin,
                                  const std::string& ipc_origin)>& make_pages);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    std::string pages_origin() const;
    std::string ipc_origin() const;
    std::string wallpaper_origin() const;

    util::Result<NativeHandle> open_window(const WindowSpec& spec) override;
    util::Result<void> window_op(const std::string& label, WindowOp op) override;
    util::Result<void> show_tray(const TrayMenu& menu) override;

    // The address that opens the window once (the one listed in windows.json).
    std::optional<std::string> launch_address(const std::string& label) const;

    // Ends every stream and stops serving; safe to call twice.
    void stop();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::loopback
