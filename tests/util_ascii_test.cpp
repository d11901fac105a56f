/*
 * Checks the helpers in util::ascii: case changes and case-blind comparisons that touch only the
 * letters A–Z and a–z, hex digit reading and writing, and trimming of spaces and tabs. Each test
 * calls the helpers directly on literals, so no test depends on state or order.
 */
#include "util/ascii.hpp"

#include <gtest/gtest.h>

namespace {

namespace ascii = util::ascii;

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
    // The characters '@', '[', '`' and '{' sit right beside the two letter ranges, so an
    // off-by-one in a range check would change them.
    EXPECT_EQ(ascii::to_lower("Location: HTTPS://A.b/Z@[]`{"), "location: https://a.b/z@[]`{");
    EXPECT_EQ(ascii::to_upper("vevent-z@[]`{"), "VEVENT-Z@[]`{");
    // Bytes of other scripts are left as they are, whatever the locale.
    EXPECT_EQ(ascii::to_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(ascii::to_upper("\xC3\xA9t"), "\xC3\xA9T");
}

TEST(Ascii, ComparesIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
        bool prefix;  // b starts a, ignoring case
    };
    const Case cases[] = {
        {"tzone://Microsoft/Utc", "TZONE://MICROSOFT/UTC", true, true},
        {"WebCal://host", "webcal://", false, true},
        {"http", "https", false, false},
        {"", "", true, true},
        {"abc", "", false, true},
        {"[", "{", false, false},  // only letters fold
        {"\xC3\x89", "\xC3\xA9", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ascii::equals_ignoring_case(c.a, c.b), c.equal);
        // b is the prefix, so an empty b starts any a, while "http" is not started by the longer
        // "https".
        EXPECT_EQ(ascii::starts_with_ignoring_case(c.a, c.b), c.prefix);
    }
}

TEST(Ascii, HexValueOfEitherCaseElseMinusOne) {
    const std::string digits = "0123456789abcdef";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(ascii::hex_value(digits[i]), static_cast<int>(i));
        EXPECT_EQ(ascii::hex_value(ascii::upper(digits[i])), static_cast<int>(i));
    }
    // Each sits just outside a range: '/' and ':' around the digits, '@' and '`' before the
    // letters, 'g' and 'G' after f; '\xFF' is negative where char is signed and must still give
    // -1.
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xFF'}) EXPECT_EQ(ascii::hex_value(c), -1) << int(c);
}

TEST(Ascii, HexTextWritesTwoLowerCaseDigitsAByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(ascii::hex_text(bytes), "000fa0ff5c");
    EXPECT_EQ(ascii::hex_text({}), "");
}

TEST(Ascii, TrimBlanksTakesOnlySpacesAndTabsFromEitherEnd) {
    EXPECT_EQ(ascii::trim_blanks(" \t br ;q=0 \t"), "br ;q=0");
    EXPECT_EQ(ascii::trim_blanks(" \t "), "");
    EXPECT_EQ(ascii::trim_blanks("\r\nx\v"), "\r\nx\v");  // other white space stays
}

}  // namespace
