#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hooks.hpp"
#include "net.hpp"
#include "platform/clock.hpp"
#include "spend.hpp"
#include "util/feed_poller.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "zones.hpp"

namespace shell {
class App;
}
namespace settings {
struct Settings;
}

// The usage card: the account's limits from the Claude service and from Claude Code's
// status line, the usage.json cache, and today's spend from the transcripts.
namespace usage {

inline constexpr std::string_view default_service = "https://api.anthropic.com";
inline constexpr std::string_view usage_path = "/api/oauth/usage";
inline constexpr std::chrono::seconds account_interval{300};
// The longest wait between spend scans and looks at the credentials file.
inline constexpr std::chrono::seconds scan_interval{15};
inline constexpr std::chrono::seconds request_timeout{10};
inline constexpr std::uint64_t reply_limit = 1048576;  // bytes

// One usage window.
struct Limit {
    double used = 0;                      // percent of the window used, 0 to 100
    std::optional<std::string> resetsAt;  // as the source gave it
    bool operator==(const Limit&) const = default;
};

// The windows of one source at one time.
struct Reading {
    std::optional<Limit> session;  // the five-hour window
    std::optional<Limit> week;     // the seven-day window
    std::uint64_t at = 0;          // Unix ms
    bool operator==(const Reading&) const = default;
};

// usage.json.
struct Readings {
    std::optional<Reading> signIn;
    std::optional<Reading> statusLine;
    bool operator==(const Readings&) const = default;
};

// The outcome of the last account pass; the view shows Off whenever the switch is off.
enum class State : std::uint8_t { Off = 0, Loading = 1, Ok = 2, SignedOut = 3, Error = 4 };
// Which reading the view shows.
enum class Source : std::uint8_t { SignIn, StatusLine };

std::string_view to_string(State state);    // "off", "loading", "ok", "signed-out", "error"
std::string_view to_string(Source source);  // "sign-in", "status-line"

// The `usage` payload and the answer of get_usage.
struct View {
    State state = State::Off;
    std::optional<std::string> plan;
    std::optional<Limit> session;            // the five-hour window
    std::optional<Limit> week;               // the seven-day window
    std::optional<std::uint64_t> checkedAt;  // Unix ms
    std::optional<Source> source;
    std::optional<double> costToday;  // US dollars
    hooks::InstallState statusLine = hooks::InstallState::NotInstalled;
    bool operator==(const View&) const = default;
};

util::json::Value to_json(const View& view);
util::json::Value to_json(const Readings& readings);

// The view while the usage switch is off: only the status line's state is shown.
View off_view(hooks::InstallState status_line);

// What the poller reads from and asks of the world; tests hand in their own.
struct Services {
    std::string service{default_service};  // scheme, host and port of the Claude service
    net::Transport transport;
    Getenv getenv;
    std::shared_ptr<const platform::Clock> clock = platform::make_clock();
    // This PC's zone, asked at each pass: the user may change it while the program runs.
    std::function<zones::Zone()> zone = zones::this_pc;
    std::chrono::milliseconds interval = account_interval;
    std::chrono::milliseconds slice = scan_interval;
    std::chrono::milliseconds timeout = request_timeout;
};

// Everything the Poller's lock guards.
struct Fields {
    View last_view;
    std::optional<std::string> plan;
    std::optional<Reading> sign_in;
    std::optional<Reading> status_line;
    std::uint64_t last_write = 0;  // Unix ms of the last attempt to write usage.json
    std::optional<Reading> written_sign_in;
    std::optional<Reading> written_status_line;
    // Raised by every change of the switch; a pass whose generation moved is dropped.
    std::uint64_t generation = 0;
    std::optional<zones::Date> cost_day;
    double cost = 0;  // US dollars
    bool enabled = false;
    hooks::InstallState status_line_state = hooks::InstallState::NotInstalled;
    State state = State::Loading;
};

using WakeChannel = util::feed::WakeChannel;

// The managed state of the usage module (state key "poller").
// Lock order: agents::Hub is taken before this lock, never after.
class Poller {
public:
    Poller(shell::App& app, std::shared_ptr<WakeChannel> wake, std::optional<std::filesystem::path> cache_path,
           Services services, Fields fields);
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    // The Poller holds the only sender: dropping it ends the usage thread.
    ~Poller() { wake_->close(); }

