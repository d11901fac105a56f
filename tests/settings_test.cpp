// The settings record: defaults, the normaliser and its helpers, the readers and the JSON forms.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings.hpp"
#include "util/json.hpp"

namespace {

using settings::ClockAt;
using settings::Json;
using settings::Place;
using settings::Settings;

// Concatenates `part` n times and gives an empty string for n = 0. The rows use it to build
// multi-byte text: repeat("\xC3\xA9", 25) is 25 characters but 50 bytes, which separates limits
// counted in characters from limits counted in bytes.
std::string repeat(std::string_view part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
}

// Parses with util::json::parse. On failure it records a non-fatal test failure and returns a
// default Json, so the calling test keeps running.
Json parse_json(std::string_view text) {
    auto value = util::json::parse(text);
    // gtest evaluates the streamed message only when the check fails, so error() is read only when
    // there is no value.
    EXPECT_TRUE(value.has_value()) << value.error().text;
    return value ? *value : Json();
}

// The defaults as data: the pages' copy is checked against this list too.
TEST(SettingsDefaults, AllFiftyTwoInDeclaredOrder) {
    // The expected record is written as JSON text so its key order can be read straight off the
    // literal. It holds all fifty-two defaults.
    const Json expected = parse_json(R"({
      "container": "glass", "theme": "system", "accent": "auto", "tint": "auto", "ink": "auto",
      "transparency": 68, "blur": 32, "ripple": 70, "radius": 22, "border": 12, "shadow": "soft",
      "spacing": 16, "font": "segoe", "clock24": true, "seconds": false, "wallpaper": "own",
      "wallpaperDaily": false, "wallpaperDay": null, "claudeUsage": true, "claudeAgents": false,
      "claudePrivacy": false, "claudeStatusLine": false, "warnAt": 80, "nowPlaying": true, "system": true,
      "systemNetwork": true, "focus": true, "focusMinutes": 25, "focusNotify": true, "weather": true,
      "weatherPlace": null, "weatherUnit": "c", "rates": true, "ratesBase": "GBP",
      "ratesQuotes": ["ZAR", "USD", "EUR"], "ratesAmount": 1.0, "upNext": true, "icsUrl": "",
      "anchor": "edges", "margin": 72,
      "railOrder": ["weather", "usage", "agents", "playing", "rates", "upnext", "system"],
      "compactCards": ["usage"], "clock": true, "secondZone": "", "secondZoneLabel": "", "clockAt": null,
      "clickThrough": true, "hideFullscreen": true, "peekHotkey": "Ctrl+Alt+`", "display": null,
      "startWithWindows": true, "autoUpdate": true})");
    const Json actual = Settings::defaults().to_value();
    // ASSERT rather than EXPECT: if the count differed, the loop below could index keys() past its
    // end.
    ASSERT_EQ(actual.size(), settings::field_count);
    EXPECT_EQ(actual.dump(), expected.dump());
    // Walks to_value's keys in output order and checks that field_for_key and keys() agree with
    // each key's position, so the three views of the field order stay in step.
    std::size_t i = 0;
    for (const auto& [key, value] : actual.items()) {
        EXPECT_EQ(Settings::field_for_key(key), i) << key;
        EXPECT_EQ(Settings::keys()[i], key);
        ++i;
    }
}

TEST(SettingsDefaults, NormaliseToThemselvesAndNormalisingIsStable) {
    // The defaults must already obey every rule, so normalising them changes nothing.
    EXPECT_EQ(settings::normalize(Settings::defaults()), Settings::defaults());
    // Mixes values the normaliser changes (transparency 3 is raised to the lower bound, clockAt
    // {-5, 3} snaps to {-8, 0}) with values it keeps or only lowers in case.
    Settings odd;
    odd.transparency = 3;
    odd.accent = "#ABCDEF";
    odd.ratesQuotes = {"usd", "gbp", "jpy"};
    odd.peekHotkey = "Shift+Win+P";
    odd.clockAt = ClockAt{-5, 3};
    const Settings once = settings::normalize(odd);
    // Normalising a second time must change nothing, so any value the normaliser snaps to or
    // substitutes must itself pass the rules.
    EXPECT_EQ(settings::normalize(once), once);
}

