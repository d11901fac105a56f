/*
 * Turns any Settings record into one whose fields hold only allowed values, and converts records
 * and looks to JSON. normalize starts from a default Settings and copies each field from the input
 * only after checking, clamping or snapping it, so an unknown or out-of-range value falls back to
 * its default or is pulled into range. Helpers such as clean_text, parse_color and check_place do
 * the per-field work and are also exported. key_table fixes one order of field keys; field_for_key
 * and keys read it, and to_value writes the same names, which file_text pretty-prints as the saved
 * file's text.
 */
#include "settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "settings/text.hpp"
#include "util/ascii.hpp"
#include "util/json.hpp"
#include "util/shortcut.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace settings {
namespace {

namespace utf8 = util::utf8;

// Exact, case-sensitive match against the allowed list; normalize uses it for each string field
// with a fixed set of values.
bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Assumes low <= high; e.g. clamp(200, 20, 90) gives 90 and clamp(5, 20, 90) gives 20.
std::int32_t clamp(std::int32_t value, std::int32_t low, std::int32_t high) {
    return std::min(std::max(value, low), high);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Three ASCII letters, upper-cased; none otherwise.
std::optional<std::string> currency_code(const std::string& text) {
    if (text.size() != 3) return std::nullopt;
    std::string out = text;
    for (char& c : out) {
        // Any non-letter, a digit or a non-ASCII byte included, rejects the whole code: "us1"
        // gives none, while "usd" gives "USD".
        if (!is_ascii_letter(c)) return std::nullopt;
        c = util::ascii::upper(c);
    }
    return out;
}

// Membership in card_ids; the rail and compact lists keep only ids that pass this.
bool is_card_id(const std::string& text) { return std::find(card_ids.begin(), card_ids.end(), text) != card_ids.end(); }

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Keeps "auto", lower-cases a valid #rrggbb, and turns anything else into "auto", so a bad colour
// never survives.
std::string normalize_color(const std::string& value) {
    if (value == "auto") return value;
    return parse_color(value).value_or("auto");
}

double normalize_amount(double value) {
    // Rounds to two decimals; a value that rounds to zero or below, exceeds 1e12 or is NaN (every
    // comparison is false) falls back to 1.0, e.g. 0.004 rounds to 0 and becomes 1.0.
    const double rounded = std::round(value * 100.0) / 100.0;
    if (rounded > 0.0 && rounded <= 1e12) return rounded;
    return 1.0;
}

std::string normalize_feed(const std::string& value) {
    // Bad bytes read as U+FFFD here as in every settings text.
    const std::string repaired = utf8::encode(utf8::decode(value));
    const std::string_view trimmed = utf8::trim(repaired);
    // Counted in code points after trimming, so an all-blank address counts as empty; empty, over
    // 2000, or an address feed_url rejects all give the empty string.
    const std::size_t n = utf8::count(trimmed);
    if (n == 0 || n > 2000) return {};
    std::string out(trimmed);
    return util::url::feed_url(out) ? out : std::string{};
}

// Holds each card id once: ids from given come first in their given order with unknowns and
// repeats dropped, then each missing id in card_ids order. E.g. with card_ids {a, b, c}, given {x,
// b, b} gives {b, a, c}.
std::vector<std::string> normalize_rail(const std::vector<std::string>& given) {
    std::vector<std::string> out;
    for (const auto& id : given) {
        if (is_card_id(id) && !contains(out, id)) out.push_back(id);
    }
    for (const auto& id : card_ids) {
        if (!contains(out, id)) out.push_back(id);
    }
    return out;
}

// Same filtering as normalize_rail but with no fill-in, so the result may be empty or hold any
// subset.
std::vector<std::string> normalize_compact(const std::vector<std::string>& given) {
    std::vector<std::string> out;
    for (const auto& id : given) {
        if (is_card_id(id) && !contains(out, id)) out.push_back(id);
    }
    return out;
}

// Up to 64 bytes of letters, digits and / _ + -; the empty string passes all_of, so normalize
// keeps an empty zone.
bool is_zone(const std::string& value) {
    if (value.size() > 64) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '+' || c == '-';
    });
}

