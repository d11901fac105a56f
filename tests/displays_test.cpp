/*
 * Checks how the desk code turns the display facility's name queries into a name table and then
 * into the display list. The FakeDisplays cases cover retries, failures, decoding, trimming and
 * path matching. The fixture cases run the same pipeline against platform::make_displays fed a
 * JSON description from a temporary file. Each test builds its own facility and, where diagnostics
 * matter, a DiagCapture, so no state is shared between cases.
 */
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk.hpp"
#include "fakes/fake_displays.hpp"
#include "platform/displays.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/utf8.hpp"

namespace {

// Builds a monitor whose two rectangles are the same rect, for tests where only the id, placement
// and primary flag matter.
platform::Monitor monitor(std::string id, platform::Rect rect, bool primary) {
    return platform::Monitor{std::move(id), rect, rect, primary};
}

// The exact diagnostic expected once per failed name read, with the code as decimal text.
std::string failure_line(const std::string& code) {
    return "Reading the displays' names failed (error " + code + "); they're listed unnamed.\n";
}

// Each case scripts the sizes code and the queue of query codes, then checks the failure, the
// names and how often each call was made.
TEST(DisplayNames, AsksAgainOnlyWhileThePathsChange) {
    struct Case {
        const char* name;
        std::uint32_t sizes_code;
        std::deque<std::uint32_t> query_codes;
        std::optional<std::uint32_t> failure;
        int sizes_calls;
        int query_calls;
    };
    // Traces: {122, 122} leads to three sizes calls and three queries before the queue runs dry
    // and succeeds, while {122, 122, 122} stops after three attempts and reports 122. {122, 31}
    // stops at the first other code. A failing sizes call is never followed by a query, not even
    // with 122.
    const Case cases[] = {
        {"read at once", 0, {}, std::nullopt, 1, 1},
        {"paths changed twice", 0, {122, 122}, std::nullopt, 3, 3},
        {"paths changed three times", 0, {122, 122, 122}, 122, 3, 3},
        {"query refused", 0, {87}, 87, 1, 1},
        {"refused after a change", 0, {122, 31}, 31, 2, 2},
        {"sizes refused", 87, {}, 87, 1, 0},
        {"too small from the sizes is not asked again", 122, {}, 122, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeDisplays facility;
        facility.targets = {{u"A", u"Left"}, {u"B", u"Right"}};
        facility.sizes_code = c.sizes_code;
        facility.query_codes = c.query_codes;
        const auto table = desk::name_table(facility);
        EXPECT_EQ(table.failure, c.failure);
        // A failure leaves no partial names, even when some targets could have been read.
        if (c.failure) {
            EXPECT_TRUE(table.names.empty());
        } else {
            EXPECT_EQ(table.names, (std::vector<desk::DisplayName>{{"A", "Left"}, {"B", "Right"}}));
        }
        EXPECT_EQ(facility.sizes_calls, c.sizes_calls);
        EXPECT_EQ(facility.query_calls, c.query_calls);
    }
}

TEST(DisplayNames, FailureIsOneLineWithTheCodeUnsignedAndEveryNameNull) {
    // 0xC0000005 has the top bit set, so the diagnostic must print it as an unsigned number, not a
    // negative one.
    for (const std::uint32_t code : {87u, 122u, 0xC0000005u}) {
        SCOPED_TRACE(code);
        fakes::FakeDisplays facility;
        facility.list = {monitor("A", {0, 0, 10, 10}, true), monitor("B", {10, 0, 20, 10}, false)};
        facility.targets = {{u"A", u"Left"}, {u"B", u"Right"}};
        // Three failing codes, one for each attempt, so every retry fails.
        facility.query_codes = {code, code, code};
        testing_support::DiagCapture diag;
        const auto list = desk::display_list(desk::displays(facility), desk::name_table(facility), std::nullopt);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].name, std::nullopt);
        EXPECT_EQ(list[1].name, std::nullopt);
        // A names failure only drops the names; the position is still worked out from the
        // rectangles.
        EXPECT_EQ(list[1].position, "right") << "the rest of the answer is unchanged";
        // Exactly one diagnostic line per failed table, whatever the retries.
        EXPECT_EQ(diag.lines(), std::vector<std::string>{failure_line(std::to_string(code))});
    }
}