TEST(SettingsKeys, MatchExactlyAndCaseSensitively) {
    // Index 0 is the first key and 51 is the last of the 52. The lookup is exact, so a change of
    // case, a leading space or a key outside the record each give nullopt.
    EXPECT_EQ(Settings::field_for_key("container"), 0u);
    EXPECT_EQ(Settings::field_for_key("autoUpdate"), 51u);
    EXPECT_EQ(Settings::field_for_key("Theme"), std::nullopt);
    EXPECT_EQ(Settings::field_for_key(" theme"), std::nullopt);
    EXPECT_EQ(Settings::field_for_key("usageStyle"), std::nullopt);
}

// One row per rule: a field set to a value, and what the normaliser keeps.
struct NormalizeCase {
    // Becomes the gtest parameter name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Changes a default-constructed record, so only the fields a row touches differ from the
    // defaults.
    std::function<void(Settings&)> set;
    // Receives the normalised copy, never the input.
    std::function<void(const Settings&)> check;
};

class SettingsNormalize : public testing::TestWithParam<NormalizeCase> {};

// Each row starts from the defaults, sets its field, normalises once and checks only that field.
TEST_P(SettingsNormalize, KeepsOrReplacesByTheRule) {
    Settings in;
    GetParam().set(in);
    GetParam().check(settings::normalize(in));
}

// Pastes the setter and checker as lambda bodies with parameters s and n. Macro arguments split at
// top-level commas, and braces do not protect them, so rows whose code contains commas
// (ClockAt{...}, lists, two assignments) wrap it in parentheses.
#define ROW(name, setter, checker)                                            \
    NormalizeCase {                                                           \
        name, [](Settings& s) { setter; }, [](const Settings& n) { checker; } \
    }