// The nearest multiple of 8, halfway going towards positive infinity.
std::int32_t snap_position(std::int32_t value) {
    // Adding 4 and then flooring to a multiple of 8 rounds to nearest: 12 gives 16, -12 gives -8,
    // 3 gives 0. The clamp keeps the result within [-16384, 16384].
    const std::int32_t v = clamp(value, -16384, 16384) + 4;
    // Integer division truncates towards zero, so negatives are floored by hand: -5 + 4 = -1 gives
    // -((1 + 7) / 8) = -1, i.e. -8.
    const std::int32_t floored = v >= 0 ? v / 8 : -((-v + 7) / 8);
    return floored * 8;
}

// Empty stays empty; a parseable shortcut is rewritten in the form fmt gives; anything else falls
// back to the default Settings hotkey.
std::string normalize_hotkey(const std::string& value) {
    if (value.empty()) return value;
    if (const auto key = util::shortcut::parse(value)) return key->fmt();
    return Settings{}.peekHotkey;
}

std::optional<std::string> normalize_day(const std::optional<std::string>& value) {
    // Kept only when text::read_date accepts the text.
    if (!value || !text::read_date(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> normalize_display(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // Counted in code points; an empty name or one over 512 is dropped, not cut.
    const std::size_t n = utf8::count(*value);
    if (n < 1 || n > 512) return std::nullopt;
    return value;
}

// A key's position here is the index field_for_key returns, and each name is also a key to_value
// writes; field_count fixes the size.
constexpr std::array<std::string_view, field_count> key_table{
    "container",
    "theme",
    "accent",
    "tint",
    "ink",
    "transparency",
    "blur",
    "ripple",
    "radius",
    "border",
    "shadow",
    "spacing",
    "font",
    "clock24",
    "seconds",
    "wallpaper",
    "wallpaperDaily",
    "wallpaperDay",
    "claudeUsage",
    "claudeAgents",
    "claudePrivacy",
    "claudeStatusLine",
    "warnAt",
    "nowPlaying",
    "system",
    "systemNetwork",
    "focus",
    "focusMinutes",
    "focusNotify",
    "weather",
    "weatherPlace",
    "weatherUnit",
    "rates",
    "ratesBase",
    "ratesQuotes",
    "ratesAmount",
    "upNext",
    "icsUrl",
    "anchor",
    "margin",
    "railOrder",
    "compactCards",
    "clock",
    "secondZone",
    "secondZoneLabel",
    "clockAt",
    "clickThrough",
    "hideFullscreen",
    "peekHotkey",
    "display",
    "startWithWindows",
    "autoUpdate",
};

// An absent value becomes JSON null, so the key is still written.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::optional<std::string> parse_color(std::string_view text) {
    // Only # followed by exactly six hex digits; the result is lower-cased, e.g. "#A1b2C3" gives
    // "#a1b2c3", and "#abc" gives none.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::string out = "#";
    for (const char c : text.substr(1)) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            out.push_back(c);
        else if (c >= 'A' && c <= 'F')
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        else
            return std::nullopt;
    }
    return out;
}

std::string clean_text(std::string_view input, std::size_t limit) {
    std::string kept;
    // Control code points are dropped anywhere in the text, not only at the ends.
    for (const char32_t c : utf8::decode(input)) {
        if (!utf8::is_control(c)) utf8::append(kept, c);
    }
    // Trimming before head keeps leading blanks from using up the limit; trimming after removes
    // blanks left at the cut. E.g. "  ab cd" with limit 3 becomes "ab cd", then "ab ", then "ab".
    return std::string(utf8::trim(utf8::head(utf8::trim(kept), limit)));
}

std::optional<Place> check_place(Place place) {
    // A place whose name is blank after cleaning is rejected; region and country may end up empty.
    place.name = clean_text(place.name, 80);
    if (place.name.empty()) return std::nullopt;
    // Written as negated comparisons so a NaN coordinate also fails.
    if (!(std::fabs(place.latitude) <= 90.0)) return std::nullopt;
    if (!(place.longitude >= -180.0 && place.longitude <= 180.0)) return std::nullopt;
    place.region = clean_text(place.region, 80);
    place.country = clean_text(place.country, 80);
    return place;
}

// NaN becomes 0; otherwise rounds half away from zero and saturates, e.g. 2.5 gives 3 and 3e10
// gives the int32 maximum.
std::int32_t to_i32(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

Settings normalize(const Settings& in) {
    // Starts from defaults: a field whose input fails its check keeps the default value.
    Settings out;
    if (one_of(in.container, {"bare", "liquid", "glass"})) out.container = in.container;
    if (one_of(in.theme, {"sun", "dusk", "system", "morning"})) out.theme = in.theme;
    out.accent = normalize_color(in.accent);
    out.tint = normalize_color(in.tint);
    out.ink = normalize_color(in.ink);
    out.transparency = clamp(in.transparency, 20, 90);
    out.blur = clamp(in.blur, 0, 60);
    out.ripple = clamp(in.ripple, 0, 120);
    out.radius = clamp(in.radius, 0, 32);
    out.border = clamp(in.border, 0, 60);
    if (one_of(in.shadow, {"soft", "deep", "off"})) out.shadow = in.shadow;
    out.spacing = clamp(in.spacing, 8, 24);
    if (one_of(in.font, {"bahnschrift", "cascadia", "segoe"})) out.font = in.font;
    out.clock24 = in.clock24;
    out.seconds = in.seconds;
    if (one_of(in.wallpaper, {"own", "tide", "dunes", "ridges", "sakura", "pine-lake"})) out.wallpaper = in.wallpaper;
    out.wallpaperDaily = in.wallpaperDaily;
    out.wallpaperDay = normalize_day(in.wallpaperDay);
    out.claudeUsage = in.claudeUsage;
    out.claudeAgents = in.claudeAgents;
    out.claudePrivacy = in.claudePrivacy;
    out.claudeStatusLine = in.claudeStatusLine;
    out.warnAt = clamp(in.warnAt, 50, 95);
    out.nowPlaying = in.nowPlaying;
    out.system = in.system;
    out.systemNetwork = in.systemNetwork;
    out.focus = in.focus;
    // Clamps to 5..90, then rounds to the nearest multiple of 5 with halves up: 7 gives 5, 8 gives
    // 10, 90 stays 90.
    out.focusMinutes = (clamp(in.focusMinutes, 5, 90) + 2) / 5 * 5;
    out.focusNotify = in.focusNotify;
    out.weather = in.weather;
    out.weatherPlace = in.weatherPlace ? check_place(*in.weatherPlace) : std::nullopt;
    if (in.weatherUnit == "c" || in.weatherUnit == "f") out.weatherUnit = in.weatherUnit;
    out.rates = in.rates;
    // The base is settled first, so quotes are compared against the final base, GBP when the
    // input's base is invalid.
    out.ratesBase = currency_code(in.ratesBase).value_or("GBP");
    // Cleared so the list holds only codes taken from the input, whatever the default holds.
    out.ratesQuotes.clear();
    for (const auto& quote : in.ratesQuotes) {
        // At most three quotes; invalid, repeated or base-equal entries are skipped without
        // counting, e.g. base USD with {"usd", "eur", "EUR", "x", "jpy", "chf"} gives {EUR, JPY,
        // CHF}.
        if (out.ratesQuotes.size() >= 3) break;
        const auto code = currency_code(quote);
        if (code && *code != out.ratesBase && !contains(out.ratesQuotes, *code)) out.ratesQuotes.push_back(*code);
    }
    out.ratesAmount = normalize_amount(in.ratesAmount);
    out.upNext = in.upNext;
    out.icsUrl = normalize_feed(in.icsUrl);
    if (one_of(in.anchor, {"centre-16", "centre-21", "edges"})) out.anchor = in.anchor;
    // Clamps to 24..160, then rounds to the nearest multiple of 8 with halves up: 27 gives 24, 28
    // gives 32, 160 stays 160.
    out.margin = (clamp(in.margin, 24, 160) + 4) & ~7;
    out.railOrder = normalize_rail(in.railOrder);
    out.compactCards = normalize_compact(in.compactCards);
    out.clock = in.clock;
    out.secondZone = is_zone(in.secondZone) ? in.secondZone : std::string{};
    out.secondZoneLabel = clean_text(in.secondZoneLabel, 24);
    // With no position given, clockAt keeps its default.
    if (in.clockAt) out.clockAt = ClockAt{snap_position(in.clockAt->x), snap_position(in.clockAt->y)};
    out.clickThrough = in.clickThrough;
    out.hideFullscreen = in.hideFullscreen;
    out.peekHotkey = normalize_hotkey(in.peekHotkey);
    out.display = normalize_display(in.display);
    out.startWithWindows = in.startWithWindows;
    out.autoUpdate = in.autoUpdate;
    return out;
}

std::optional<std::size_t> Settings::field_for_key(std::string_view key) {
    // Linear scan; an unknown key gives none.
    for (std::size_t i = 0; i < key_table.size(); ++i) {
        if (key_table[i] == key) return i;
    }
    return std::nullopt;
}

const std::vector<std::string_view>& Settings::keys() {
    // Built from the table once, on the first call.
    static const std::vector<std::string_view> all(key_table.begin(), key_table.end());
    return all;
}

Json Place::serialize() const {
    Json out = Json::object();
    out["name"] = name;
    out["region"] = region;
    out["country"] = country;
    out["latitude"] = latitude;
    out["longitude"] = longitude;
    return out;
}

Json Settings::to_value() const {
    Json out = Json::object();
    out["container"] = container;
    out["theme"] = theme;
    out["accent"] = accent;
    out["tint"] = tint;
    out["ink"] = ink;
    out["transparency"] = transparency;
    out["blur"] = blur;
    out["ripple"] = ripple;
    out["radius"] = radius;
    out["border"] = border;
    out["shadow"] = shadow;
    out["spacing"] = spacing;
    out["font"] = font;
    out["clock24"] = clock24;
    out["seconds"] = seconds;
    out["wallpaper"] = wallpaper;
    out["wallpaperDaily"] = wallpaperDaily;
    out["wallpaperDay"] = optional_text(wallpaperDay);
    out["claudeUsage"] = claudeUsage;
    out["claudeAgents"] = claudeAgents;
    out["claudePrivacy"] = claudePrivacy;
    out["claudeStatusLine"] = claudeStatusLine;
    out["warnAt"] = warnAt;
    out["nowPlaying"] = nowPlaying;
    out["system"] = system;
    out["systemNetwork"] = systemNetwork;
    out["focus"] = focus;
    out["focusMinutes"] = focusMinutes;
    out["focusNotify"] = focusNotify;
    out["weather"] = weather;
    // A missing place is written as null, so the key is always present.
    out["weatherPlace"] = weatherPlace ? weatherPlace->serialize() : Json(nullptr);
    out["weatherUnit"] = weatherUnit;
    out["rates"] = rates;
    out["ratesBase"] = ratesBase;
    out["ratesQuotes"] = ratesQuotes;
    out["ratesAmount"] = ratesAmount;
    out["upNext"] = upNext;
    out["icsUrl"] = icsUrl;
    out["anchor"] = anchor;
    out["margin"] = margin;
    out["railOrder"] = railOrder;
    out["compactCards"] = compactCards;
    out["clock"] = clock;
    out["secondZone"] = secondZone;
    out["secondZoneLabel"] = secondZoneLabel;
    if (clockAt) {
        out["clockAt"] = Json::object();
        out["clockAt"]["x"] = clockAt->x;
        out["clockAt"]["y"] = clockAt->y;
    } else {
        out["clockAt"] = nullptr;
    }
    out["clickThrough"] = clickThrough;
    out["hideFullscreen"] = hideFullscreen;
    out["peekHotkey"] = peekHotkey;
    out["display"] = optional_text(display);
    out["startWithWindows"] = startWithWindows;
    out["autoUpdate"] = autoUpdate;
    return out;
}

Json Look::serialize() const {
    Json out = Json::object();
    out["settings"] = settings.to_value();
    // systemTheme true is written as "light" and false as "dark"; SunTheme::None becomes null.
    out["systemTheme"] = systemTheme ? "light" : "dark";
    switch (sunTheme) {
        case SunTheme::Light: out["sunTheme"] = "light"; break;
        case SunTheme::Dark: out["sunTheme"] = "dark"; break;
        case SunTheme::None: out["sunTheme"] = nullptr; break;
    }
    return out;
}

// The text save writes to the settings file.
std::string file_text(const Settings& record) { return util::json::pretty(record.to_value()); }

}  // namespace settings
