// The writer's bound on a file's text and the number texts it keeps.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "util/json.hpp"

namespace {

using util::json::Layout;
using util::json::Value;

Value parse(std::string_view text) { return util::json::parse(text).value(); }

TEST(JsonFileText, TextPastTheLimitIsRefused) {
    const Value small = parse(R"({"a":[1,{"b":"x"}]})");
    const std::string indented = util::json::pretty(small) + "\n";
    const std::string one_line = util::json::compact(small) + "\n";
    // 2 000 zeros 100 lists deep: 4 KiB on one line, about 400 KiB indented.
    const Value deep = parse(testing_support::nested_zeros(100, 2000));
    const std::string deep_line = util::json::compact(deep) + "\n";
    struct Case {
        const char* name;
        const Value& value;
        Layout layout;
        std::size_t limit;
        std::optional<std::string> text;  // none: refused
    };
    const Case cases[] = {
        {"indented, exactly the limit", small, Layout::Indented, indented.size(), indented},
        {"indented, a byte over", small, Layout::Indented, indented.size() - 1, std::nullopt},
        {"one line, exactly the limit", small, Layout::OneLine, one_line.size(), one_line},
        {"one line, a byte over", small, Layout::OneLine, one_line.size() - 1, std::nullopt},
        {"a string that can't fit", Value(std::string(100, 'x')), Layout::OneLine, 50, std::nullopt},
        {"escapes past the limit", Value(std::string(30, '\n')), Layout::OneLine, 40, std::nullopt},
        {"deep nesting indented", deep, Layout::Indented, 64 * 1024, std::nullopt},
        {"deep nesting on one line", deep, Layout::OneLine, 64 * 1024, deep_line},
        {"nothing allowed", small, Layout::OneLine, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = util::json::file_text(c.value, c.limit, c.layout);
        if (c.text) {
            ASSERT_TRUE(text) << text.error().text;
            EXPECT_EQ(*text, *c.text);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().text, "it would be larger than " + std::to_string(c.limit >> 20) + " MiB");
        }
    }
    const auto message = util::json::file_text(Value(std::string(3 << 20, 'x')), 2 << 20);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().text, "it would be larger than 2 MiB");
}

TEST(JsonFileText, NumbersKeepTheTextTheyWereReadWith) {
    struct Case {
        const char* name;
        std::string source;
        std::string written;  // compact, after `edit`
        void (*edit)(Value&) = nullptr;
    };
    const Case cases[] = {
        {"past 64 bits", R"({"a":18446744073709551616,"b":-9223372036854775809})",
         R"({"a":18446744073709551616,"b":-9223372036854775809})"},
        {"exponents and zeros", R"([1e2,1E+2,1.50,-0,0.0e0,2.5e-7,100])", R"([1e2,1E+2,1.50,-0,0.0e0,2.5e-7,100])"},
        {"keys that need escaping in a place", R"({"a/b":{"~":1e2},"a":{"b":{"~":1}}})",
         R"({"a/b":{"~":1e2},"a":{"b":{"~":1}}})"},
        {"a changed value is written anew", R"({"a":1e2,"b":1e2})", R"({"a":101.0,"b":1e2})",
         [](Value& v) { v["a"] = 101.0; }},
        {"the same value as another kind of number", R"({"a":1e2})", R"({"a":100})", [](Value& v) { v["a"] = 100; }},
        {"members added and taken away around it", R"({"x":[1,2],"a":1.50})", R"({"a":1.50,"y":3})",
         [](Value& v) {
             v.erase("x");
             v["y"] = 3;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value value = parse(c.source);
        if (c.edit) c.edit(value);
        const auto numbers = util::json::number_texts(c.source);
        const auto text =
            util::json::file_text(value, std::numeric_limits<std::size_t>::max(), Layout::OneLine, &numbers);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.written + "\n");
        EXPECT_EQ(parse(*text), value);
    }
    // Text the reader stops in gives no texts, and the writer its own.
    EXPECT_TRUE(util::json::number_texts("[1e2").empty());
    EXPECT_TRUE(util::json::number_texts(R"({"a":[1,2,-3],"b":1.5})").empty());
}

}  // namespace