// An invalid value takes the field's default, a number out of range is clamped, and a stepped
// number snaps to the nearest step with halfway cases going up. focusMinutes uses steps of 5
// within 5..90 (8 gives 10, 87 gives 85). Margin uses steps of 8 within 24..160 (28 gives 32, 156
// gives 160). Each clockAt axis is kept within -16384..16384 and snapped to 8 (-12 gives -8, -4
// gives 0). Quotes are upper-cased, and bad codes, repeats and the base are dropped, keeping at
// most three. railOrder drops unknown or repeated ids and then appends the missing cards in
// card_ids order.
const NormalizeCase normalize_cases[] = {
    ROW("OneOfIsCaseSensitive", s.theme = "Dusk", EXPECT_EQ(n.theme, "system")),
    ROW("OneOfKeepsAllowed", s.theme = "dusk", EXPECT_EQ(n.theme, "dusk")),
    ROW("UnitCapitalFGivesC", s.weatherUnit = "F", EXPECT_EQ(n.weatherUnit, "c")),
    ROW("UnitF", s.weatherUnit = "f", EXPECT_EQ(n.weatherUnit, "f")),
    ROW("ContainerUnknown", s.container = "frosted", EXPECT_EQ(n.container, "glass")),
    ROW("ShadowOff", s.shadow = "off", EXPECT_EQ(n.shadow, "off")),
    ROW("FontUnknown", s.font = "arial", EXPECT_EQ(n.font, "segoe")),
    ROW("WallpaperPack", s.wallpaper = "pine-lake", EXPECT_EQ(n.wallpaper, "pine-lake")),
    ROW("WallpaperUnknown", s.wallpaper = "Tide", EXPECT_EQ(n.wallpaper, "own")),
    ROW("AnchorCentre", s.anchor = "centre-21", EXPECT_EQ(n.anchor, "centre-21")),
    ROW("AnchorAmerican", s.anchor = "center-16", EXPECT_EQ(n.anchor, "edges")),
    ROW("ColourUpperCaseLowered", s.accent = "#ABCDEF", EXPECT_EQ(n.accent, "#abcdef")),
    ROW("ColourThreeDigits", s.tint = "#abc", EXPECT_EQ(n.tint, "auto")),
    ROW("ColourName", s.ink = "red", EXPECT_EQ(n.ink, "auto")),
    ROW("ColourLeadingSpace", s.accent = " #abcdef", EXPECT_EQ(n.accent, "auto")),
    ROW("ColourAutoInCapitals", s.accent = "AUTO", EXPECT_EQ(n.accent, "auto")),
    ROW("ColourNotHex", s.accent = "#abcdeg", EXPECT_EQ(n.accent, "auto")),
    ROW("TransparencyLow", s.transparency = 5, EXPECT_EQ(n.transparency, 20)),
    ROW("TransparencyHigh", s.transparency = 91, EXPECT_EQ(n.transparency, 90)),
    ROW("BlurNegative", s.blur = -3, EXPECT_EQ(n.blur, 0)),
    ROW("RippleHigh", s.ripple = 500, EXPECT_EQ(n.ripple, 120)),
    ROW("RadiusHigh", s.radius = 33, EXPECT_EQ(n.radius, 32)),
    ROW("BorderLow", s.border = -1, EXPECT_EQ(n.border, 0)),
    ROW("SpacingLow", s.spacing = 7, EXPECT_EQ(n.spacing, 8)),
    ROW("WarnAtBounds", s.warnAt = 96, EXPECT_EQ(n.warnAt, 95)),
    ROW("Focus7", s.focusMinutes = 7, EXPECT_EQ(n.focusMinutes, 5)),
    ROW("Focus8", s.focusMinutes = 8, EXPECT_EQ(n.focusMinutes, 10)),
    ROW("Focus0", s.focusMinutes = 0, EXPECT_EQ(n.focusMinutes, 5)),
    ROW("Focus88", s.focusMinutes = 88, EXPECT_EQ(n.focusMinutes, 90)),
    ROW("Focus87", s.focusMinutes = 87, EXPECT_EQ(n.focusMinutes, 85)),
    ROW("Focus1000", s.focusMinutes = 1000, EXPECT_EQ(n.focusMinutes, 90)),
    ROW("Margin27", s.margin = 27, EXPECT_EQ(n.margin, 24)),
    ROW("Margin28HalfwayUp", s.margin = 28, EXPECT_EQ(n.margin, 32)),
    ROW("Margin156", s.margin = 156, EXPECT_EQ(n.margin, 160)),
    ROW("Margin200", s.margin = 200, EXPECT_EQ(n.margin, 160)),
    ROW("ClockAtClampAndSnap", s.clockAt = (ClockAt{-12, 20000}), EXPECT_EQ(n.clockAt, (ClockAt{-8, 16384}))),
    ROW("ClockAtHalfwayUp", s.clockAt = (ClockAt{4, -4}), EXPECT_EQ(n.clockAt, (ClockAt{8, 0}))),
    ROW("ClockAtNegative", s.clockAt = (ClockAt{-5, 3}), EXPECT_EQ(n.clockAt, (ClockAt{-8, 0}))),
    ROW("ClockAtExtreme",
        s.clockAt = (ClockAt{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}),
        EXPECT_EQ(n.clockAt, (ClockAt{-16384, 16384}))),
    ROW("ClockAtNullStays", s.clockAt.reset(), EXPECT_EQ(n.clockAt, std::nullopt)),
    ROW("BaseLowerCase", s.ratesBase = "usd", EXPECT_EQ(n.ratesBase, "USD")),
    ROW("BaseWithDigit", s.ratesBase = "US1", EXPECT_EQ(n.ratesBase, "GBP")),
    ROW("BaseFourLetters", s.ratesBase = "USDT", EXPECT_EQ(n.ratesBase, "GBP")),
    ROW("BaseNonAscii", s.ratesBase = "\xC3\xA9UR", EXPECT_EQ(n.ratesBase, "GBP")),
    ROW("Quotes", (s.ratesQuotes = {"usd", "gbp", "usd", "EU", "JPY", "CHF", "AUD"}),
        EXPECT_EQ(n.ratesQuotes, (std::vector<std::string>{"USD", "JPY", "CHF"}))),
    ROW("QuotesAgainstNormalisedBase", (s.ratesBase = "eur", s.ratesQuotes = {"EUR", "eur", "gbp"}),
        EXPECT_EQ(n.ratesQuotes, (std::vector<std::string>{"GBP"}))),
    ROW("QuotesEmptyStayEmpty", s.ratesQuotes.clear(), EXPECT_TRUE(n.ratesQuotes.empty())),
    ROW("AmountTooSmall", s.ratesAmount = 0.004, EXPECT_EQ(n.ratesAmount, 1.0)),
    ROW("AmountRoundsToCent", s.ratesAmount = 0.006, EXPECT_EQ(n.ratesAmount, 0.01)),
    ROW("AmountNegative", s.ratesAmount = -3, EXPECT_EQ(n.ratesAmount, 1.0)),
    ROW("AmountTooLarge", s.ratesAmount = 2e12, EXPECT_EQ(n.ratesAmount, 1.0)),
    ROW("AmountLimit", s.ratesAmount = 1e12, EXPECT_EQ(n.ratesAmount, 1e12)),
    ROW("AmountKept", s.ratesAmount = 2.5, EXPECT_EQ(n.ratesAmount, 2.5)),
    ROW("AmountNaN", s.ratesAmount = std::nan(""), EXPECT_EQ(n.ratesAmount, 1.0)),
    ROW("AmountInfinity", s.ratesAmount = std::numeric_limits<double>::infinity(), EXPECT_EQ(n.ratesAmount, 1.0)),
    ROW("RailOrder", (s.railOrder = {"system", "clock", "usage", "system"}),
        EXPECT_EQ(n.railOrder,
                  (std::vector<std::string>{"system", "usage", "weather", "agents", "playing", "rates", "upnext"}))),
    ROW("RailEmpty", s.railOrder.clear(), EXPECT_EQ(n.railOrder, settings::card_ids)),
    ROW("Compact", (s.compactCards = {"agents", "agents", "Usage"}),
        EXPECT_EQ(n.compactCards, (std::vector<std::string>{"agents"}))),
    ROW("CompactEmpty", s.compactCards.clear(), EXPECT_TRUE(n.compactCards.empty())),
    ROW("ZoneLondon", s.secondZone = "Europe/London", EXPECT_EQ(n.secondZone, "Europe/London")),
    ROW("ZoneGmtPlus", s.secondZone = "Etc/GMT+2", EXPECT_EQ(n.secondZone, "Etc/GMT+2")),
    ROW("ZoneNonAscii", s.secondZone = "Europe/Z\xC3\xBCrich", EXPECT_EQ(n.secondZone, "")),
    ROW("ZoneSpace", s.secondZone = "Europe/ London", EXPECT_EQ(n.secondZone, "")),
    ROW("Zone64", s.secondZone = std::string(64, 'a'), EXPECT_EQ(n.secondZone, std::string(64, 'a'))),
    ROW("Zone65", s.secondZone = std::string(65, 'a'), EXPECT_EQ(n.secondZone, "")),
    ROW("LabelCleaned", s.secondZoneLabel = "\tHo\x07me ", EXPECT_EQ(n.secondZoneLabel, "Home")),
    ROW("LabelCutThenTrimmed", s.secondZoneLabel = "abcdefghijklmnopqrstuvw   xyz1234",
        EXPECT_EQ(n.secondZoneLabel, "abcdefghijklmnopqrstuvw")),
    ROW("LabelCountsCharacters", s.secondZoneLabel = repeat("\xC3\xA9", 25),
        EXPECT_EQ(n.secondZoneLabel, repeat("\xC3\xA9", 24))),
    ROW("HotkeyEmptyStays", s.peekHotkey = "", EXPECT_EQ(n.peekHotkey, "")),
    ROW("HotkeyInvalid", s.peekHotkey = "Win+Shift+P", EXPECT_EQ(n.peekHotkey, "Ctrl+Alt+`")),
    ROW("HotkeyValid", s.peekHotkey = "Shift+Win+P", EXPECT_EQ(n.peekHotkey, "Shift+Win+P")),
    ROW("DayLeap", s.wallpaperDay = "2024-02-29", EXPECT_EQ(n.wallpaperDay, "2024-02-29")),
    ROW("DayCommonYear", s.wallpaperDay = "2023-02-29", EXPECT_EQ(n.wallpaperDay, std::nullopt)),
    ROW("DayNoLeadingZero", s.wallpaperDay = "2024-2-29", EXPECT_EQ(n.wallpaperDay, std::nullopt)),
    ROW("DayWithTime", s.wallpaperDay = "2024-02-29T10:00", EXPECT_EQ(n.wallpaperDay, std::nullopt)),
    ROW("DayEmpty", s.wallpaperDay = "", EXPECT_EQ(n.wallpaperDay, std::nullopt)),
    ROW("DaySlashes", s.wallpaperDay = "2024/02/29", EXPECT_EQ(n.wallpaperDay, std::nullopt)),
    ROW("DisplayEmpty", s.display = "", EXPECT_EQ(n.display, std::nullopt)),
    ROW("Display512", s.display = std::string(512, 'd'), EXPECT_EQ(n.display, std::string(512, 'd'))),
    ROW("Display513", s.display = std::string(513, 'd'), EXPECT_EQ(n.display, std::nullopt)),
    ROW("Display512Characters", s.display = repeat("\xC3\xA9", 512), EXPECT_EQ(n.display, repeat("\xC3\xA9", 512))),
    ROW("Display513Characters", s.display = repeat("\xC3\xA9", 513), EXPECT_EQ(n.display, std::nullopt)),
    ROW("PlaceLatitude", s.weatherPlace = (Place{"X", "", "", 90.5, 0}), EXPECT_EQ(n.weatherPlace, std::nullopt)),
    ROW("PlaceLongitude", s.weatherPlace = (Place{"X", "", "", 0, -180.01}), EXPECT_EQ(n.weatherPlace, std::nullopt)),
    ROW("PlaceNaN", s.weatherPlace = (Place{"X", "", "", std::nan(""), 0}), EXPECT_EQ(n.weatherPlace, std::nullopt)),
    ROW("PlaceBlankName", s.weatherPlace = (Place{" \x01\t ", "", "", 1, 1}), EXPECT_EQ(n.weatherPlace, std::nullopt)),
    ROW("PlaceEdgesKept", s.weatherPlace = (Place{"Pole", "", "", -90, 180}),
        EXPECT_EQ(n.weatherPlace, (Place{"Pole", "", "", -90, 180}))),
    ROW("PlaceLongName", s.weatherPlace = (Place{std::string(100, 'n'), " r ", "c\x7f", 1, 2}),
        EXPECT_EQ(n.weatherPlace, (Place{std::string(80, 'n'), "r", "c", 1, 2}))),
};

