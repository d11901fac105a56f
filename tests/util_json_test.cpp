#include "util/json.hpp"

#include <gtest/gtest.h>

namespace {

using util::json::parse;
using util::json::Position;
using util::json::Reader;

struct BadCase {
    const char* name;
    std::string text;
    std::string error;
};

TEST(JsonReader, RefusesMalformedTextWithPosition) {
    const BadCase cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"blank", " \n ", "EOF while parsing a value at line 2 column 1"},
        {"trailing object", "{} {}", "trailing characters at line 1 column 4"},
        {"trailing after newline", "{}\n x", "trailing characters at line 2 column 2"},
        {"repeated key", "{\"a\":1,\"a\":1}", "duplicate key `a` at line 1 column 10"},
        {"repeated nested", "{\"b\":{\"a\":null,\"a\":null}}", "duplicate key `a` at line 1 column 18"},
        {"bad literal", "[tru]", "expected ident at line 1 column 5"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"overflow", "1e400", "number out of range at line 1 column 5"},
        {"control char", "\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"invalid utf8", "\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"overlong utf8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"lone surrogate", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
        {"unterminated", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"single quotes", "{'a':1}", "key must be a string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse(c.text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.error);
    }
}

TEST(JsonReader, NestingBeyondLimitFailsWithoutRecursingFurther) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const auto result = parse(deep);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "recursion limit exceeded at line 1 column 129");
    EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')));
}

TEST(JsonReader, KeepsIntegersAndFractionsApart) {
    const auto v =
        parse(R"({"i":-3,"u":18446744073709551615,"f":2.0,"e":1e2,"big":1e999999999999999999999999,"tiny":1e-400})");
    EXPECT_FALSE(v);
    const auto ok = parse(
        R"({"i":-3,"u":18446744073709551615,"f":2.0,"e":1e2,"huge":123456789012345678901234567890,"tiny":1e-400})");
    ASSERT_TRUE(ok);
    EXPECT_TRUE((*ok)["i"].is_number_integer());
    EXPECT_EQ((*ok)["i"].get<long>(), -3);
    EXPECT_TRUE((*ok)["u"].is_number_unsigned());
    EXPECT_TRUE((*ok)["f"].is_number_float());
    EXPECT_TRUE((*ok)["e"].is_number_float());
    EXPECT_TRUE((*ok)["huge"].is_number_float());
    EXPECT_DOUBLE_EQ((*ok)["tiny"].get<double>(), 0.0);
}

TEST(JsonReader, ResolvesEscapesAndKeepsKeyOrder) {
    const auto v = parse(R"({"z":1,"\u0074int":"a\/b\n\u00e9\ud83d\ude00","a":[true,false,null]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dump(), "{\"z\":1,\"tint\":\"a/b\\n\xC3\xA9\xF0\x9F\x98\x80\",\"a\":[true,false,null]}");
}

TEST(JsonReader, PullsKeysOneAtATimeAndSkipsWithoutDuplicateChecks) {
    Reader reader(R"( {"skip":{"x":1,"x":2},"keep":[1,2]} )");
    ASSERT_TRUE(reader.begin_object());
    auto key = reader.next_key();
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "skip");
    ASSERT_TRUE(reader.skip());
    key = reader.next_key();
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "keep");
    auto value = reader.value();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), "[1,2]");
    key = reader.next_key();
    ASSERT_TRUE(key);
    EXPECT_FALSE(*key);
    EXPECT_TRUE(reader.end());
}

TEST(JsonReader, PositionCountsBytesOnTheCurrentLine) {
    Reader reader("{\n  \"a\": x");
    ASSERT_TRUE(reader.begin_object());
    ASSERT_TRUE(reader.next_key());
    const auto v = reader.value();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text, "expected value at line 2 column 8");
    EXPECT_EQ(reader.position(), (Position{2, 7}));
}

}  // namespace
