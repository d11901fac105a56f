/*
 * Reads a settings record, and the weather place inside it, either from a parsed JSON value or
 * straight from text through util::json::Reader. Both paths start from the defaults, map each
 * known key to a field number with Settings::field_for_key and apply that field's type rule in
 * read_field; unknown keys are skipped. The text path adds duplicate-key errors and positions.
 * read_field_text reads lists and the place piece by piece, so an error points at the offending
 * element or member, and other values fail at their start. Nothing here normalises.
 */
#include "settings.hpp"

#include <array>
#include <bitset>

#include "util/json.hpp"

namespace settings {
namespace {

std::string type_error(const Json& found, std::string_view expected, std::string_view key) {
    // Example: a string under clock24 gives "invalid type: <word>, expected a boolean for
    // `clock24`", where the word comes from util::json::type_word.
    return "invalid type: " + util::json::type_word(found) + ", expected " + std::string(expected) + " for `" +
           std::string(key) + "`";
}

util::Result<std::string> read_text(const Json& v, std::string_view key) {
    if (!v.is_string()) return util::Error{type_error(v, "a string", key)};
    return v.get<std::string>();
}

util::Result<bool> read_switch(const Json& v, std::string_view key) {
    if (!v.is_boolean()) return util::Error{type_error(v, "a boolean", key)};
    return v.get<bool>();
}

util::Result<double> read_number(const Json& v, std::string_view key) {
    if (!v.is_number()) return util::Error{type_error(v, "a number", key)};
    return v.get<double>();
}

util::Result<std::int32_t> read_whole(const Json& v, std::string_view key) {
    auto number = read_number(v, key);
    if (!number) return number.error();
    // Any JSON number is accepted and brought to 32 bits by to_i32. For example, 68.5 becomes 69,
    // -2.5 becomes -3, and a value beyond the int32 range saturates.
    return to_i32(*number);
}

util::Result<std::vector<std::string>> read_list(const Json& v, std::string_view key) {
    // One non-string element fails the whole list, and the error names the list's key, not the
    // element's index.
    if (!v.is_array()) return util::Error{type_error(v, "a list of strings", key)};
    std::vector<std::string> out;
    for (const Json& item : v) {
        if (!item.is_string()) return util::Error{type_error(item, "a string", key)};
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::string> read_lenient_text(const Json& v) {
    // Anything but a string, null included, becomes none without an error.
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

// Reads one field's value into the record by that field's rule.
util::Result<void> read_field(Settings& s, std::size_t field, const Json& v) {
    // The case numbers below must follow the declared field order, which keys() and field_for_key
    // also follow; a case out of step writes the value into the wrong field or applies the wrong
    // type rule.
    const std::string_view key = Settings::keys()[field];
    const auto text = [&](std::string& out) -> util::Result<void> {
        auto r = read_text(v, key);
        if (!r) return r.error();
        out = std::move(*r);
        return {};
    };
    const auto flag = [&](bool& out) -> util::Result<void> {
        auto r = read_switch(v, key);
        if (!r) return r.error();
        out = *r;
        return {};
    };
    const auto whole = [&](std::int32_t& out) -> util::Result<void> {
        auto r = read_whole(v, key);
        if (!r) return r.error();
        out = *r;
        return {};
    };
    const auto list = [&](std::vector<std::string>& out) -> util::Result<void> {
        auto r = read_list(v, key);
        if (!r) return r.error();
        out = std::move(*r);
        return {};
    };
    switch (field) {
        case 0: return text(s.container);
        case 1: return text(s.theme);
        case 2: return text(s.accent);
        case 3: return text(s.tint);
        case 4: return text(s.ink);
        case 5: return whole(s.transparency);
        case 6: return whole(s.blur);
        case 7: return whole(s.ripple);
        case 8: return whole(s.radius);
        case 9: return whole(s.border);
        case 10: return text(s.shadow);
        case 11: return whole(s.spacing);
        case 12: return text(s.font);
        case 13: return flag(s.clock24);
        case 14: return flag(s.seconds);
        case 15: return text(s.wallpaper);
        case 16: return flag(s.wallpaperDaily);
        // wallpaperDay, clockAt and display are lenient: a value of the wrong type clears them
        // instead of failing the reading.
        case 17: s.wallpaperDay = read_lenient_text(v); return {};
        case 18: return flag(s.claudeUsage);
        case 19: return flag(s.claudeAgents);
        case 20: return flag(s.claudePrivacy);
        case 21: return flag(s.claudeStatusLine);
        case 22: return whole(s.warnAt);
        case 23: return flag(s.nowPlaying);
        case 24: return flag(s.system);
        case 25: return flag(s.systemNetwork);
        case 26: return flag(s.focus);
        case 27: return whole(s.focusMinutes);
        case 28: return flag(s.focusNotify);
        case 29: return flag(s.weather);
        case 30: {
            // Null clears the place; any other non-object fails in Place::from_value with
            // "expected a place object".
            if (v.is_null()) {
                s.weatherPlace.reset();
                return {};
            }
            auto place = Place::from_value(v);
            if (!place) return place.error();
            s.weatherPlace = std::move(*place);
            return {};
        }
        case 31: return text(s.weatherUnit);
        case 32: return flag(s.rates);
        case 33: return text(s.ratesBase);
        case 34: return list(s.ratesQuotes);
        case 35: {
            // ratesAmount keeps the double as read, unlike the whole-number fields, which go
            // through to_i32.
            auto r = read_number(v, key);
            if (!r) return r.error();
            s.ratesAmount = *r;
            return {};
        }
        case 36: return flag(s.upNext);
        case 37: return text(s.icsUrl);
        case 38: return text(s.anchor);
        case 39: return whole(s.margin);
        case 40: return list(s.railOrder);
        case 41: return list(s.compactCards);
        case 42: return flag(s.clock);
        case 43: return text(s.secondZone);
        case 44: return text(s.secondZoneLabel);
        case 45: s.clockAt = ClockAt::read_lenient(v); return {};
        case 46: return flag(s.clickThrough);
        case 47: return flag(s.hideFullscreen);
        case 48: return text(s.peekHotkey);
        case 49: s.display = read_lenient_text(v); return {};
        case 50: return flag(s.startWithWindows);
        case 51: return flag(s.autoUpdate);
        // Field numbers past 51 change nothing and succeed.
        default: return {};
    }
}

// The record starts as the defaults and each key fills its field once, so every
// field not seen keeps its default.
struct Slots {
    Settings read;
    // One bit per field number; deserialize uses it to reject a key seen twice.
    std::bitset<field_count> seen;
};

// The index order matters: 0..2 are text, 3 and 4 are numbers, and missing_place_field tests by
// these indices.
constexpr std::array<std::string_view, 5> place_keys{"name", "region", "country", "latitude", "longitude"};

util::Result<void> read_place_field(Place& p, std::size_t index, const Json& v) {
    const std::string_view key = place_keys[index];
    if (index <= 2) {
        auto r = read_text(v, key);
        if (!r) return r.error();
        (index == 0 ? p.name : index == 1 ? p.region : p.country) = std::move(*r);
        return {};
    }
    auto r = read_number(v, key);
    if (!r) return r.error();
    (index == 3 ? p.latitude : p.longitude) = *r;
    return {};
}

std::optional<std::size_t> place_index(std::string_view key) {
    for (std::size_t i = 0; i < place_keys.size(); ++i) {
        if (place_keys[i] == key) return i;
    }
    return std::nullopt;
}

std::optional<std::string> missing_place_field(const std::bitset<5>& seen) {
    // region and country are optional and stay empty; the missing field reported is the first of
    // name, latitude and longitude, in that order.
    if (!seen[0]) return "missing field `name`";
    if (!seen[3]) return "missing field `latitude`";
    if (!seen[4]) return "missing field `longitude`";
    return std::nullopt;
}

// These are ratesQuotes, railOrder and compactCards by field number.
bool is_list_field(std::size_t field) { return field == 34 || field == 40 || field == 41; }
constexpr std::size_t place_field = 30;

// Reads one field's value from text, stopping at the first byte of a value of the wrong
// type: the list element, or the place member, that has it.
util::Result<void> read_field_text(util::json::Reader& reader, Settings& s, std::size_t field) {
    const std::string_view key = Settings::keys()[field];
    const auto next = reader.peek();
    // A list field whose next character is '[' is read element by element, so for "railOrder":
    // ["weather", 3] the error lands at the 3. A list field holding anything else falls through to
    // read_field, which reports "a list of strings".
    if (is_list_field(field) && next == '[') {
        if (auto r = reader.begin_array(); !r) return r.error();
        std::vector<std::string> items;
        for (;;) {
            auto more = reader.next_element();
            if (!more) return more.error();
            if (!*more) break;
            auto item = reader.value();
            if (!item) return item.error();
            if (!item->is_string()) return reader.fail_at_value(type_error(*item, "a string", key));
            // The field is replaced only after the whole array has been read cleanly; an early
            // error leaves its previous value.
            items.push_back(std::move(item->get_ref<std::string&>()));
        }
        (field == 34 ? s.ratesQuotes : field == 40 ? s.railOrder : s.compactCards) = std::move(items);
        return {};
    }
    // A '{' under weatherPlace goes to Place::deserialize, so a bad or repeated member is reported
    // where it stands; null and other values take the read_field path.
    if (field == place_field && next == '{') {
        auto place = Place::deserialize(reader);
        if (!place) return place.error();
        s.weatherPlace = std::move(*place);
        return {};
    }
    auto v = reader.value();
    if (!v) return v.error();
    // read_field's message is raised again at the value's position, so the text path carries a
    // line and column.
    if (auto r = read_field(s, field, *v); !r) return reader.fail_at_value(r.error().text);
    return {};
}

}  // namespace

util::Result<Place> Place::from_value(const Json& value) {
    if (!value.is_object()) return util::Error{type_error(value, "a place object", "weatherPlace")};
    Place p;
    std::bitset<5> seen;
    // Unknown members are ignored, and a member of the wrong type fails with its own key name but
    // no position.
    for (const auto& [key, v] : value.items()) {
        const auto index = place_index(key);
        if (!index) continue;
        if (auto r = read_place_field(p, *index, v); !r) return r.error();
        seen.set(*index);
    }
    if (auto missing = missing_place_field(seen)) return util::Error{*missing};
    return p;
}

util::Result<Place> Place::deserialize(util::json::Reader& reader) {
    if (auto r = reader.begin_object(); !r) return r.error();
    Place p;
    std::bitset<5> seen;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return key.error();
        if (!*key) break;
        const auto index = place_index(**key);
        if (!index) {
            if (auto r = reader.skip(); !r) return r.error();
            continue;
        }
        // A repeated member fails at the repeated key, before its value is read.
        if (seen[*index]) return reader.fail_at_key("duplicate field `" + **key + "`");
        auto v = reader.value();
        if (!v) return v.error();
        if (auto r = read_place_field(p, *index, *v); !r) return reader.fail_at_value(r.error().text);
        seen.set(*index);
    }
    // Required members are checked only once the loop has seen the end of the object's keys.
    if (auto missing = missing_place_field(seen)) return reader.fail(*missing);
    return p;
}

std::optional<ClockAt> ClockAt::read_lenient(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto x = value.find("x");
    const auto y = value.find("y");
    // Both keys must be present and numeric; other members are ignored, and anything else yields
    // none. Example: {"x":10.5,"y":-3} gives (11, -3).
    if (x == value.end() || y == value.end() || !x->is_number() || !y->is_number()) return std::nullopt;
    return ClockAt{to_i32(x->get<double>()), to_i32(y->get<double>())};
}

util::Result<Settings> Settings::from_value(const Json& value) {
    if (!value.is_object()) {
        return util::Error{"invalid type: " + util::json::type_word(value) + ", expected the settings object"};
    }
    Slots slots;
    // Unknown keys, and keys differing only in case such as "Theme", are skipped; the first field
    // of a wrong type ends the reading with its error.
    for (const auto& [key, v] : value.items()) {
        const auto field = field_for_key(key);
        if (!field) continue;
        if (auto r = read_field(slots.read, *field, v); !r) return r.error();
        slots.seen.set(*field);
    }
    return slots.read;
}

util::Result<Settings> Settings::deserialize(util::json::Reader& reader) {
    if (auto r = reader.begin_object(); !r) return r.error();
    Slots slots;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return key.error();
        if (!*key) break;
        const auto field = field_for_key(**key);
        if (!field) {
            if (auto r = reader.skip(); !r) return r.error();
            continue;
        }
        // A second occurrence of a known key fails at that key, so two "theme" keys give
        // "duplicate field `theme`"; repeated unknown keys are skipped like any other.
        if (slots.seen[*field]) return reader.fail_at_key("duplicate field `" + **key + "`");
        if (auto r = read_field_text(reader, slots.read, *field); !r) return r.error();
        slots.seen.set(*field);
    }
    return slots.read;
}

}  // namespace settings
