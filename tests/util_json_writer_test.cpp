// The writer's bound on a file's text and the number texts it keeps.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "util/json.hpp"

namespace {

using util::json::Layout;
using util::json::Value;

// Tests util::json::file_text, which turns a Value into a file's text ending in a newline, refuses
// text longer than a byte limit and refuses values the reader would reject for too many values or
// too deep nesting. Values read with parse_keeping_texts carry their original number spellings
// into the written text. This holds through edits, moves, inserts, removals and copies. A number
// that is assigned anew is written from its own value. The local parse helper unwraps
// util::json::parse and fails the test on bad input, so the fixtures must be valid JSON.
Value parse(std::string_view text) { return util::json::parse(text).value(); }

TEST(JsonFileText, TextPastTheLimitIsRefused) {
    const Value small = parse(R"({"a":[1,{"b":"x"}]})");
    const std::string indented = util::json::pretty(small) + "\n";
    const std::string one_line = util::json::compact(small) + "\n";
    // 2 000 zeros 100 lists deep: 4 KiB on one line, about 400 KiB indented.
    const Value deep = parse(testing_support::nested_zeros(100, 2000));
    const std::string deep_line = util::json::compact(deep) + "\n";
    // Each case names the value, layout and byte limit, then the exact text expected or nullopt
    // for a refusal.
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
        // The limit counts the trailing newline, since the expected texts include it.
        const auto text = util::json::file_text(c.value, c.limit, c.layout);
        if (c.text) {
            ASSERT_TRUE(text) << text.error().text;
            EXPECT_EQ(*text, *c.text);
        } else {
            ASSERT_FALSE(text);
            // The limit is shifted right by 20 and so rounded down to whole MiB; every limit in
            // this table is under 1 MiB, so each message reads "0 MiB", e.g. 65536 >> 20 = 0.
            EXPECT_EQ(text.error().text, "it would be larger than " + std::to_string(c.limit >> 20) + " MiB");
        }
    }
    // This call passes no layout; a 3 MiB string against a 2 << 20 limit checks that the message
    // reports 2 MiB.
    const auto message = util::json::file_text(Value(std::string(3 << 20, 'x')), 2 << 20);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().text, "it would be larger than 2 MiB");
}

TEST(JsonFileText, NumbersKeepTheTextTheyWereReadWith) {
    // Cases without an edit check that reading and writing again reproduces the source unchanged.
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
        {"an element before it taken out", R"([{"ours":1},{"t":18446744073709551617,"u":6E1}])",
         R"([{"t":18446744073709551617,"u":6E1}])", [](Value& v) { v.erase(0); }},
        {"an element before it taken out and one put in at the end", R"({"l":[{"ours":1},{"t":1.50},[6E1]]})",
         R"({"l":[{"t":1.50},[6E1],{"ours":2}]})",
         [](Value& v) {
             v["l"].erase(0);
             v["l"].push_back(parse(R"({"ours":2})"));
         }},
        {"an element changed in place beside it", R"([{"h":[1,{"ours":1}],"t":6E1},{"t":1.50}])",
         R"([{"h":[1],"t":6E1},{"t":1.50}])", [](Value& v) { v[0]["h"].erase(1); }},
        {"an element put in before it", R"([[1.50],2E0])", R"([0,[1.50],2E0])",
         [](Value& v) { v.insert(v.begin(), 0); }},
        {"elements put in and taken out on both sides", R"([7,{"a":1.50},8,[2E0],9])", R"([0,{"a":1.50},[2E0],1])",
         [](Value& v) {
             v = Value::array({0, v[1], v[3], 1});
         }},
        {"an element that moves and changes", R"([{"ours":1},{"h":[{"ours":2},{"t":18446744073709551617}]}])",
         R"([{"h":[{"t":18446744073709551617}]}])",
         [](Value& v) {
             v.erase(0);
             v[0]["h"].erase(0);
         }},
        {"twins once an element changes", R"([{"o":1,"t":1.50,"z":-0},{"t":1.5000,"z":0}])",
         R"([{"t":1.50,"z":-0},{"t":1.5000,"z":0}])", [](Value& v) { v[0].erase("o"); }},
        {"copied", R"({"a":6E1})", R"({"a":6E1,"b":6E1})", [](Value& v) { v["b"] = v["a"]; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value edited = util::json::parse_keeping_texts(c.source).value();
        if (c.edit) c.edit(edited);
        // The maximum limit means no case here is refused for size.
        const auto text = util::json::file_text(edited, std::numeric_limits<std::size_t>::max(), Layout::OneLine);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.written + "\n");
        // Reading the written text back must give a value equal to the edited one, kept texts
        // included.
        EXPECT_EQ(util::json::parse_keeping_texts(*text).value(), edited);
    }
}

