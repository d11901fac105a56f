#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updates/client.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace shell {
class App;
}
namespace platform {
class Clock;
class Installer;
}

namespace updates {

enum class Status : std::uint8_t { Idle = 0, Checking = 1, UpToDate = 2, Ready = 3, Error = 4 };
// Which step the Error status comes from.
enum class Failure : std::uint8_t { Check = 0, Install = 1 };

std::string_view to_string(Status status);
std::string_view to_string(Failure failure);

// The `updates` payload and the answer of the three update commands.
struct View {
    std::string version;  // the running program's version
    Status status = Status::Idle;
    std::optional<std::string> available;    // the downloaded update's version
    std::optional<std::uint64_t> checkedAt;  // Unix ms of the last successful check
    std::optional<Failure> failed;
    bool operator==(const View&) const = default;
};

// {"version", "status", "available", "checkedAt", "failed"} in that order.
util::json::Value serialize(const View& view);

// A semantic version: three numbers, then optional pre-release and build metadata.
struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the "-"
    std::string build;        // without the "+"
    bool operator==(const Semver&) const = default;
};

util::Result<Semver> parse_semver(std::string_view text);

// The signed-version rule: the trusted comment's "version:" field must state the announced
// version (leading "v"s ignored; semantic versions compared field by field, otherwise the
// texts as written).
util::Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced);

// The view right after start: idle, nothing known.
View initial_view(std::string version);

inline constexpr std::string_view event = "updates";
inline constexpr std::string_view check_label = "Check for updates";
inline constexpr std::uint64_t recheck_ms = 21'600'000;  // 6 hours
inline constexpr std::uint64_t retry_ms = 1'800'000;     // 30 minutes
inline constexpr std::chrono::seconds tick{60};

// The tray label for a view: the install offer when an update waits, else the check.
std::string tray_label(const View& view);

// Unix milliseconds of `now`; a time before 1970 reads 0.
std::uint64_t unix_ms(std::chrono::system_clock::time_point now);

// The downloaded, verified update waiting to be installed.
struct Pending {
    Release update;
    std::string bytes;
    // Set by the before-exit hook just before the installer starts: the tray and the windows are gone.
    std::shared_ptr<std::atomic<bool>> closed;
};

// What the updater works with; start-up makes the real ones, tests their own.
struct Services {
    Config config;
    std::shared_ptr<const platform::Clock> clock;
    std::shared_ptr<platform::Installer> installer;
    std::function<std::optional<std::string>(const std::string&)> getenv;
    // Runs the check task on the asynchronous runtime; an error when it can't start.
    std::function<util::Result<void>(shell::App&, std::function<void()>)> start_task;
    // Sets the text of the tray's update item; called on the main thread.
    std::function<util::Result<void>(shell::App&, const std::string&)> relabel;
    // The shell's clean-up before exit: the settings saved, the tray and the windows gone.
    std::function<void(shell::App&)> clean_up;
    // Ends the program once the installer runs, and starts it again after a late failure.
    std::function<void(shell::App&)> end;
    std::function<void(shell::App&)> restart;
};

// The managed state behind `updates` and the three update commands.
class Updater {
public:
    struct Fields {
        View view;
        std::optional<std::uint64_t> started_at;  // Unix ms of the last check's start (or failed install)
        std::optional<Pending> pending;
        std::uint64_t recheck_ms = updates::recheck_ms;
    };

    Updater(shell::App& app, std::string version, Services services);
    View view();

    shell::App& app;
    const Services services;
    // Taken before the shell's own locks (publishing emits under it), never after.
    util::Guarded<Fields> fields;
};

// Emits the view as `updates` and queues the tray's relabelling; call with the lock held.
void publish(Updater& updater, const View& view);

// Starts a check unless one runs or an update waits; answers the view.
View check(Updater& updater);
// The check task: set-up, manifest, signed name, download; records its outcome.
void run_check(shell::App& app);
// Installs the pending update; with nothing pending, answers the view unchanged.
View install(Updater& updater);

// One pass of the automatic check: when `autoUpdate` is on and the interval since the last
// start has passed, or the clock went back.
void auto_check(shell::App& app);
// Waits `tick`; false when the thread must end.
using Sleep = std::function<bool(std::chrono::seconds)>;
// The `updates` thread: a first wait, then a pass and a wait, until `sleep` says to end.
void run(shell::App& app, const Sleep& sleep);

}  // namespace updates
