#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace shell {
class App;
}
namespace util::json {
class Reader;
}
namespace platform {
class Registry;
class Clock;
}

namespace settings {

using Json = nlohmann::ordered_json;

// A named place: the weather place and each place-search answer.
struct Place {
    std::string name;
    std::string region;
    std::string country;
    double latitude = 0.0;   // degrees, north positive
    double longitude = 0.0;  // degrees, east positive

    bool operator==(const Place&) const = default;

    Json serialize() const;
    static util::Result<Place> from_value(const Json& value);
    static util::Result<Place> deserialize(util::json::Reader& reader);
};

// The clock's position on the layer, in layer pixels.
struct ClockAt {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const ClockAt&) const = default;

    // Anything but an object with numeric `x` and `y` is none, never an error.
    static std::optional<ClockAt> read_lenient(const Json& value);
};

// The card ids, in the default rail order.
inline const std::vector<std::string> card_ids{"weather", "usage", "agents", "playing", "rates", "upnext", "system"};

inline constexpr std::size_t field_count = 52;

// The user's whole configuration. Field names are the JSON keys; the declared order is
// the key order of every JSON form; the member initialisers are the defaults.
struct Settings {
    std::string container = "glass";
    std::string theme = "system";
    std::string accent = "auto";
    std::string tint = "auto";
    std::string ink = "auto";
    std::int32_t transparency = 68;
    std::int32_t blur = 32;
    std::int32_t ripple = 70;
    std::int32_t radius = 22;
    std::int32_t border = 12;
    std::string shadow = "soft";
    std::int32_t spacing = 16;
    std::string font = "segoe";
    bool clock24 = true;
    bool seconds = false;
    std::string wallpaper = "own";
    bool wallpaperDaily = false;
    std::optional<std::string> wallpaperDay;
    bool claudeUsage = true;
    bool claudeAgents = false;
    bool claudePrivacy = false;
    bool claudeStatusLine = false;
    std::int32_t warnAt = 80;
    bool nowPlaying = true;
    bool system = true;
    bool systemNetwork = true;
    bool focus = true;
    std::int32_t focusMinutes = 25;
    bool focusNotify = true;
    bool weather = true;
    std::optional<Place> weatherPlace;
    std::string weatherUnit = "c";
    bool rates = true;
    std::string ratesBase = "GBP";
    std::vector<std::string> ratesQuotes{"ZAR", "USD", "EUR"};
    double ratesAmount = 1.0;
    bool upNext = true;
    std::string icsUrl;
    std::string anchor = "edges";
    std::int32_t margin = 72;
    std::vector<std::string> railOrder = card_ids;
    std::vector<std::string> compactCards{"usage"};
    bool clock = true;
    std::string secondZone;
    std::string secondZoneLabel;
    std::optional<ClockAt> clockAt;
    bool clickThrough = true;
    bool hideFullscreen = true;
    std::string peekHotkey = "Ctrl+Alt+`";
    std::optional<std::string> display;
    bool startWithWindows = true;
    bool autoUpdate = true;

    bool operator==(const Settings&) const = default;

    // The record of defaults.
    static Settings defaults() { return Settings{}; }

    // Field number 0..51 in declared order for an exact, case-sensitive key; none otherwise.
    static std::optional<std::size_t> field_for_key(std::string_view key);
    // The 52 keys in declared order.
    static const std::vector<std::string_view>& keys();

    // Reads one object over the defaults: a wrong type fails the whole reading. Not normalised.
    static util::Result<Settings> from_value(const Json& value);
    // The same from text; a repeated key fails too. The error text ends with
    // " at line L column C".
    static util::Result<Settings> deserialize(util::json::Reader& reader);

    // The JSON form: the 52 keys in declared order.
    Json to_value() const;
};

// Day or night at the weather place; None without a place.
enum class SunTheme { Dark, Light, None };

// What the pages draw with: the settings and the two derived themes.
struct Look {
    Settings settings;
    bool systemTheme = true;  // true when Windows' apps are in light mode
    SunTheme sunTheme = SunTheme::None;

    bool operator==(const Look&) const = default;

    // {"settings":{...},"systemTheme":"light"|"dark","sunTheme":"light"|"dark"|null}
    Json serialize() const;
};

// Brings any record into the allowed values: a failing value takes its field's default,
// never the value held before.
Settings normalize(const Settings& record);
// "#" and six lower-case hexadecimal digits, or none.
std::optional<std::string> parse_color(std::string_view text);
// Control characters out, trimmed, cut to `limit` characters, end trimmed again.
std::string clean_text(std::string_view text, std::size_t limit);
std::optional<Place> check_place(Place place);
// A number rounded half away from zero and saturated to 32 bits; NaN gives 0.
std::int32_t to_i32(double value);

struct Loaded {
    Settings settings;
    bool start_stated = true;  // whether settings.json stated startWithWindows
};

// Never fails: a missing file gives the defaults, a damaged one is set aside with one line.
Loaded load(const std::optional<std::filesystem::path>& path);
// The file's bytes to a record, not yet normalised; the error carries the reading position.
struct ParseError {
    std::size_t line = 1;
    std::size_t column = 0;
};
util::Result<Settings> parse(std::string_view bytes, ParseError* where = nullptr);
// The first free name among <path>.bad, <path>.bad.1, <path>.bad.2, ...
std::filesystem::path backup_path(const std::filesystem::path& path);

