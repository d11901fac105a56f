/*
 * Checks the util::utf8 helpers: strict validation of single sequences, decoding that replaces bad
 * bytes, encoding, truncation by whole characters, repair, Unicode white-space and control tests,
 * and trimming. Most tests are tables of named cases looped under SCOPED_TRACE, so a failure names
 * its case. next and decode replace each bad byte on its own. repair turns a truncated but
 * otherwise correct sequence into a single replacement, while overlong and surrogate forms still
 * go byte by byte.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace utf8 = util::utf8;

// The encoded replacement character, used to build the expected output of repair.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, SequenceLengthAcceptsOnlyWellFormedSequences) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t length;  // at byte 0; 0 when it isn't well formed
    };
    // The nul case is built with std::string(1, '\0') because a literal would end at the nul and
    // give an empty string.
    const Case cases[] = {
        {"ascii", "a", 1},
        {"nul", std::string(1, '\0'), 1},
        {"two bytes, lowest", "\xC2\x80", 2},
        {"two bytes, highest", "\xDF\xBF", 2},
        {"three bytes", "\xE2\x82\xAC", 3},
        {"four bytes", "\xF0\x9F\x98\x80", 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 4},
        {"stray continuation", "\x80", 0},
        {"overlong two bytes", "\xC0\xAF", 0},
        {"overlong C1", "\xC1\xBF", 0},
        {"overlong three bytes", "\xE0\x9F\xBF", 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"last before surrogates", "\xED\x9F\xBF", 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"F5 lead", "\xF5\x80\x80\x80", 0},
        {"FF", "\xFF", 0},
        {"truncated two", "\xC3", 0},
        {"truncated three", "\xE2\x82", 0},
        {"truncated four", "\xF0\x9F\x98", 0},
        {"bad continuation", "\xC3\x28", 0},
        {"bad third byte", "\xE2\x82\x28", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::sequence_length(c.text, 0), c.length);
        // Each case holds one sequence, so the text is valid exactly when the length at byte 0
        // covers all of it: "nul" gives 1 of 1 and is valid, while "truncated two" gives 0 of 1
        // and is not.
        EXPECT_EQ(utf8::valid(c.text), c.length == c.text.size());
    }
    EXPECT_TRUE(utf8::valid(""));
    EXPECT_TRUE(utf8::valid("Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"));
    // One truncated sequence at the end makes the whole string invalid, however much comes before
    // it.
    EXPECT_FALSE(utf8::valid("fine until \xC3"));
}

TEST(Utf8, NextReadsABadByteAsOneReplacementCharacter) {
    // Fourteen bytes: characters of one, two, three and four bytes, then an overlong pair and a
    // truncated three-byte sequence; each bad byte is read on its own, so at steps 0, 1, 3, 6, 10,
    // 11, 12, 13 and ends at 14.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC0\xAF\xE2\x82";
    const std::vector<utf8::Char> expected = {
        {'a', 1},     {0xE9, 2},   {0x20AC, 3},
        {0x1F600, 4}, {0xFFFD, 1}, {0xFFFD, 1},  // overlong: each byte on its own
        {0xFFFD, 1},  {0xFFFD, 1},               // truncated: likewise
    };
    std::size_t at = 0;
    for (const auto& want : expected) {
        // Stops the loop from reading past the end if next ever reports a length that overruns the
        // text.
        ASSERT_LT(at, text.size());
        const auto got = utf8::next(text, at);
        // Compared as unsigned so a failure prints the code points as numbers.
        EXPECT_EQ(static_cast<unsigned>(got.point), static_cast<unsigned>(want.point)) << "at byte " << at;
        EXPECT_EQ(got.length, want.length) << "at byte " << at;
        at += got.length;
    }
    EXPECT_EQ(at, text.size());

    EXPECT_EQ(utf8::decode(text), (std::vector<char32_t>{'a', 0xE9, 0x20AC, 0x1F600, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}));
    // count follows the same rule as next, so the fourteen bytes make eight characters.
    EXPECT_EQ(utf8::count(text), 8u);
    EXPECT_EQ(utf8::count(""), 0u);
}

TEST(Utf8, EncodeWritesEveryLengthAndRoundTrips) {
    // Each range boundary of the one-, two-, three- and four-byte forms, up to the highest code
    // point, so encode has to pick every length.
    const std::vector<char32_t> points = {0x00, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
    const std::string text = utf8::encode(points);
    // The expected text starts from std::string(1, '\0') because a literal cannot carry the
    // leading nul.
    EXPECT_EQ(text,
              std::string(1, '\0') + "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    EXPECT_EQ(utf8::decode(text), points);
    std::string out = "x";
    utf8::append(out, 0x20AC);
    EXPECT_EQ(out, "x\xE2\x82\xAC");
}

TEST(Utf8, HeadKeepsWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string head;
    };
    // limit counts characters, not bytes: two two-byte characters keep four bytes, and a lone bad
    // byte counts as one character.
    const Case cases[] = {
        {"shorter", "ab", 5, "ab"},
        {"exact", "abc", 3, "abc"},
        {"zero", "abc", 0, ""},
        {"empty", "", 3, ""},
        {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
        {"four-byte character", "\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
        {"bad byte counts as one", "\xFF\xC3\xA9", 1, "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::head(c.text, c.limit), c.head);
    }
}

TEST(Utf8, RepairReplacesEachMaximalBadSubsequenceOnce) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string repaired;
    };
    const Case cases[] = {
        {"valid untouched", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
        {"lone FF",
         "a\xFF"
         "b",
         "a" + fffd + "b"},
        {"truncated three bytes is one",
         "b\xE2\x82"
         "c",
         "b" + fffd + "c"},
        {"truncated at the end", "x\xF0\x9F\x98", "x" + fffd},
        {"surrogate, byte by byte", "\xED\xA0\x80", fffd + fffd + fffd},
        {"overlong, byte by byte", "\xC0\xAF", fffd + fffd},
        {"bad continuation keeps the next byte", "\xC3\x28", fffd + "("},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string repaired = utf8::repair(c.bytes);
        EXPECT_EQ(repaired, c.repaired);
        // Whatever the input, the repaired text must pass valid.
        EXPECT_TRUE(utf8::valid(repaired));
    }
}

TEST(Utf8, WhiteSpaceAndControlCharacters) {
    for (const char32_t c : {0x09u, 0x0Au, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u,
                             0x202Fu, 0x205Fu, 0x3000u}) {
        EXPECT_TRUE(utf8::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Zero-width and format characters, the replacement character and a letter all fall outside
    // white space.
    for (const char32_t c : {0x08u, 0x0Eu, 0x1Fu, 0x200Bu, 0xFEFFu, 0x180Eu, 0xFFFDu, 0x41u}) {
        EXPECT_FALSE(utf8::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    // The pairs 0x1F/0x20, 0x7E/0x7F and 0x9F/0xA0 pin the edges of the control ranges.
    for (const char32_t c : {0x00u, 0x1Fu, 0x7Fu, 0x80u, 0x9Fu})
        EXPECT_TRUE(utf8::is_control(c)) << std::hex << static_cast<unsigned>(c);
    for (const char32_t c : {0x20u, 0x7Eu, 0xA0u, 0x202Eu})
        EXPECT_FALSE(utf8::is_control(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Utf8, TrimTakesUnicodeWhiteSpaceFromBothEnds) {
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    // Trimming from the end must find where a character starts. Bytes that don't form a
    // well-formed white-space character stay: a stray continuation, a truncated sequence and an
    // overlong form are all kept, even when they resemble a space.
    const Case cases[] = {
        {"mixed white space", "\xC2\xA0\t x \xE3\x80\x80\r\n", "x"},
        {"zero-width space isn't white space",
         "\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},
        {"only spaces", "   ", ""},
        {"empty", "", ""},
        {"inside kept", " a \xC2\xA0 b ", "a \xC2\xA0 b"},
        {"four-byte character at the end", "\xF0\x9F\x98\x80\xE2\x80\x80", "\xF0\x9F\x98\x80"},
        {"stray continuation at the end stays", "x\xA0", "x\xA0"},
        {"broken space at the end stays", "x\xE3\x80", "x\xE3\x80"},
        {"overlong space isn't white space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::trim(c.text), c.trimmed);
    }
}

}  // namespace
