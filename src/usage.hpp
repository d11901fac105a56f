#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hooks.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace usage {

// One usage window.
struct Limit {
    double used = 0;                      // percent of the window used, 0 to 100
    std::optional<std::string> resetsAt;  // as the source gave it
    bool operator==(const Limit&) const = default;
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

// The view while the usage switch is off: only the status line's state is shown.
View off_view(hooks::InstallState status_line);

// The event that carries the view.
inline constexpr std::string_view event_name = "usage";

// The managed state behind `usage` and get_usage.
// FIXME: off until the usage thread is built; the card shows its off state.
class Poller {
public:
    util::Guarded<View> last_view{off_view(hooks::InstallState::NotInstalled)};
};

}  // namespace usage
