/*
 * Checks the address parser and the form encoder against a JSON table of expected readings, then
 * against hand-written cases: refused schemes and malformed UTF-8, the parts of one parsed
 * address, percent-decoding of malformed escapes, and very long inputs. Each table test loads the
 * table afresh through node_table and walks one of its arrays, tagging every row with SCOPED_TRACE
 * so a failure names the input that caused it.
 */
#include "util/url.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace url = util::url;

// The table holds how a browser's own parser (Node's URL) reads each address.
util::json::Value node_table() {
    // The path is built from the source-tree macro, so the checked-in data is read wherever the
    // build directory lies. A missing or unparsable file records a failure here and returns an
    // empty value instead of throwing.
    const auto text = util::read_file(std::string(MIREVANE_SOURCE_DIR) + "/tests/data/url_cases.json");
    EXPECT_TRUE(text.has_value());
    if (!text) return {};
    auto value = util::json::parse(*text);
    EXPECT_TRUE(value.has_value());
    return value ? *value : util::json::Value{};
}

TEST(Url, MatchesTheBrowsersParser) {
    const auto table = node_table();
    ASSERT_TRUE(table.contains("urls"));
    // Each row holds an input, an optional base, and an href that is null when the address must be
    // refused.
    for (const auto& row : table["urls"]) {
        const std::string input = row["input"];
        SCOPED_TRACE(input + (row.contains("base") ? " against " + row["base"].get<std::string>() : ""));
        // Starts as an error value; both branches below overwrite it.
        util::Result<url::Url> parsed = util::Error{"no base"};
        if (row.contains("base")) {
            // The base must parse on its own before the input is resolved against it as a relative
            // reference.
            const auto base = url::parse(row["base"].get<std::string>());
            ASSERT_TRUE(base.has_value());
            parsed = url::parse(input, *base);
        } else {
            parsed = url::parse(input);
        }
        if (row["href"].is_null()) {
            // The streamed href is evaluated only when the expectation fails, that is only when
            // parsing succeeded, so it never reads an empty result.
            EXPECT_FALSE(parsed.has_value()) << "read as " << parsed->href();
        } else {
            // error() is streamed only when the assertion fails, which is exactly when there is an
            // error to read.
            ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
            EXPECT_EQ(parsed->href(), row["href"].get<std::string>());
        }
    }
}

TEST(Url, FormEncodingMatchesTheBrowsers) {
    const auto table = node_table();
    ASSERT_TRUE(table.contains("forms"));
    for (const auto& row : table["forms"]) {
        const std::string text = row["text"];
        SCOPED_TRACE(text);
        EXPECT_EQ(url::form_encode(text), row["encoded"].get<std::string>());
    }
    // The pairs are joined in the order given, so the expected text from the table fixes both the
    // order and how the space in "New York" is encoded.
    EXPECT_EQ(url::form_serialize({{"name", "New York"}, {"count", "5"}, {"language", "en"}}),
              table["placeQuery"].get<std::string>());
}

TEST(Url, RefusesOtherSchemesAndBadText) {
    struct Case {
        const char* name;
        std::string input;
    };
    // Every case is parsed with no base, so a bare path fails for lack of one. The last four feed
    // byte sequences that are not valid UTF-8.
    const Case cases[] = {
        {"ftp", "ftp://example.com/"},
        {"file", "file:///etc/passwd"},
        {"javascript", "javascript:alert(1)"},
        {"data", "data:text/plain,hi"},
        {"relative without base", "/just/a/path"},
        {"empty", ""},
        {"invalid UTF-8 in path", "https://example.com/\xff"},
        {"invalid UTF-8 in host", "https://ex\xc3.com/"},
        {"overlong encoding", "https://example.com/\xc0\xaf"},
        {"surrogate", "https://example.com/\xed\xa0\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(url::parse(c.input).has_value());
    }
}

TEST(Url, RelativeLocationToAnotherSchemeIsRefused) {
    const auto base = url::parse("https://example.com/a");
    ASSERT_TRUE(base.has_value());
    // Even with an https base, an absolute address in another scheme is refused rather than
    // resolved.
    EXPECT_FALSE(url::parse("ftp://example.com/x", *base).has_value());
    EXPECT_FALSE(url::parse("mailto:someone@example.com", *base).has_value());
}

TEST(Url, PartsOfAParsedAddress) {
    // For a special scheme the scheme and host are lowered, while the user name and password keep
    // their case.
    const auto parsed = url::parse("HTTPS://User:Pw@Example.COM:8443/a/b?q=1#top");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->scheme, "https");
    EXPECT_EQ(parsed->username, "User");
    EXPECT_EQ(parsed->password, "Pw");
    EXPECT_EQ(parsed->host, "example.com");
    EXPECT_EQ(parsed->port, 8443);
    EXPECT_EQ(parsed->pathname(), "/a/b");
    EXPECT_EQ(parsed->query, "q=1");
    EXPECT_EQ(parsed->fragment, "top");
    EXPECT_TRUE(parsed->special());

    const auto webcal = url::parse("webcal://Example.com/x");
    ASSERT_TRUE(webcal.has_value());
    EXPECT_FALSE(webcal->special());
    EXPECT_EQ(webcal->host, "Example.com");  // an opaque host keeps its letters
}

TEST(Url, PercentDecodingDecodesPairsAndKeepsMalformedSequences) {
    struct Case {
        const char* in;
        std::string out;
    };
    // A pair is consumed only when both characters after the percent are hex digits. For example,
    // in "%%41" the first percent is kept and "%41" decodes, giving "%A"; "%zz%41" gives "%zzA".
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%2Fassets%2fx", "/assets/x"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"%%41", "%A"},
        {"%e2%80%a6", "\xe2\x80\xa6"},
        {"%00", std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(url::percent_decode(c.in), c.out);
    }
}

TEST(Url, LongInputsDoNotOverflow) {
    // 5000 nines as a port or as a host must be refused without numeric overflow.
    const std::string many_digits(5000, '9');
    EXPECT_FALSE(url::parse("https://example.com:" + many_digits + "/").has_value());
    EXPECT_FALSE(url::parse("https://" + many_digits + "/").has_value());
    const std::string long_path(100000, 'a');
    const auto parsed = url::parse("https://example.com/" + long_path);
    ASSERT_TRUE(parsed.has_value());
    // The 100000-letter path survives whole; pathname adds only the leading slash, hence size + 1.
    EXPECT_EQ(parsed->pathname().size(), long_path.size() + 1);
}

}  // namespace
