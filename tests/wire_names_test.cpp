/*
 * Checks that the names the web pages send and listen for match the core. It reads the page module
 * wire.ts as plain text and takes the single-quoted names out of its COMMANDS and EVENTS array
 * literals with quoted_list. It then looks each name up in the command table or the emitted-event
 * list. The reader is tested on its own first, and the fixture reloads the file for each test in
 * SetUp.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/paths.hpp"
#include "util/files.hpp"

namespace {

// The single-quoted names of the array literal that follows `opener` in the page module,
// up to its closing bracket; none when the literal isn't there or holds anything else.
std::optional<std::vector<std::string>> quoted_list(std::string_view source, std::string_view opener) {
    const auto at = source.find(opener);
    if (at == std::string_view::npos) return std::nullopt;
    std::vector<std::string> names;
    // Scanning starts just past the first occurrence of the opener. Any later literal with the
    // same opener is never looked at.
    for (std::size_t i = at + opener.size(); i < source.size(); ++i) {
        const char c = source[i];
        if (c == ']') return names;
        // Blanks and commas are skipped wherever they fall, so a trailing comma or one name per
        // line both read the same as a one-line list.
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ',') continue;
        if (c != '\'') return std::nullopt;
        // The search stops at a quote or a newline, whichever comes first. A name broken by a line
        // break hits the newline and refuses the whole list.
        const auto end = source.find_first_of("'\n", i + 1);
        if (end == std::string_view::npos || source[end] != '\'') return std::nullopt;
        names.emplace_back(source.substr(i + 1, end - i - 1));
        // The jump lands on the closing quote, and the loop's ++i then steps past it.
        i = end;
    }
    // The source ran out before a closing bracket.
    return std::nullopt;
}

// These must match the module's text byte for byte, spacing included, or find returns npos and the
// list counts as missing.
constexpr std::string_view commands_opener = "export const COMMANDS = [";
constexpr std::string_view events_opener = "export const EVENTS = [";

TEST(WireNames, ListReaderTakesOnlyTheAgreedForm) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string_view source;
        std::optional<Names> expected;
    };
    const Case cases[] = {
        {"one line", "export const EVENTS = ['look', 'usage'] as const;", Names{"look", "usage"}},
        {"one per line, trailing comma", "export const EVENTS = [\n  'look',\n  'up-next',\n] as const;",
         Names{"look", "up-next"}},
        {"empty", "export const EVENTS = [] as const;", Names{}},
        {"the first such literal counts", "export const EVENTS = ['a'];\nexport const EVENTS = ['b'];", Names{"a"}},
        {"missing", "export const COMMANDS = ['look'];", std::nullopt},
        {"double quotes", "export const EVENTS = [\"look\"];", std::nullopt},
        {"a name built some other way", "export const EVENTS = ['look', NAME];", std::nullopt},
        {"unterminated name", "export const EVENTS = ['look];", std::nullopt},
        {"name across a line break", "export const EVENTS = ['lo\nok'];", std::nullopt},
        {"no closing bracket", "export const EVENTS = ['look',", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quoted_list(c.source, events_opener), c.expected);
    }
}

// util::read_file returns an expected-like value, so a failed read reports error().text. An ASSERT
// failure inside SetUp stops the test body from running.
class WireNamesTest : public testing::Test {
protected:
    void SetUp() override {
        const auto path = std::filesystem::path(MIREVANE_SOURCE_DIR) / "web" / "src" / "useLook" / "wire.ts";
        auto text = util::read_file(path);
        ASSERT_TRUE(text.has_value()) << path << ": " << text.error().text;
        source_ = std::move(*text);
    }

    std::vector<std::string> list(std::string_view opener) {
        auto names = quoted_list(source_, opener);
        EXPECT_TRUE(names.has_value()) << "wire.ts has no list of single-quoted names after `" << opener << "`";
        // An empty list would let the lookup tests pass with nothing checked, so it is reported as
        // a failure too.
        EXPECT_FALSE(names && names->empty()) << "the list after `" << opener << "` is empty";
        // Both checks are non-fatal. On failure an empty vector comes back, and the caller's loop
        // simply does nothing.
        return names.value_or(std::vector<std::string>{});
    }

    std::string source_;
};

TEST_F(WireNamesTest, EveryCommandThePagesCallIsInTheCoresTable) {
    std::vector<std::string> unknown;
    for (const auto& name : list(commands_opener))
        if (!commands::table().find(name) && !commands::table().find_async(name)) unknown.push_back(name);
    // The comparison is against an empty vector so the failure message prints every unknown name
    // at once.
    EXPECT_EQ(unknown, std::vector<std::string>{}) << "commands the pages call that the core doesn't have";
}

TEST_F(WireNamesTest, EveryEventThePagesListenForIsOneTheCoreEmits) {
    const auto& emitted = commands::emitted_events();
    std::vector<std::string> unknown;
    for (const auto& name : list(events_opener))
        if (std::find(emitted.begin(), emitted.end(), name) == emitted.end()) unknown.push_back(name);
    EXPECT_EQ(unknown, std::vector<std::string>{}) << "events the pages listen for that the core never emits";
}

}  // namespace