#undef ROW

// Names each instantiated test after its row's name, which is why those names must be valid and
// distinct.
INSTANTIATE_TEST_SUITE_P(Rules, SettingsNormalize, testing::ValuesIn(normalize_cases),
                         [](const testing::TestParamInfo<NormalizeCase>& info) { return info.param.name; });

// The normaliser only looks at the record it is given. An invalid theme therefore becomes the
// default "system", not the "dusk" accepted by the previous pass.
TEST(SettingsNormalize, OutOfRangeTakesDefaultNotOldValue) {
    Settings in;
    in.theme = "dusk";
    in = settings::normalize(in);
    in.theme = "nope";
    EXPECT_EQ(settings::normalize(in).theme, "system");
}

TEST(SettingsNormalize, FeedTrimmedAcceptedOrEmptied) {
    Settings in;
    // Surrounding whitespace, including the trailing newline, is trimmed before the URL is
    // checked.
    in.icsUrl = "  https://calendar.example.com/feed.ics \n";
    EXPECT_EQ(settings::normalize(in).icsUrl, "https://calendar.example.com/feed.ics");
    // A space inside the URL, an ftp scheme and an empty host each empty the field instead of
    // restoring a default.
    in.icsUrl = "webcal://Example.com/a b";
    EXPECT_EQ(settings::normalize(in).icsUrl, "");
    in.icsUrl = "ftp://example.com/feed.ics";
    EXPECT_EQ(settings::normalize(in).icsUrl, "");
    in.icsUrl = "https:///path";
    EXPECT_EQ(settings::normalize(in).icsUrl, "");
    in.icsUrl = "https://example.com/" + std::string(1980, 'a');
    EXPECT_EQ(settings::normalize(in).icsUrl, in.icsUrl);
    in.icsUrl = "  https://example.com/" + std::string(1982, 'a') + "  ";  // 2001 characters once trimmed
    EXPECT_EQ(settings::normalize(in).icsUrl, "");
}

