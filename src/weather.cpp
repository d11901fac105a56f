/*
 * Turns settings into a wanted place and unit, fetches the forecast service's JSON for that place,
 * and condenses it into a Weather view that is emitted to the app and cached to disk. key_for
 * gives the cache key, rounding coordinates to two decimals. forecast_address builds the request,
 * and read_reply maps the reply onto a copy of the current view. hooks hands these steps to
 * util::feed, whose poll loop and change handler decide when they run. to_json and from_json
 * round-trip the view and cache records. find_place separately runs a place search and returns
 * checked places as JSON.
 */
#include "weather.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "shell/app.hpp"
#include "util/diag.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace weather {

namespace {

namespace feed = util::feed;
namespace utf8 = util::utf8;

// Every shape failure of the forecast reply returns this same text, so the error never says which
// field broke.
constexpr const char* unknown_shape = "The weather came back in an unknown shape.";
constexpr const char* search_failed = "The place search failed: ";
constexpr const char* search_unknown_shape = "The place search came back in an unknown shape.";
constexpr const char* search_unreachable = "Couldn't reach the place search.";
constexpr const char* search_unreadable = "The place search gave an answer Mirevane can't read.";
constexpr std::size_t search_limit = 100;  // characters of the query that are sent
// The cap on places find_place returns; search_address asks the service for "5" as separate text.
constexpr std::size_t places_wanted = 5;

// The two-way table behind to_string and parse_state, so every State needs an entry here to be
// written and read back.
constexpr feed::Words<State, 5> state_words{{{State::Off, "off"},
                                             {State::NoPlace, "no-place"},
                                             {State::Loading, "loading"},
                                             {State::Ok, "ok"},
                                             {State::Offline, "offline"}}};

// Gives null rather than leaving the key out, so the view JSON always has the member.
Json optional_json(const std::optional<std::int32_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json hour_json(const Hour& hour) {
    return Json{{"at", hour.at}, {"temp", hour.temp}, {"code", hour.code}, {"day", hour.day}};
}

// Shared by the cached view and the cache key; only "c" and "f" are accepted, and any other text
// fails with an error quoting it.
util::Result<Unit> read_unit(const Json& object) {
    auto text = feed::text_member(object, "unit");
    if (!text) return text.error();
    if (*text == "c") return Unit::Celsius;
    if (*text == "f") return Unit::Fahrenheit;
    return util::Error{"`unit` is \"" + *text + "\", expected \"c\" or \"f\""};
}

// Everything of a cached view but its state and checkedAt.
util::Result<void> read_readings(const Json& value, Weather& out) {
    auto place = feed::optional_text_member(value, "place");
    if (!place) return place.error();
    out.place = *place;
    auto unit = read_unit(value);
    if (!unit) return unit.error();
    out.unit = *unit;

    // A missing or null "now" leaves out.now as it was; otherwise all three members must be
    // present and valid.
    const auto now = value.find("now");
    if (now != value.end() && !now->is_null()) {
        auto temp = feed::integer_member(*now, "temp", std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max());
        if (!temp) return temp.error();
        // The 0..65535 range check makes the later cast to uint16 lossless.
        auto code = feed::integer_member(*now, "code", 0, 65535);
        if (!code) return code.error();
        auto day = feed::bool_member(*now, "day");
        if (!day) return day.error();
        out.now = Now{static_cast<std::int32_t>(*temp), static_cast<std::uint16_t>(*code), *day};
    }
    // An absent or null high or low leaves its slot untouched; values are bounded to int32 before
    // the cast.
    for (auto [key, slot] : {std::pair{"high", &out.high}, std::pair{"low", &out.low}}) {
        auto n = feed::optional_integer_member(value, key, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max());
        if (!n) return n.error();
        if (*n) *slot = static_cast<std::int32_t>(**n);
    }
    // "hours" is required and must be a list; its items are appended to out.hours, not put in
    // place of what is there.
    auto hours = feed::member(value, "hours");
    if (!hours) return hours.error();
    if (!(*hours)->is_array()) return feed::expected("hours", "a list", **hours);
    for (const auto& item : **hours) {
        auto at = feed::text_member(item, "at");
        if (!at) return at.error();
        auto temp = feed::integer_member(item, "temp", std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max());
        if (!temp) return temp.error();
        auto code = feed::integer_member(item, "code", 0, 65535);
        if (!code) return code.error();
        auto day = feed::bool_member(item, "day");
        if (!day) return day.error();
        out.hours.push_back(Hour{*at, static_cast<std::int32_t>(*temp), static_cast<std::uint16_t>(*code), *day});
    }
    return {};
}

// YYYY-MM-DDTHH:MM with digits where digits go; their ranges aren't checked.
bool local_time_shape(std::string_view text) {
    // Exactly 16 characters, with '-' at 4 and 7, 'T' at 10 and ':' at 13, so text with seconds or
    // a zone suffix fails. Because the shape is fixed and zero-padded, read_reply can order these
    // times by plain string comparison.
    if (text.size() != 16) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 4 || i == 7) {
            if (c != '-') return false;
        } else if (i == 10) {
            if (c != 'T') return false;
        } else if (i == 13) {
            if (c != ':') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// For example, 48.2 prints as "48.20", matching the two decimals round_coordinate keeps.
std::string two_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// ---- the forecast reply ----

struct Current {
    std::string time;
    double temperature = 0;
    std::uint16_t code = 0;
    // Kept as the raw 0..255 number; read_reply treats any nonzero value as daytime.
    std::uint8_t is_day = 0;
};

// One shape for both the hourly and daily parts; lists a part doesn't use stay empty, and lists
// may differ in length, so readers check each index.
struct Series {
    std::vector<std::string> time;
    std::vector<std::optional<double>> first;   // hourly temperature / daily maximum
    std::vector<std::optional<double>> second;  // daily minimum
    std::vector<std::optional<std::int64_t>> code;
    std::vector<std::optional<std::int64_t>> is_day;
};

const util::Error shape_error{unknown_shape};

// A missing key, a non-list, or any non-string item gives shape_error; feed::member's own error
// text is dropped.
util::Result<std::vector<std::string>> text_list(const Json& object, std::string_view key) {
    auto value = feed::member(object, key);
    if (!value || !(*value)->is_array()) return shape_error;
    std::vector<std::string> out;
    for (const auto& item : **value) {
        if (!item.is_string()) return shape_error;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Nulls become empty entries rather than being skipped, so each index stays aligned with the time
// list.
util::Result<std::vector<std::optional<double>>> number_list(const Json& object, std::string_view key) {
    auto value = feed::member(object, key);
    if (!value || !(*value)->is_array()) return shape_error;
    std::vector<std::optional<double>> out;
    for (const auto& item : **value) {
        if (item.is_null())
            out.emplace_back();
        else if (item.is_number())
            out.emplace_back(item.get<double>());
        else
            return shape_error;
    }
    return out;
}

// Only whole numbers from 0 to high pass; a float such as 1.0 or a negative fails. Unsigned values
// are compared as uint64 first, so a number above the int64 range can't wrap before the check. For
// example, 70000 against high 65535 gives shape_error.
util::Result<std::vector<std::optional<std::int64_t>>> whole_list(const Json& object, std::string_view key,
                                                                  std::int64_t high) {
    auto value = feed::member(object, key);
    if (!value || !(*value)->is_array()) return shape_error;
    std::vector<std::optional<std::int64_t>> out;
    for (const auto& item : **value) {
        if (item.is_null()) {
            out.emplace_back();
            continue;
        }
        if (item.is_number_unsigned()) {
            if (item.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return shape_error;
            out.emplace_back(static_cast<std::int64_t>(item.get<std::uint64_t>()));
        } else if (item.is_number_integer()) {
            const auto n = item.get<std::int64_t>();
            if (n < 0 || n > high) return shape_error;
            out.emplace_back(n);
        } else {
            return shape_error;
        }
    }
    return out;
}

// All four members are read before any check, and any failure collapses to shape_error.
util::Result<Current> read_current(const Json& reply) {
    auto object = feed::member(reply, "current");
    if (!object || !(*object)->is_object()) return shape_error;
    const Json& current = **object;
    auto time = feed::text_member(current, "time");
    auto temperature = feed::number_member(current, "temperature_2m");
    auto code = feed::integer_member(current, "weather_code", 0, 65535);
    auto is_day = feed::integer_member(current, "is_day", 0, 255);
    if (!time || !temperature || !code || !is_day) return shape_error;
    return Current{*time, *temperature, static_cast<std::uint16_t>(*code), static_cast<std::uint8_t>(*is_day)};
}

// Leaves second empty; first holds hourly temperatures.
util::Result<Series> read_hourly(const Json& reply) {
    auto object = feed::member(reply, "hourly");
    if (!object || !(*object)->is_object()) return shape_error;
    auto time = text_list(**object, "time");
    auto temperature = number_list(**object, "temperature_2m");
    auto code = whole_list(**object, "weather_code", 65535);
    auto is_day = whole_list(**object, "is_day", 255);
    if (!time || !temperature || !code || !is_day) return shape_error;
    return Series{std::move(*time), std::move(*temperature), {}, std::move(*code), std::move(*is_day)};
}

// Leaves code and is_day empty; first holds the daily maximum and second the minimum.
util::Result<Series> read_daily(const Json& reply) {
    auto object = feed::member(reply, "daily");
    if (!object || !(*object)->is_object()) return shape_error;
    auto time = text_list(**object, "time");
    auto high = number_list(**object, "temperature_2m_max");
    auto low = number_list(**object, "temperature_2m_min");
    if (!time || !high || !low) return shape_error;
    return Series{std::move(*time), std::move(*high), std::move(*low), {}, {}};
}

// ---- the place search ----

struct Match {
    std::string name;
    double latitude = 0;
    double longitude = 0;
    std::optional<std::string> country;
    std::optional<std::string> admin1;
};

// A missing or null "results" means no matches and gives an empty list. A non-object body or any
// malformed item fails the whole read, while country and admin1 may be absent.
util::Result<std::vector<Match>> read_matches(std::string_view body) {
    const util::Error bad{"unreadable"};
    auto reply = util::json::parse(body);
    if (!reply || !reply->is_object()) return bad;
    std::vector<Match> matches;
    const auto results = reply->find("results");
    if (results == reply->end() || results->is_null()) return matches;
    if (!results->is_array()) return bad;
    for (const auto& item : *results) {
        if (!item.is_object()) return bad;
        auto name = feed::text_member(item, "name");
        auto latitude = feed::number_member(item, "latitude");
        auto longitude = feed::number_member(item, "longitude");
        auto country = feed::optional_text_member(item, "country");
        auto admin1 = feed::optional_text_member(item, "admin1");
        if (!name || !latitude || !longitude || !country || !admin1) return bad;
        matches.push_back(Match{*name, *latitude, *longitude, *country, *admin1});
    }
    return matches;
}

}  // namespace

std::string_view to_string(State state) { return feed::to_text(state_words, state); }

std::optional<State> parse_state(std::string_view text) { return feed::from_text(state_words, text); }

// Any unit but Fahrenheit writes "c".
std::string_view to_string(Unit unit) { return unit == Unit::Fahrenheit ? "f" : "c"; }

// Writes every member read_readings requires, with null for absent values, so a cached view reads
// back; view_json is given the state text.
Json Weather::to_json() const {
    return feed::view_json(*this, weather::to_string(state), [this](Json& out) {
        out["place"] = place ? Json(*place) : Json(nullptr);
        out["unit"] = std::string(weather::to_string(unit));
        if (now) {
            Json n = Json::object();
            n["temp"] = now->temp;
            n["code"] = now->code;
            n["day"] = now->day;
            out["now"] = std::move(n);
        } else {
            out["now"] = nullptr;
        }
        out["high"] = optional_json(high);
        out["low"] = optional_json(low);
        out["hours"] = Json::array();
        for (const auto& hour : hours) out["hours"].push_back(hour_json(hour));
    });
}

// read_view gets parse_state for the state; read_readings fills in the readings.
util::Result<Weather> Weather::from_json(const Json& value) {
    return feed::read_view<Weather>(value, "weather", parse_state,
                                    [](const Json& value, Weather& out) { return read_readings(value, out); });
}

Json Key::to_json() const {
    Json out = Json::object();
    out["latitude"] = latitude;
    out["longitude"] = longitude;
    out["unit"] = std::string(weather::to_string(unit));
    return out;
}

Json Cache::to_json() const { return feed::keyed_record(key.to_json(), "weather", weather.to_json()); }

// The key needs numeric latitude and longitude and a valid unit; the first failing member's error
// is returned.
util::Result<Cache> Cache::from_json(const Json& value) {
    const auto read_key = [](const Json& key) -> util::Result<Key> {
        auto latitude = feed::number_member(key, "latitude");
        if (!latitude) return latitude.error();
        auto longitude = feed::number_member(key, "longitude");
        if (!longitude) return longitude.error();
        auto unit = read_unit(key);
        if (!unit) return unit.error();
        return Key{*latitude, *longitude, *unit};
    };
    return feed::read_keyed_record<Cache>(value, "weather", read_key, &Weather::from_json);
}

// Any weatherUnit other than "f" means Celsius.
Wanted wanted(const settings::Settings& record) {
    return Wanted{record.weatherPlace, record.weather, record.weatherUnit == "f" ? Unit::Fahrenheit : Unit::Celsius};
}

// Rounds to hundredths, e.g. 51.5074 becomes 51.51. Adding 0.0 turns -0.0 into 0.0, so a value
// such as -0.004 prints as "0.00" rather than "-0.00".
double round_coordinate(double degrees) { return std::round(degrees * 100.0) / 100.0 + 0.0; }

// None when weather is off or no place is set. Places within the same hundredth of a degree share
// a key, and so share a cache and a request.
std::optional<Key> key_for(const Wanted& wanted) {
    if (!wanted.on || !wanted.place) return std::nullopt;
    return Key{round_coordinate(wanted.place->latitude), round_coordinate(wanted.place->longitude), wanted.unit};
}

// Requests current conditions, today's high and low, and six forecast hours in the place's local
// time zone, in the key's unit.
std::string forecast_address(std::string_view service, const Key& key) {
    return std::string(service) + "/v1/forecast?latitude=" + two_decimals(key.latitude) +
           "&longitude=" + two_decimals(key.longitude) +
           "&current=temperature_2m,weather_code,is_day&daily=temperature_2m_max,temperature_2m_min"
           "&hourly=temperature_2m,weather_code,is_day&forecast_hours=6&timezone=auto&temperature_unit=" +
           (key.unit == Unit::Fahrenheit ? "fahrenheit" : "celsius");
}

std::int32_t whole_degrees(double value) { return settings::to_i32(value); }

// The three parts and the current time's shape are all checked before copy changes, so a bad reply
// returns an error. Place, unit and any other members of copy pass through unchanged.
util::Result<Weather> read_reply(std::string_view body, Weather copy, const platform::Clock& clock) {
    auto reply = util::json::parse(body);
    if (!reply || !reply->is_object()) return shape_error;
    auto current = read_current(*reply);
    if (!current) return current.error();
    auto hourly = read_hourly(*reply);
    if (!hourly) return hourly.error();
    auto daily = read_daily(*reply);
    if (!daily) return daily.error();
    if (!local_time_shape(current->time)) return shape_error;

    copy.state = State::Ok;
    copy.now = Now{whole_degrees(current->temperature), current->code, current->is_day != 0};

    // Keeps up to 5 hours strictly after the current time. If the current time is "...T14:15",
    // "...T14:00" is skipped and "...T15:00" becomes "15:00". Hours with a bad time, a missing
    // value or a short list are skipped, not treated as errors.
    copy.hours.clear();
    for (std::size_t i = 0; i < hourly->time.size() && copy.hours.size() < 5; ++i) {
        const std::string& time = hourly->time[i];
        if (!local_time_shape(time) || !(time > current->time)) continue;
        if (i >= hourly->first.size() || i >= hourly->code.size() || i >= hourly->is_day.size()) continue;
        if (!hourly->first[i] || !hourly->code[i] || !hourly->is_day[i]) continue;
        copy.hours.push_back(Hour{time.substr(11, 2) + ":00", whole_degrees(*hourly->first[i]),
                                  static_cast<std::uint16_t>(*hourly->code[i]), *hourly->is_day[i] != 0});
    }

    // Cleared first so a reply without today's row shows no high or low rather than stale ones;
    // only the first row dated today, by the current time's first 10 characters, is used.
    copy.high.reset();
    copy.low.reset();
    const std::string today = current->time.substr(0, 10);
    for (std::size_t i = 0; i < daily->time.size(); ++i) {
        if (daily->time[i] != today) continue;
        if (i < daily->first.size() && daily->first[i]) copy.high = whole_degrees(*daily->first[i]);
        if (i < daily->second.size() && daily->second[i]) copy.low = whole_degrees(*daily->second[i]);
        break;
    }
    // Stamped from the service's clock, in unix milliseconds.
    copy.checkedAt = util::feed::unix_ms(clock.now());
    return copy;
}

namespace {

// Prefixes transport errors; shape errors from read_reply pass through as they are.
util::Result<Weather> fetch(const Service& service, const Key& key, const Weather& copy) {
    auto body = service.fetch(forecast_address(service.forecast, key));
    if (!body) return util::Error{"Couldn't get the weather: " + body.error().text};
    return read_reply(*body, copy, *service.clock);
}

}  // namespace

// Reads no file when there is no path, weather is off, or no place is set.
std::optional<Cache> load_cache(const std::optional<std::filesystem::path>& path, const Wanted& wanted) {
    if (!path || !wanted.on || !wanted.place) return std::nullopt;
    return util::feed::load_cache<Cache>(*path, &Cache::from_json);
}

// Off and NoPlace views carry only their state and unit. Past those checks weather is on and a
// place is set, so key_for below always returns a key.
Weather initial(const Wanted& wanted, const std::optional<Cache>& cache) {
    Weather view;
    view.unit = wanted.unit;
    if (!wanted.on) {
        view.state = State::Off;
        return view;
    }
    if (!wanted.place) {
        view.state = State::NoPlace;
        return view;
    }
    // The readings cached for the same place and unit show while loading, under the place's
    // name as the settings give it.
    if (cache && cache->key == *key_for(wanted)) view = cache->weather;
    view.state = State::Loading;
    view.place = wanted.place->name;
    return view;
}

// Sends the view as JSON under event_name; emit_or_log decides what happens when sending fails.
void emit(shell::App& app, const Weather& view) { shell::emit_or_log(app, event_name, view.to_json()); }

namespace {

// Built again on each poll and settings change from the station passed in.
util::feed::Hooks<Weather, Wanted, Key> hooks(const Station& station) {
    return util::feed::served_hooks<Cache>(station, key_for, emit, fetch, initial, load_cache);
}

}  // namespace

util::feed::Outcome poll(Station& station) { return util::feed::poll_once(station, hooks(station)); }

// wake must be non-null, since it is dereferenced here.
void run(shell::App& app, const std::shared_ptr<util::feed::WakeChannel>& wake) {
    util::feed::run_managed<Station>(app, *wake, interval, poll);
}

void settings_changed(Station& station, const settings::Settings& record) {
    util::feed::change(station, wanted(record), hooks(station));
}

// Trims, keeps at most search_limit characters, then trims again because the cut can end on
// whitespace; "  Oslo  " becomes "Oslo".
std::string search_query(std::string_view text) {
    return std::string(utf8::trim(utf8::head(utf8::trim(text), search_limit)));
}

std::string search_address(std::string_view service, std::string_view query) {
    return std::string(service) + "/v1/search?" +
           util::url::form_serialize({{"name", std::string(query)}, {"count", "5"}, {"language", "en"}});
}

// Queries shorter than two characters get an empty list without any request. On failure the
// details go to diag and the caller gets only fixed text.
util::Result<Json> find_place(const Service& service, std::string_view text) {
    const std::string query = search_query(text);
    Json answer = Json::array();
    if (utf8::count(query) < 2) return answer;

    auto body = service.fetch(search_address(service.search, query));
    if (!body) {
        util::diag(search_failed + body.error().text);
        return util::Error{search_unreachable};
    }
    auto matches = read_matches(*body);
    if (!matches) {
        util::diag(search_unknown_shape);
        return util::Error{search_unreadable};
    }
    // Places that check_place rejects are skipped, a missing region or country becomes empty text,
    // and the list stops at places_wanted.
    for (auto& match : *matches) {
        auto place =
            settings::check_place(settings::Place{std::move(match.name), match.admin1.value_or(""),
                                                  match.country.value_or(""), match.latitude, match.longitude});
        if (!place) continue;
        answer.push_back(place->serialize());
        if (answer.size() == places_wanted) break;
    }
    return answer;
}

}  // namespace weather