TEST(JsonFileText, OnlyNumbersWrittenOtherwiseKeepTheirText) {
    const Value read =
        util::json::parse_keeping_texts(R"({"a":[1,2,-3],"b":1.5,"c":1e2,"d":-0,"e":18446744073709551616})").value();
    // These plainly written numbers are read as ordinary numbers.
    for (const char* plain : {"/a/0", "/a/2", "/b"}) {
        SCOPED_TRACE(plain);
        EXPECT_TRUE(read[Value::json_pointer(plain)].is_number());
    }
    struct Case {
        const char* key;
        Value number;  // of the kind it was read as
    };
    // Each kept spelling reports the number it was read as: 1e2 as the double 100.0, -0 as integer
    // 0, and 2^64 as a double because it is past 64 bits.
    const Case kept[] = {{"c", 100.0}, {"d", 0}, {"e", 18446744073709551616.0}};
    for (const auto& c : kept) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(util::json::is_kept_number(read[c.key]));
        EXPECT_EQ(util::json::kept_number(read[c.key]).type(), c.number.type());
        EXPECT_EQ(util::json::kept_number(read[c.key]), c.number);
        EXPECT_EQ(util::json::type_word(read[c.key]), util::json::type_word(c.number));
    }
    EXPECT_FALSE(util::json::parse_keeping_texts("[1e2"));
    // Plain parse keeps no texts, so even an exponent form is an ordinary number.
    EXPECT_FALSE(util::json::is_kept_number(util::json::parse("1e2").value()));
}

TEST(JsonFileText, NothingTheReaderWouldRefuseIsWritten) {
    using util::json::default_max_depth;
    using util::json::default_max_values;
    const auto nested = [](std::size_t levels) {
        Value v = 0;
        // Each pass wraps the previous value in a one-element array, so nested(n) has n levels of
        // lists around a 0.
        for (std::size_t i = 0; i < levels; ++i) v = Value::array({std::move(v)});
        return v;
    };
    // A list of n - 1 elements is n values.
    const auto values = [](std::size_t n) { return Value(Value::array_t(n - 1, Value(0))); };
    struct Case {
        const char* name;
        Value value;
        const char* error;  // none: written and read back
    };
    const Case cases[] = {
        {"values at the bound", values(default_max_values), nullptr},
        {"one value past it", values(default_max_values + 1), "it would hold more than 1000000 values"},
        {"nested to the bound", nested(default_max_depth), nullptr},
        {"one level deeper", nested(default_max_depth + 1), "it would nest deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bound holds whatever the layout; one layout of the million values is enough.
        for (const auto layout : {Layout::OneLine, Layout::Indented}) {
            const auto text = util::json::file_text(c.value, std::numeric_limits<std::size_t>::max(), layout);
            if (!c.error) {
                ASSERT_TRUE(text);
                EXPECT_EQ(util::json::parse(*text).value(), c.value);
            } else {
                ASSERT_FALSE(text);
                EXPECT_EQ(text.error().text, c.error);
            }
            // The list cases hold over 1000 elements and try only OneLine; the nested cases have
            // one element and run both layouts.
            if (c.value.size() > 1000) break;
        }
    }
    // Past its bounds the reader refuses what the writer held back.
    EXPECT_FALSE(util::json::parse(util::json::compact(nested(default_max_depth + 1))));
    // default_max_values zeros inside one list make default_max_values + 1 values, one past the
    // reader's bound.
    std::string list = "[0";
    for (std::size_t i = 1; i < default_max_values; ++i) list += ",0";
    EXPECT_FALSE(util::json::parse(list + "]"));
}

}  // namespace