// A target whose name can't be read is left out without failing the table or writing a diagnostic.
TEST(DisplayNames, UnreadableTargetIsSkippedSilently) {
    fakes::FakeDisplays facility;
    facility.targets = {{u"A", std::nullopt}, {u"B", u"Right"}};
    testing_support::DiagCapture diag;
    const auto table = desk::name_table(facility);
    EXPECT_EQ(table.failure, std::nullopt);
    EXPECT_EQ(table.names, (std::vector<desk::DisplayName>{{"B", "Right"}}));
    EXPECT_TRUE(diag.lines().empty());
}

TEST(DisplayNames, Utf16TakenUpToTheFirstNulWithLoneSurrogatesReplaced) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string text;
    };
    // Cases cover NUL padding, text after a NUL, a valid pair, and unpaired or misordered
    // surrogates, each becoming one replacement character. A high unit followed by a full pair
    // keeps the pair.
    const Case cases[] = {
        {"plain", u"Studio", "Studio"},
        {"padded with NULs", std::u16string(u"Desk\0\0\0\0", 8), "Desk"},
        {"text after the NUL ignored", std::u16string(u"Desk\0old", 8), "Desk"},
        {"pair", u"Sc\xE9n \xD83D\xDDA5", "Sc\xC3\xA9n \xF0\x9F\x96\xA5"},
        {"lone high at the end", std::u16string{u'A', char16_t(0xD83D)}, "A\xEF\xBF\xBD"},
        {"lone low", std::u16string{char16_t(0xDDA5), u'B'},
         "\xEF\xBF\xBD"
         "B"},
        {"pair reversed", std::u16string{char16_t(0xDDA5), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high before a high and its low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDDA5)},
         "\xEF\xBF\xBD\xF0\x9F\x96\xA5"},
        {"empty", std::u16string(u"\0\0", 2), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeDisplays facility;
        // The path is NUL-padded too and must come out as just "P".
        facility.targets = {{std::u16string(u"P\0\0", 3), c.units}};
        const auto table = desk::name_table(facility);
        ASSERT_EQ(table.names.size(), 1u);
        EXPECT_EQ(table.names[0].path, "P");
        EXPECT_EQ(table.names[0].name, c.text);
    }
}

TEST(DisplayNames, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
    // The 25 characters with the White_Space property.
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                              0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                              0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // A single display "A" so each lookup names index 0.
    const std::vector<desk::Display> one{monitor("A", {0, 0, 10, 10}, true)};
    for (const char32_t c : white) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        std::string around;
        util::utf8::append(around, c);
        desk::NameTable names;
        // Surrounding white space goes, but the same character inside the name stays.
        names.names = {{"A", around + "Desk " + around + "2" + around}};
        EXPECT_EQ(desk::display_list(one, names, std::nullopt)[0].name, "Desk " + around + "2");
        // A name that is nothing but white space counts as no name.
        names.names = {{"A", around + around}};
        EXPECT_EQ(desk::display_list(one, names, std::nullopt)[0].name, std::nullopt);
    }
    // Look-alikes without the property stay.
    for (const char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        std::string kept;
        util::utf8::append(kept, c);
        desk::NameTable names;
        names.names = {{"A", kept}};
        EXPECT_EQ(desk::display_list(one, names, std::nullopt)[0].name, kept);
    }
}

// Matching folds only ASCII case, and the first matching target wins. "Second" matches exactly but
// comes later, so it is ignored.
TEST(DisplayNames, FirstMatchingPathInAnyAsciiCaseNamesTheDisplay) {
    fakes::FakeDisplays facility;
    facility.list = {monitor("\\\\?\\DISPLAY#GSM5B08#4&1a2b&0&UID4352", {0, 0, 10, 10}, true),
                     monitor("\\\\?\\DISPLAY#\xC3\x89"
                             "CRAN#1",
                             {10, 0, 20, 10}, false)};
    facility.targets = {{u"\\\\?\\display#gsm5b08#4&1A2B&0&uid4352", u"LG ULTRAFINE"},
                        {u"\\\\?\\DISPLAY#GSM5B08#4&1a2b&0&UID4352", u"Second"},
                        // Only A to Z fold: a non-ASCII letter in other case is another path.
                        {u"\\\\?\\display#\xE9"
                         u"cran#1",
                         u"Other"}};
    const auto list = desk::display_list(desk::displays(facility), desk::name_table(facility), std::nullopt);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "LG ULTRAFINE");
    // The É path doesn't match the é target, so the second display stays unnamed.
    EXPECT_EQ(list[1].name, std::nullopt);
}

