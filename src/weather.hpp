#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net.hpp"
#include "platform/clock.hpp"
#include "settings.hpp"
#include "util/feed_poller.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace shell {
class App;
}

// The weather card: the forecast for the settings' place, polled on the "weather"
// thread and cached in weather.json; and the place search behind find_place.
namespace weather {

using Json = util::json::Value;

inline constexpr std::chrono::seconds interval{900};
inline constexpr std::string_view default_forecast_service = "https://api.open-meteo.com";
inline constexpr std::string_view default_search_service = "https://geocoding-api.open-meteo.com";

enum class State { Off, NoPlace, Loading, Ok, Offline };
std::string_view to_string(State state);
std::optional<State> parse_state(std::string_view text);

enum class Unit { Celsius, Fahrenheit };
std::string_view to_string(Unit unit);  // "c" or "f"

struct Now {
    std::int32_t temp = 0;   // whole degrees
    std::uint16_t code = 0;  // WMO weather interpretation code
    bool day = false;
    bool operator==(const Now&) const = default;
};

struct Hour {
    std::string at;  // "07:00", the hour at the place
    std::int32_t temp = 0;
    std::uint16_t code = 0;
    bool day = false;
    bool operator==(const Hour&) const = default;
};

// The `weather` payload, the answer of get_weather and the cached data.
struct Weather {
    State state = State::Off;
    std::optional<std::string> place;
    Unit unit = Unit::Celsius;
    std::optional<Now> now;
    std::optional<std::int32_t> high;
    std::optional<std::int32_t> low;
    std::vector<Hour> hours;                 // at most five
    std::optional<std::uint64_t> checkedAt;  // Unix ms of the last good poll

    bool operator==(const Weather&) const = default;
    Json to_json() const;
    static util::Result<Weather> from_json(const Json& value);
};

// The weather part of the settings.
struct Wanted {
    std::optional<settings::Place> place;
    bool on = true;
    Unit unit = Unit::Celsius;
    bool operator==(const Wanted&) const = default;
};

// What a cached forecast answers: the place's rounded coordinates and the unit.
struct Key {
    double latitude = 0.0;
    double longitude = 0.0;
    Unit unit = Unit::Celsius;
    bool operator==(const Key&) const = default;
    Json to_json() const;
};

// weather.json.
struct Cache {
    Key key;
    Weather weather;
    Json to_json() const;
    static util::Result<Cache> from_json(const Json& value);
};

// Where and how the forecast and the place search are fetched; tests hand in their own.
struct Service {
    std::string forecast{default_forecast_service};
    std::string search{default_search_service};
    net::TextFetch fetch = [](const std::string& address) { return net::text(address); };
    std::shared_ptr<const platform::Clock> clock = platform::make_clock();
};

// The managed weather state.
class Station : public util::feed::Served<Weather, Wanted, Service> {
public:
    using Served::Served;
};

Wanted wanted(const settings::Settings& record);
// x × 100 rounded half away from zero, / 100, never -0.
double round_coordinate(double degrees);
// The poll's target: on with a place.
std::optional<Key> key_for(const Wanted& wanted);
std::string forecast_address(std::string_view service, const Key& key);

// Reads the forecast's reply into the copy: state "ok", the readings, and checkedAt
// from `clock`, read once the reply has been read. Fails with the unknown-shape line.
util::Result<Weather> read_reply(std::string_view body, Weather copy, const platform::Clock& clock);
// Whole degrees: nearest, halves away from zero, clamped to 32 bits; NaN gives 0.
std::int32_t whole_degrees(double value);

std::optional<Cache> load_cache(const std::optional<std::filesystem::path>& path, const Wanted& wanted);
Weather initial(const Wanted& wanted, const std::optional<Cache>& cache);
inline constexpr std::string_view event_name = "weather";
void emit(shell::App& app, const Weather& view);

// One poll of the station (what the thread runs each time round).
util::feed::Outcome poll(Station& station);
// The body of the "weather" thread; ends when the wake channel closes.
void run(shell::App& app, const std::shared_ptr<util::feed::WakeChannel>& wake);

// A settings change: when the weather part differs, the view restarts from the
// cache, the generation moves, the event goes out and the thread is woken when
// there is something to fetch. Runs on the main thread.
void settings_changed(Station& station, const settings::Settings& record);

// The place search: at most five checked places as a JSON array, or the rejection text.
util::Result<Json> find_place(const Service& service, std::string_view query);
// The query as sent: trimmed, cut to 100 characters, trimmed at the end again.
std::string search_query(std::string_view text);
std::string search_address(std::string_view service, std::string_view query);

}  // namespace weather