// Halves round away from zero (67.5 gives 68, -2.5 gives -3), results beyond the int32 range
// saturate at its bounds, and NaN gives 0. 2147483647.4 rounds to the maximum without overflowing.
TEST(SettingsToI32, RoundsHalfAwayAndSaturates) {
    EXPECT_EQ(settings::to_i32(67.5), 68);
    EXPECT_EQ(settings::to_i32(-2.5), -3);
    EXPECT_EQ(settings::to_i32(2.4999), 2);
    EXPECT_EQ(settings::to_i32(1e12), 2147483647);
    EXPECT_EQ(settings::to_i32(-1e12), -2147483648);
    EXPECT_EQ(settings::to_i32(std::nan("")), 0);
    EXPECT_EQ(settings::to_i32(2147483647.4), 2147483647);
}

TEST(SettingsCleanText, RemovesControlsTrimsAndCutsByCharacters) {
    // The literal is split after "\xC2\x85" because a \x escape swallows every following hex
    // digit, so "\x85b" would be read as one escape. C0 and C1 controls are removed anywhere in
    // the text, and the ends are then trimmed of spaces including U+3000, leaving "ab".
    EXPECT_EQ(settings::clean_text("\x1f a\xC2\x85"
                                   "b\xC2\x9f \xE3\x80\x80",
                                   80),
              "ab");
    // No-break spaces at either end count as whitespace and are trimmed.
    EXPECT_EQ(settings::clean_text("\xC2\xA0x\xC2\xA0", 80), "x");
    // The limit counts characters, not bytes: two euro signs (six bytes) survive a limit of 2.
    EXPECT_EQ(settings::clean_text("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2), "\xE2\x82\xAC\xE2\x82\xAC");
    EXPECT_EQ(settings::clean_text("", 5), "");
}

// Reads through the streaming Reader and Settings::deserialize. The tests compare this path with
// from_value, which reads an already parsed Json tree.
util::Result<Settings> read_text(std::string_view text) {
    util::json::Reader reader(text);
    return Settings::deserialize(reader);
}

// Both readers give the same record for the same object.
struct ReadCase {
    const char* name;
    // The same text is fed to both readers.
    const char* json;
    std::function<void(Settings&)> expect;  // applied to the defaults
};

// Uses the same comma rule as ROW, so changes containing commas need outer parentheses.
#define READ_OK(name, json, change)             \
    ReadCase {                                  \
        name, json, [](Settings& s) { change; } \
    }

// Reading does not normalise: transparency -3, wallpaperDay "whenever" and latitude 123 are kept
// as read. Numbers for whole fields round and saturate like to_i32, even past the int64 range.
// Unknown keys, including case variants of known ones, are skipped, and an escaped key is matched
// after unescaping. Nullable fields of the wrong shape (a number day, an object display, a clockAt
// lacking y or with a string x) leave the default null instead of failing. Extra keys inside
// clockAt or a place are ignored.
const ReadCase read_ok_cases[] = {
    READ_OK("EmptyObject", "{}", (void)s),
    READ_OK("OneKey", R"({"theme":"dusk"})", s.theme = "dusk"),
    READ_OK("OtherCaseIgnored", R"({"Theme":"dusk"})", (void)s),
    READ_OK("EscapedKey", R"({"\u0074int":"#000000"})", s.tint = "#000000"),
    READ_OK("WholeHalfUp", R"({"transparency":67.5})", s.transparency = 68),
    READ_OK("WholeHalfDown", R"({"transparency":-2.5})", s.transparency = -3),
    READ_OK("WholeFraction", R"({"transparency":2.4999})", s.transparency = 2),
    READ_OK("WholeHuge", R"({"transparency":1e12})", s.transparency = 2147483647),
    READ_OK("WholeTiny", R"({"transparency":-1e12})", s.transparency = -2147483648),
    READ_OK("WholeBigInteger", R"({"blur":99999999999999999999999})", s.blur = 2147483647),
    READ_OK("QuotesEmpty", R"({"ratesQuotes":[]})", s.ratesQuotes.clear()),
    READ_OK("AmountWhole", R"({"ratesAmount":2})", s.ratesAmount = 2.0),
    READ_OK("AmountNotRounded", R"({"ratesAmount":0.125})", s.ratesAmount = 0.125),
    READ_OK("DayNumber", R"({"wallpaperDay":5})", s.wallpaperDay.reset()),
    READ_OK("DayBoolean", R"({"wallpaperDay":true})", s.wallpaperDay.reset()),
    READ_OK("DayText", R"({"wallpaperDay":"whenever"})", s.wallpaperDay = "whenever"),
    READ_OK("DisplayObject", R"({"display":{"a":1}})", s.display.reset()),
    READ_OK("DisplayEmpty", R"({"display":""})", s.display = ""),
    READ_OK("ClockAtRounded", R"({"clockAt":{"x":10.5,"y":-3,"z":"extra"}})", s.clockAt = (ClockAt{11, -3})),
    READ_OK("ClockAtXAlone", R"({"clockAt":{"x":10}})", s.clockAt.reset()),
    READ_OK("ClockAtStringX", R"({"clockAt":{"x":"10","y":1}})", s.clockAt.reset()),
    READ_OK("ClockAtArray", R"({"clockAt":[10,20]})", s.clockAt.reset()),
    READ_OK("ClockAtString", R"({"clockAt":"10,20"})", s.clockAt.reset()),
    READ_OK("PlaceNull", R"({"weatherPlace":null})", s.weatherPlace.reset()),
    READ_OK("PlaceMinimal", R"({"weatherPlace":{"name":"Oslo","latitude":59.9,"longitude":10.7}})",
            s.weatherPlace = (Place{"Oslo", "", "", 59.9, 10.7})),
    READ_OK("PlaceLatitudeOutOfRangeReads", R"({"weatherPlace":{"name":"X","latitude":123,"longitude":0,"extra":[]}})",
            s.weatherPlace = (Place{"X", "", "", 123, 0})),
    READ_OK("UnknownKeysSkipped", R"({"usageStyle":"rings","x":{"y":[null,{}]},"n":null})", (void)s),
};

#undef READ_OK

class SettingsRead : public testing::TestWithParam<ReadCase> {};

// Builds the expected record by applying the row's change to the defaults, then demands the same
// record from both readers.
TEST_P(SettingsRead, BothReadersGiveTheRecord) {
    Settings expected;
    GetParam().expect(expected);
    const auto from_text = read_text(GetParam().json);
    // ASSERT stops the test before a failed result is dereferenced.
    ASSERT_TRUE(from_text.has_value()) << from_text.error().text;
    EXPECT_EQ(*from_text, expected);
    const auto from_value = Settings::from_value(parse_json(GetParam().json));
    ASSERT_TRUE(from_value.has_value()) << from_value.error().text;
    EXPECT_EQ(*from_value, expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, SettingsRead, testing::ValuesIn(read_ok_cases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Failing objects: both readers refuse; `names` is a text the error must hold.
struct ReadFailCase {
    // Used as the gtest parameter name.
    const char* name;
    // Text that both readers must reject.
    const char* json;
    const char* names;
};

// Unlike the nullable fields above, switches, texts, numbers and lists refuse a wrong type or
// null. Inside a place, a missing required key or a null region fails, and the error names the
// inner key. A top level that is not an object fails with an empty `names`, which any error text
// contains.
const ReadFailCase read_fail_cases[] = {
    {"WholeAsString", R"({"transparency":"68"})", "transparency"},
    {"WholeNull", R"({"transparency":null})", "transparency"},
    {"SwitchOne", R"({"clock24":1})", "clock24"},
    {"SwitchNull", R"({"clock24":null})", "clock24"},
    {"TextNumber", R"({"theme":5})", "theme"},
    {"TextNull", R"({"theme":null})", "theme"},
    {"ListWithNumber", R"({"ratesQuotes":["USD",1]})", "ratesQuotes"},
    {"ListWithNull", R"({"railOrder":["usage",null]})", "railOrder"},
    {"ListNull", R"({"compactCards":null})", "compactCards"},
    {"AmountString", R"({"ratesAmount":"1"})", "ratesAmount"},
    {"PlaceWithoutLongitude", R"({"weatherPlace":{"name":"X","latitude":1}})", "longitude"},
    {"PlaceEmpty", R"({"weatherPlace":{}})", "name"},
    {"PlaceString", R"({"weatherPlace":"Oslo"})", "weatherPlace"},
    {"PlaceNullRegion", R"({"weatherPlace":{"name":"X","region":null,"latitude":1,"longitude":1}})", "region"},
    {"PlaceLatitudeString", R"({"weatherPlace":{"name":"X","latitude":"1","longitude":1}})", "latitude"},
    {"NotAnObject", R"([1,2])", ""},
    {"Null", "null", ""},
    {"Number", "3", ""},
};

class SettingsReadFails : public testing::TestWithParam<ReadFailCase> {};

TEST_P(SettingsReadFails, BothReadersRefuse) {
    const auto from_text = read_text(GetParam().json);
    ASSERT_FALSE(from_text.has_value());
    EXPECT_NE(from_text.error().text.find(GetParam().names), std::string::npos) << from_text.error().text;
    // Only the text reader's error is required to carry a line and column position.
    EXPECT_NE(from_text.error().text.find(" at line 1 column "), std::string::npos) << from_text.error().text;
    const auto from_value = Settings::from_value(parse_json(GetParam().json));
    ASSERT_FALSE(from_value.has_value());
    EXPECT_NE(from_value.error().text.find(GetParam().names), std::string::npos) << from_value.error().text;
}

INSTANTIATE_TEST_SUITE_P(Rules, SettingsReadFails, testing::ValuesIn(read_fail_cases),
                         [](const testing::TestParamInfo<ReadFailCase>& info) { return info.param.name; });

// The text reader refuses a repeated key even when both values are equal or null, and also inside
// a nested place object.
TEST(SettingsReadText, RepeatedKeyFailsEvenWhenEqualOrNull) {
    // Each text repeats one key: a theme with equal values, a nullable day given twice as null,
    // and a name repeated inside weatherPlace.
    for (const char* text : {R"({"theme":"dusk","theme":"dusk"})", R"({"wallpaperDay":null,"wallpaperDay":null})",
                             R"({"weatherPlace":{"name":"a","name":"b","latitude":1,"longitude":1}})"}) {
        // Labels any failure with the text that caused it, since all three run in one test.
        SCOPED_TRACE(text);
        const auto r = read_text(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().text.find("duplicate"), std::string::npos) << r.error().text;
    }
}

TEST(SettingsReadText, MalformedSkippedValueStillFails) {
    // A skipped unknown value must still be well-formed JSON. A syntax error inside an unknown
    // value, inside clockAt, or a missing closing brace each fail the read.
    EXPECT_FALSE(read_text(R"({"unknown":[1,}})").has_value());
    EXPECT_FALSE(read_text(R"({"clockAt":{"x":1,"y":}})").has_value());
    EXPECT_FALSE(read_text(R"({"theme":"dusk")").has_value());
}

// Serialisation is compact and follows the declared field order.
TEST(SettingsLook, SerialisesCompactInDeclaredOrder) {
    settings::Look look;
    // Makes ratesAmount a whole number, to check it is written with a fraction.
    look.settings.ratesAmount = 1;
    // Empties compactCards, to check an empty list is written as [].
    look.settings.compactCards.clear();
    // In C++ this label is say"hi"\/, which exercises escaping.
    look.settings.secondZoneLabel = "say\"hi\"\\/";
    const std::string text = look.serialize().dump();
    // No space anywhere: neither the separators nor these default values contain one.
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.rfind(R"({"settings":{"container":"glass","theme":"system",)", 0), 0u) << text;
    // A whole double is written with a fraction, 1 as 1.0.
    EXPECT_NE(text.find(R"("ratesAmount":1.0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("compactCards":[],)"), std::string::npos);
    EXPECT_NE(text.find(R"("clockAt":null,)"), std::string::npos);
    // Quotes and the backslash are escaped, while the solidus is written bare.
    EXPECT_NE(text.find(R"("secondZoneLabel":"say\"hi\"\\/",)"), std::string::npos) << text;
    // The settings object closes and is followed by systemTheme, written "light" by default, and a
    // null sunTheme.
    EXPECT_NE(text.find(R"("autoUpdate":true},"systemTheme":"light","sunTheme":null})"), std::string::npos) << text;

    // A false systemTheme is written "dark", and SunTheme::Dark is written "dark".
    look.systemTheme = false;
    look.sunTheme = settings::SunTheme::Dark;
    EXPECT_NE(look.serialize().dump().find(R"("systemTheme":"dark","sunTheme":"dark"})"), std::string::npos);
}

TEST(SettingsPlace, SerialisesAllFiveKeysInOrder) {
    // All five keys are written in a fixed order, and an empty country is still written as "".
    EXPECT_EQ((Place{"Cape Town", "Western Cape", "", -33.92, 18.42}).serialize().dump(),
              R"({"name":"Cape Town","region":"Western Cape","country":"","latitude":-33.92,"longitude":18.42})");
}

TEST(SettingsPlace, CheckPlaceCleansOrRefuses) {
    // Each text field is cleaned and trimmed separately, and the coordinates pass through.
    EXPECT_EQ(settings::check_place(Place{" Oslo\n", "\tViken", "Norway ", 59.9, 10.7}),
              (Place{"Oslo", "Viken", "Norway", 59.9, 10.7}));
    // A NaN coordinate refuses the whole place.
    EXPECT_EQ(settings::check_place(Place{"X", "", "", 0, std::nan("")}), std::nullopt);
    // A blank name refuses the place even when region and country are present.
    EXPECT_EQ(settings::check_place(Place{"", "R", "C", 0, 0}), std::nullopt);
}

TEST(SettingsParseColor, AcceptsOnlySevenByteHex) {
    // Only '#' followed by exactly six hex digits is accepted, and the result is returned in lower
    // case.
    EXPECT_EQ(settings::parse_color("#A0b1C2"), "#a0b1c2");
    // A trailing space or a missing '#' is refused, because the colour is not trimmed.
    EXPECT_EQ(settings::parse_color("#a0b1c2 "), std::nullopt);
    EXPECT_EQ(settings::parse_color("a0b1c2f"), std::nullopt);
    // Empty input is refused.
    EXPECT_EQ(settings::parse_color(""), std::nullopt);
}

}  // namespace