    shell::App& app() const { return app_; }
    const Services& services() const { return services_; }
    const std::optional<std::filesystem::path>& cache_path() const { return cache_path_; }
    util::Guarded<Fields>::Handle lock() { return fields_.lock(); }
    bool wake() const { return wake_->send(util::feed::Wake{}); }

private:
    shell::App& app_;
    std::shared_ptr<WakeChannel> wake_;
    std::optional<std::filesystem::path> cache_path_;
    Services services_;
    util::Guarded<Fields> fields_;
};

// ---- the view and the cache ----

// The fields at start-up: the cached readings as written, last write `now`, state loading,
// and the last view already today's, so start-up neither writes nor emits.
Fields initial(bool enabled, const Readings& cached, std::uint64_t now, zones::Date today);
View view(const Fields& fields, zones::Date day);
// Under the lock: emits `usage` when today's view differs from the last one.
inline constexpr std::string_view event_name = "usage";
void emit(Poller& poller, Fields& fields);
// get_usage: emits as above under the lock, then answers the last view.
View current_view(Poller& poller);
// Under the lock: writes usage.json when the readings changed (a change of `at` alone at most once a minute).
void save_cache(Poller& poller, Fields& fields, std::uint64_t now);
// usage.json at start-up: none without a file; a file that doesn't parse is logged and none.
std::optional<Readings> load_cache(const std::optional<std::filesystem::path>& path);
util::Result<Reading> read_reading(const util::json::Value& value);
util::Result<Limit> read_limit(const util::json::Value& value);

// The status line's install state; with it off its reading goes. Called under agents::Hub.
void set_status_line(shell::App& app, bool on, hooks::InstallState state);
// The "rate_limits" of an accepted status-line post (none when absent). Called under agents::Hub.
void report_status_line(shell::App& app, const std::optional<util::json::Value>& rate_limits);
// A status-line window: absent unless an object with a numeric used_percentage and a usable resets_at.
std::optional<Limit> read_status_window(const util::json::Value& value);
// The usage switch of a settings change. Runs on the main thread.
void set_enabled(Poller& poller, bool enabled);
void settings_changed(Poller& poller, const settings::Settings& record);

// ---- the account pass ----

struct SignedOut {
    bool operator==(const SignedOut&) const = default;
};
struct Failed {
    bool operator==(const Failed&) const = default;
};
// A token, or why there is none.
using Token = std::variant<std::string, SignedOut, Failed>;
// The reply's text, signed out, or the error text for the log line.
using Reply = std::variant<std::string, SignedOut, util::Error>;

struct Outcome {
    enum class Kind { Ok, SignedOut, Error };
    Kind kind = Kind::Error;
    std::optional<Limit> session;
    std::optional<Limit> week;
    bool operator==(const Outcome&) const = default;
};

std::optional<std::filesystem::path> credentials_path(const Getenv& getenv);
std::optional<std::filesystem::file_time_type> credentials_stamp(const Getenv& getenv);
std::optional<std::string> read_plan(const Getenv& getenv, const std::optional<std::string>& previous);
// The plan label of `.claude.json`'s "oauthAccount" object.
std::optional<std::string> plan_label(const util::json::Value& account);
Token read_token(const Getenv& getenv, std::int64_t now_ms);
Reply request(const Services& services, const std::string& token);
util::Result<std::optional<Limit>> read_window(const util::json::Value& value);
// The reply's two windows, or the error outcome (after the shape line).
Outcome read_reply(std::string_view text);

// One account pass (when the switch is on), stored unless the switch moved meanwhile.
// Answers the credentials file's stamp as the pass found it.
std::optional<std::filesystem::file_time_type> account_pass(Poller& poller, bool& enabled);
// The usage thread's count of today's spend, with the zone its day was taken in.
struct Spending {
    Tally tally;
    std::optional<zones::Zone> zone;
};
// Today's spend brought up to date and stored; today is the date in the zone the system has
// now, and a new zone counts the day afresh.
void scan(Poller& poller, Spending& spending);

// The body of the "usage" thread; ends when the wake channel closes.
void poll(shell::App& app, const std::shared_ptr<WakeChannel>& wake);

}  // namespace usage