// settings.json's text: two-space indentation, no final line break.
std::string file_text(const Settings& record);

using Channel = util::Channel<Settings>;
inline constexpr std::chrono::milliseconds save_delay{300};

// Keeps the newest record and when it is due: 300 ms after it was taken.
class Debounce {
public:
    using Instant = std::chrono::steady_clock::time_point;
    void take(Settings record, Instant now);
    std::optional<Instant> deadline() const;
    // The pending record when its deadline has passed, and forgets it.
    std::optional<Settings> due(Instant now);
    // The pending record whatever the time, and forgets it.
    std::optional<Settings> flush();

private:
    std::optional<Settings> pending_;
    Instant deadline_{};
};

// Writes one record to settings.json (through settings.json.tmp).
util::Result<void> save(const std::filesystem::path& path, const Settings& record);
// The writer thread's body: saves 300 ms after the newest record; a closed channel
// saves what is pending and ends.
void run_writer(const std::shared_ptr<Channel>& channel, const std::filesystem::path& path,
                std::shared_ptr<const platform::Clock> clock = nullptr);  // the system clock when not given

class Store;

// A module's part of a settings change, on the main thread: it gets the settings before the
// change and the record being applied, and may set a field it owns to the value in force
// (a switch whose side effect failed keeps its old value).
using ChangeStep = std::function<void(shell::App& app, const Settings& old, Settings& applied)>;
// A step that follows the Look once it is stored and emitted.
using LookStep = std::function<void(shell::App& app, Store& store, const Look& look)>;

// The steps of a settings change that belong to other modules, in the order they run; the
// application registers them at start-up, so the settings rules name no module.
struct Steps {
    std::vector<ChangeStep> change;  // after the startup entry, before the store
    std::vector<LookStep> after;     // after the `look` event
};

// What the settings rules reach outside themselves; handed in so tests pass fakes.
struct Services {
    std::shared_ptr<platform::Registry> registry;
    std::shared_ptr<const platform::Clock> clock;  // the system clock when not given
    std::filesystem::path executable;              // the running program, for the startup entry
    // Picks the pack wallpaper for a new look; set by the desk.
    std::function<void(const Look&)> want_wallpaper;
    Steps steps{};
};

// The managed settings state: the current Look behind one lock and the sending end
// of the settings channel. Its lock is a leaf: nothing else is locked, sent or
// emitted while it is held.
class Store {
public:
    Store(std::shared_ptr<Channel> sender, Look look, Services services);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Saves a pending record before the writer goes.
    ~Store();

    Look look();
    // Normalises, recomputes the sun, stores, answers the new Look and sends the record.
    Look set(const Settings& record);
    // Sends a copy to the writer; a closed channel drops it silently.
    void send(const Settings& record);

    util::Guarded<Look>::Handle lock() { return look_.lock(); }
    const Services& services() const { return services_; }
    // Main thread only, like every caller of the hook.
    void set_want_wallpaper(std::function<void(const Look&)> step) { services_.want_wallpaper = std::move(step); }

    // Hands the writer thread to the store, which ends it in flush_writer.
    void adopt_writer(std::jthread writer);

private:
    friend void flush_writer(Store& store);
    std::shared_ptr<Channel> sender_;
    util::Guarded<Look> look_;
    Services services_;
    std::mutex writer_mutex_;  // guards writer_ only
    std::jthread writer_;
};

// Closes the settings channel and waits for the writer to save what is pending.
// Called before the process ends (Quit, installing an update); later sends are dropped.
void flush_writer(Store& store);

// Emits `look`; a failure is one line on standard error.
inline constexpr std::string_view look_event = "look";
void emit_look(shell::App& app, const Look& look);

// Windows' app mode: light unless AppsUseLightTheme reads as a DWORD 0.
bool read_app_mode(platform::Registry& registry);
SunTheme sun_theme(const std::optional<Place>& place, std::chrono::system_clock::time_point at);
// Main-thread steps the desk thread queues.
void follow_app_mode(shell::App& app, Store& store, bool light);
void follow_sun(shell::App& app, Store& store);
void check_day(shell::App& app, Store& store);

std::optional<Look> roll_daily_pack(Store& store, std::chrono::year_month_day today);
std::string format_date(std::chrono::year_month_day date);

inline constexpr std::string_view run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view approved_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view personalize_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr std::string_view entry_name = "Mirevane";

std::optional<std::vector<std::uint8_t>> startup_approved(platform::Registry& registry);
bool startup_active(platform::Registry& registry);
util::Result<void> add_to_startup(platform::Registry& registry, const std::filesystem::path& executable);
util::Result<void> remove_from_startup(platform::Registry& registry);
// The start-up rule: brings the entry and startWithWindows in line.
void sync_startup(Store& store, bool start_stated);
// The look-time rule of get_look: adopts the observed state, emitting `look` when it changed.
Look reconcile_look(shell::App& app, Store& store);
// The change rule: the value of startWithWindows in force after the change.
bool change_startup(Store& store, bool old_value, bool new_value);

// The body of set_settings and reset_settings: normalise, the day stamp, the startup entry,
// the registered change steps, store, emit `look`, the registered look steps; answers the
// Look in force.
Look apply(shell::App& app, Store& store, const Settings& incoming);
// Defaults with the stored startWithWindows kept.
Look reset(shell::App& app, Store& store);

}  // namespace settings