// The stand-in obeys the same contract as the system: named from the description, failing on request.
class StandinDisplayNames : public ::testing::Test {
protected:
    // Writes the description atomically into the temporary directory, builds the real platform
    // facility from that file, and runs the full list pipeline with an optional saved id.
    std::vector<desk::DisplayInfo> list(const std::string& description,
                                        const std::optional<std::string>& saved = std::nullopt) {
        const auto path = dir.path() / "displays.json";
        EXPECT_TRUE(util::save_atomic(path, description));
        const auto facility = platform::make_displays(path);
        return desk::display_list(desk::displays(*facility), desk::name_table(*facility), saved);
    }

    // Owns the directory that the description file lives in for the test's lifetime.
    testing_support::TempDir dir;
};

TEST_F(StandinDisplayNames, NamesFromTheDescription) {
    testing_support::DiagCapture diag;
    // P is found through its active device, not the inactive one. R's name is trimmed, and both a
    // null name and a missing name give no name. The saved id "gone" matches no monitor.
    const auto got = list(R"({"monitors": [
        {"id": "R", "name": "  Sc\u00e9n \ud83d\udda5 ", "monitor": [1920, 0, 3840, 1080]},
        {"devices": [{"id": "off", "active": false}, {"id": "P", "active": true}], "name": "Main",
         "monitor": [0, 0, 1920, 1080], "primary": true},
        {"id": "U", "name": null, "monitor": [0, 1080, 1920, 2160]},
        {"id": "N", "monitor": [-1920, 0, 0, 1080]}]})",
                          std::string("gone"));
    // Expected order: the primary first, then left, below, right. The unmatched saved id is
    // appended last with zero size and false in the last field.
    const std::vector<desk::DisplayInfo> expected{
        {"P", "Main", 1920, 1080, true, "primary", true},
        {"N", std::nullopt, 1920, 1080, false, "left", true},
        {"U", std::nullopt, 1920, 1080, false, "below", true},
        {"R", "Sc\xC3\xA9n \xF0\x9F\x96\xA5", 1920, 1080, false, "right", true},
        {"gone", std::nullopt, 0, 0, false, "primary", false},
    };
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(diag.lines().empty());
}

TEST_F(StandinDisplayNames, ChosenFailureCodes) {
    for (const std::uint32_t code : {87u, 122u}) {
        SCOPED_TRACE(code);
        testing_support::DiagCapture diag;
        // The "namesFailure" key makes the facility fail name reads with the given code.
        const auto got = list(R"({"monitors": [{"id": "P", "name": "Main", "monitor": [0, 0, 10, 10],
                                   "primary": true}], "namesFailure": )" +
                              std::to_string(code) + "}");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, std::nullopt);
        EXPECT_EQ(diag.lines(), std::vector<std::string>{failure_line(std::to_string(code))});
    }
}

TEST(StandinDisplays, QueryWithStaleSizesSaysThePathsChanged) {
    // With no description file, the facility has a single path of its own.
    const auto facility = platform::make_displays(std::nullopt);
    const auto sizes = facility->buffer_sizes();
    ASSERT_EQ(sizes.code, platform::config_ok);
    ASSERT_EQ(sizes.paths, 1u);
    // Asking with fewer paths or modes than buffer_sizes reported gives config_buffer_too_small,
    // which name_table treats as the paths having changed.
    EXPECT_EQ(facility->query(0, sizes.modes).code, platform::config_buffer_too_small);
    EXPECT_EQ(facility->query(sizes.paths, 0).code, platform::config_buffer_too_small);
    const auto query = facility->query(sizes.paths, sizes.modes);
    ASSERT_EQ(query.code, platform::config_ok);
    ASSERT_EQ(query.paths.size(), 1u);
    // An adapter that no path has yields no target name.
    EXPECT_EQ(facility->target_name(platform::ConfigPath{query.paths[0].adapter + 1, query.paths[0].target}),
              std::nullopt);
    const auto table = desk::name_table(*facility);
    ASSERT_EQ(table.names.size(), 1u);
    EXPECT_EQ(table.names[0].name, "Stand-in display");
    EXPECT_EQ(table.names[0].path, facility->monitors()[0].id);
}

}  // namespace
