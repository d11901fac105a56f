#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "util/channel.hpp"
#include "util/feed_poller.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/owned_thread.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"
#include "util/url.hpp"
#include "zones.hpp"

namespace shell {
class App;
}
namespace settings {
struct Settings;
}
namespace ics {
struct Calendar;
}

// The up-next agenda: the next events of the user's calendar feed.
namespace upnext {

using Millis = std::int64_t;  // Unix milliseconds

// The wait after a good poll or with nothing to fetch; after a failed one the feeds'
// common retry wait.
inline constexpr std::chrono::seconds interval{300};
inline constexpr std::chrono::seconds fetch_timeout{20};
inline constexpr std::uint64_t fetch_limit = 10485760;  // bytes
inline constexpr std::uint8_t fetch_redirects = 3;
inline constexpr Millis window = 604800000;  // seven days
inline constexpr std::size_t view_events = 3;

// In their numeric order.
enum class State { Off, NoFeed, Loading, Ok, Offline };
std::string_view to_string(State state);

// One occurrence of an event.
struct Event {
    std::string title;
    Millis start = 0;
    Millis end = 0;
    bool allDay = false;
    bool operator==(const Event&) const = default;
};

// What the reader remembers from poll to poll, for the life of the thread.
struct Memory {
    std::set<std::string> reported_zones;
    std::uint64_t last_left_out = 0;
};

// The up-next part of the settings.
struct Wanted {
    std::optional<std::string> url;  // as feed_url answers it
    std::optional<std::string> key;  // SHA-256 of url, 64 lower-case hex digits
    bool on = false;
    bool operator==(const Wanted&) const = default;
};

struct Known {
    std::vector<Event> events;  // at most 50, sorted
    std::optional<Millis> checkedAt;
    bool operator==(const Known&) const = default;
};

// The content of upnext.json.
struct Cache {
    std::string key;
    Known known;
};

// The payload of the up-next event and of get_up_next.
struct View {
    State state = State::Off;
    std::vector<Event> events;  // at most 3
    std::optional<Millis> checkedAt;
    bool operator==(const View&) const = default;
};

util::json::Value to_json(const Event& event);
util::json::Value to_json(const Known& known);
util::json::Value to_json(const View& view);
util::json::Value to_json(const Cache& cache);
// Reads upnext.json's text; the error is the JSON reader's description.
util::Result<Cache> read_cache(std::string_view text);

// The feed address as it is fetched and hashed, or none when it is refused. The settings
// normaliser applies the same rule, so it lives with the address parser.
using util::url::feed_url;
Wanted wanted(const settings::Settings& settings);
Wanted wanted(bool on, std::string_view ics_url);

std::optional<Cache> load_cache(const std::optional<std::filesystem::path>& path, const Wanted& wanted);
void delete_cache(const std::filesystem::path& path);
void save_cache(const std::filesystem::path& path, const Cache& cache);

struct Start {
    State state = State::Off;
    Known known;
};
Start initial(const Wanted& wanted, const std::optional<Cache>& cache);
View view(State state, const Known& known, Millis now);

// The limits of one reading. Tests shrink them; the program uses the defaults.
struct Limits {
    std::size_t kept_per_master = 500;
    // Occurrences taken, by one master and by all together.
    std::uint64_t examined_per_master = 100000;
    std::uint64_t examined_per_fetch = 2000000;
    std::chrono::steady_clock::duration time = std::chrono::seconds{5};
    std::size_t answered = 50;
};

// Turns a reply into the occurrences that aren't over and start within seven days of
// `now`: sorted, without duplicates, at most `limits.answered`. Writes the zone and
// left-out lines through `memory`. Floating times and dates are placed in `local`.
util::Result<std::vector<Event>> read(std::string_view reply, Millis now, Memory& memory, zones::Zone local,
                                      const Limits& limits = {});

// The occurrences of what was read, before the zone report; adds what it had to leave
// out to `left_out`.
std::vector<Event> expand(const ics::Calendar& calendar, Millis now, zones::Zone local, const Limits& limits,
                          std::uint64_t& left_out);

struct LocalTime {
    zones::Date date;
    zones::TimeOfDay time;
    bool operator==(const LocalTime&) const = default;
};
// The local times a rule (no COUNT or UNTIL of its own) gives from `start` up to `until`,
// at most `limit`; none when the rule is refused. `library_only` walks the rule with the
// recurrence library instead, for comparison. With `from`, only times from it on count
// (and our search begins at the period holding it).
std::optional<std::vector<LocalTime>> rule_occurrences(std::string_view rule, const LocalTime& start,
                                                       const LocalTime& until, std::size_t limit, bool library_only,
                                                       const std::optional<LocalTime>& from = std::nullopt);

// Fetches the bytes of a feed address; tests hand in their own.
using Fetch = std::function<util::Result<std::string>(const std::string& address)>;
Fetch network_fetch();

// Downloads and reads the feed.
util::Result<std::vector<Event>> fetch(const std::string& url, Millis now, Memory& memory, const Fetch& get,
                                       zones::Zone local);

// The clock's wall time in Unix milliseconds; 0 before 1970.
Millis now_millis(const platform::Clock& clock);

using Wake = util::feed::Wake;
using WakeChannel = util::feed::WakeChannel;

// The managed up-next state.
class Agenda {
public:
    struct Held {
        Known known;
        View last_view;
        Wanted wanted;
        std::uint64_t generation = 0;
        State state = State::Off;
    };

    Agenda(shell::App& app, std::optional<std::filesystem::path> cache_path, Held held, Fetch get = network_fetch(),
           std::shared_ptr<const platform::Clock> clock = platform::make_clock(),
           std::function<zones::Zone()> local_zone = zones::this_pc);
    Agenda(const Agenda&) = delete;
    Agenda& operator=(const Agenda&) = delete;
    // Closes the wake channel and waits for the thread to end.
    ~Agenda();

    shell::App& app;
    const std::shared_ptr<WakeChannel> wake = util::feed::make_wake_channel();
    const std::optional<std::filesystem::path> cache_path;
    util::Guarded<Held> held;

    const Fetch get;
    const std::shared_ptr<const platform::Clock> clock;
    const std::function<zones::Zone()> local_zone;

    // Starts the thread "up-next" over this state, created by `spawn`.
    util::Result<void> start(std::weak_ptr<Agenda> self, const util::Spawn& spawn = util::spawn);

private:
    util::OwnedThread thread_;
};

// Builds the state from the settings and the cache folder (without emitting).
std::shared_ptr<Agenda> make_agenda(shell::App& app, const Wanted& wanted,
                                    const std::optional<std::filesystem::path>& caches_folder,
                                    Fetch get = network_fetch(),
                                    std::shared_ptr<const platform::Clock> clock = platform::make_clock(),
                                    std::function<zones::Zone()> local_zone = zones::this_pc);

inline constexpr std::string_view event_name = "up-next";
void emit(shell::App& app, const View& view);

// One poll: fetch when there is something to fetch and store the outcome, which
// chooses the wait before the next one.
util::feed::Outcome poll(Agenda& agenda, Memory& memory);

// The thread body: polls, then waits on the wake channel; ends when it closes.
void run(std::weak_ptr<Agenda> agenda, const std::shared_ptr<WakeChannel>& wake);

// The settings-change step: brings the state in line with `wanted` (reads or deletes the
// cache file and emits under the lock; wakes the thread when there is a feed to fetch).
void apply(Agenda& agenda, const Wanted& wanted);
void settings_changed(Agenda& agenda, const settings::Settings& settings);

}  // namespace upnext
