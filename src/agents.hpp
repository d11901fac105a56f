#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hooks.hpp"
#include "platform/clock.hpp"
#include "sessions.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace shell {
class App;
}

namespace agents {

// Where Claude Code's hook commands post.
inline constexpr std::uint16_t default_port = 47824;
// A working session without a tool turns stale after this long without an event.
inline constexpr std::int64_t stale_after_ms = 900'000;
// A finished turn's row stays this long.
inline constexpr std::int64_t done_shown_ms = 1'800'000;

enum class RowState { Needs, Working, Done };  // in sorting order

std::string_view to_string(RowState state);

// One session as the agents card shows it.
struct Row {
    std::string id;
    std::string project;
    RowState state = RowState::Done;
    std::optional<std::string> doing;
    std::int64_t since = 0;  // Unix ms
    bool stale = false;
    std::int64_t subagents = 0;
    bool operator==(const Row&) const = default;
};

// The `agents` payload.
struct Snapshot {
    bool enabled = false;
    hooks::InstallState hooks = hooks::InstallState::NotInstalled;
    bool listening = false;
    std::vector<Row> sessions;
    bool operator==(const Snapshot&) const = default;
};

util::json::Value to_json(const Snapshot& snapshot);

// What the server thread and the Hub share: the stop flag, and whether the thread has ended.
class ServerControl {
public:
    std::atomic<bool> stop{false};

    void mark_ended();
    // Waits until the thread has ended or `timeout` passes; answers whether it ended.
    // Never call it holding the Hub lock: the thread may need that lock to finish.
    bool wait_ended(std::chrono::steady_clock::duration timeout);

private:
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
};

// The running hook server as the Hub holds it. Dropping it stops the server
// (without waiting for the thread).
class Server {
public:
    Server(std::shared_ptr<ServerControl> control, std::uint16_t port);
    Server(Server&&) noexcept = default;
    Server& operator=(Server&&) noexcept;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    std::uint16_t port() const { return port_; }
    const std::shared_ptr<ServerControl>& control() const { return control_; }

private:
    std::shared_ptr<ServerControl> control_;
    std::uint16_t port_ = 0;
};

// Sets the stop flag and connects once to the server so its waiting accept returns.
void stop_server(const Server& server);

// The last payload emitted: its flags and rows.
struct Emitted {
    bool enabled = false;
    hooks::InstallState hooks = hooks::InstallState::NotInstalled;
    bool listening = false;
    std::vector<Row> rows;
    bool operator==(const Emitted&) const = default;
};

// Everything the Hub's lock guards.
// Lock order: the Hub is taken before usage::Poller, never after.
struct HubFields {
    std::optional<std::filesystem::path> claude_settings;  // Claude Code's settings.json
    std::optional<std::filesystem::path> claude_folder;
    std::optional<std::filesystem::path> config_folder;  // the program's own
    std::optional<std::string> token;                    // never logged
    std::optional<Emitted> last_emitted;
    sessions::Table sessions;
    std::optional<Server> server;
    std::uint16_t port = default_port;
    // How long one request may take to arrive, when not the usual; a test of large bodies on a
    // loaded machine widens it.
    std::optional<std::chrono::milliseconds> request_deadline;
    // How long the server goes without a large request before it gives freed memory back, and what
    // gives it back, when not the usual; tests watch the release with both.
    std::optional<std::chrono::milliseconds> quiet_before_release;
    std::function<void()> release_memory;
    bool enabled = false;     // the agents switch, `claudeAgents` as it took effect
    bool privacy = false;     // `claudePrivacy`
    bool statusLine = false;  // on while the program's status line is in force
    hooks::InstallState hooks_state = hooks::InstallState::NotInstalled;
    hooks::InstallState status_line_state = hooks::InstallState::NotInstalled;
    // Takes the "rate_limits" of a status-line report (none when absent), called with the
    // Hub lock held; the usage module sets it. Empty: reports are dropped.
    std::function<void(shell::App&, const std::optional<util::json::Value>&)> report_status_line;
};

// The managed state of the Claude Code integration (state key "hub").
class Hub {
public:
    // The Hub under its lock; functions that take it prove the lock is held.
    class Locked {
    public:
        HubFields& operator*() const { return *handle_; }
        HubFields* operator->() const { return handle_.operator->(); }
        shell::App& app() const { return *app_; }
        const platform::Clock& clock() const { return *clock_; }

    private:
        friend class Hub;
        Locked(util::Guarded<HubFields>::Handle handle, shell::App& app, const platform::Clock& clock)
            : handle_(std::move(handle)), app_(&app), clock_(&clock) {}
        util::Guarded<HubFields>::Handle handle_;
        shell::App* app_;
        const platform::Clock* clock_;
    };

    Hub(shell::App& app, HubFields fields, std::shared_ptr<const platform::Clock> clock = platform::make_clock())
        : app_(app), clock_(std::move(clock)), fields_(std::move(fields)) {}
    Locked lock() { return Locked(fields_.lock(), app_, *clock_); }
    shell::App& app() const { return app_; }

private:
    shell::App& app_;
    const std::shared_ptr<const platform::Clock> clock_;
    util::Guarded<HubFields> fields_;
};

// The clock's wall time in Unix ms; a time before 1970 gives 0.
std::int64_t now_ms(const platform::Clock& clock);

// The payload at `now`; prunes the table first while the agents switch is on.
Snapshot snapshot(Hub::Locked& hub, std::int64_t now);

// Emits `agents` when the snapshot now differs from the last one emitted.
inline constexpr std::string_view event_name = "agents";
void emit(Hub::Locked& hub);

// Answers the hook token: cached, else read from `hook-token`, else made and saved. Never fails.
std::string hook_token(Hub::Locked& hub);
std::string new_token();
std::string random_hex();
// A token read from the file, trimmed, when it is 16 to 128 ASCII letters or digits.
std::optional<std::string> usable_token(std::string_view text);

// Claude Code's config folder: `CLAUDE_CONFIG_DIR` when set and not empty, else `.claude` in the
// user's profile folder (`USERPROFILE`, for which `HOME` stands in where it is unset); none without either.
using Getenv = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::filesystem::path> find_claude_folder(const Getenv& getenv);

// The start-up settling of the switches, under the Hub lock: privacy, the agents switch, the
// status line's switch, the hook server when either switch needs it, and the first `agents`.
void settle_at_startup(Hub::Locked& hub, bool claudeAgents, bool claudePrivacy, bool claudeStatusLine);

// Starts the hook server unless one runs; the outcome is whether the Hub now holds one.
void start_server(Hub::Locked& hub);

}  // namespace agents
