/*
 * Checks util::json. The Reader parses text strictly, or leniently after set_lenient. It can build
 * a whole value, skip one, or walk the text through pull calls (begin_object, next_key,
 * begin_array, next_element, value, end); Shapes build only chosen members; compact, pretty and
 * float_text write values back. A Reader runs over a whole string or over a Source that fills a
 * buffer piece by piece, and both must give the same values, errors and positions. Errors end in
 * "at line L column C", where C counts the bytes on the line up to and including the one at fault,
 * and bounds on depth and on built values limit the work.
 */
#include "util/json.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using util::json::parse;
using util::json::Position;
using util::json::Reader;

// A text the reader must refuse, with the exact error text, position included.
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
        // In "[tru]" the ']' is the fifth byte of the line, so column 5; the empty text has read
        // no byte, so column 0.
        const auto result = parse(c.text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.error);
    }
}

// Objects past a handful of members find repeats through a table of their own: a repeat is found
// wherever it falls, and thousands of distinct keys (escaped ones among them) all stay, in order.
TEST(JsonReader, RepeatedKeysAreFoundInObjectsOfEverySize) {
    // Builds "{"k0":0,"k1":1,..." with no closing brace, so each caller can append one last member
    // of its choice.
    const auto members = [](int count) {
        std::string text = "{";
        for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        return text;
    };
    // The counts run from one member to 5000, with 15, 16 and 17 close together, so an edge in how
    // keys are looked up would show as a missed repeat or a false one.
    for (const int count : {1, 15, 16, 17, 64, 5000}) {
        SCOPED_TRACE(count);
        // The extra key is written with an escape and must be compared after it is resolved; it
        // differs from every kN, so the object holds count + 1 members with k0 still first.
        const auto whole = parse(members(count) + ",\"\\u006b0x\":0}");
        ASSERT_TRUE(whole) << whole.error().text;
        ASSERT_EQ(whole->size(), static_cast<std::size_t>(count + 1));
        EXPECT_EQ(whole->items().begin().key(), "k0");
        EXPECT_EQ((*whole)["k" + std::to_string(count - 1)], count - 1);
        for (const int repeat : {0, count / 2, count - 1}) {
            const std::string text = members(count) + ",\"k" + std::to_string(repeat) + "\":0}";
            const auto result = parse(text);
            ASSERT_FALSE(result);
            // The error falls on the repeated key's closing quote. The text ends with that quote,
            // ':', '0' and '}', so the quote is the fourth byte from the end, at column size − 3.
            EXPECT_EQ(result.error().text, "duplicate key `k" + std::to_string(repeat) + "` at line 1 column " +
                                               std::to_string(text.size() - 3));
        }
    }
}

TEST(JsonReader, NestingBeyondLimitFailsWithoutRecursingFurther) {
    // A reader that recursed once per level would go 100000 calls deep; this one must stop at the
    // first level past its bound.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const auto result = parse(deep);
    ASSERT_FALSE(result);
    // The 129th '[' is the first level past the bound, while the 128 levels on the next line read.
    EXPECT_EQ(result.error().text, "recursion limit exceeded at line 1 column 129");
    EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')));
}

// A value costs tens of bytes however short its text; the reader stops building past its bound,
// while values it only skips cost nothing and aren't counted.
TEST(JsonReader, BuildsNoMoreValuesThanItsBound) {
    const auto lists = [](std::size_t count) {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "[]" : ",[]";
        return text + "]";
    };
    const std::size_t bound = util::json::default_max_values;
    // The outer list is one value too.
    EXPECT_TRUE(parse(lists(bound - 1)));
    const auto over = parse(lists(bound));
    ASSERT_FALSE(over);
    // With bound B, the outer list and B − 1 inner lists fit. The B-th inner list is value B + 1
    // and starts at offset 3(B − 1) + 1: for B = 4, in "[[],[],[],[" it is the '[' at offset 10,
    // column 11.
    EXPECT_EQ(over.error().text, "value limit exceeded at line 1 column " + std::to_string(2 + 3 * (bound - 1)));

    struct Case {
        const char* name;
        std::string text;
        bool fits;
    };
    const std::vector<Case> cases{
        {"members", R"({"a":1,"b":"x","c":null})", true},
        {"one member too many", R"({"a":1,"b":"x","c":null,"d":true})", false},
        {"nested", R"([[[1]]])", true},
        {"nested too deep in values", R"([[[[1]]]])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a bound of 4, an object with three members is four values and fits, while four
        // members make five. "[[[1]]]" is four values and fits, and one more level makes five.
        EXPECT_EQ(bool(parse(c.text, util::json::default_max_depth, 4)), c.fits);
        // Skipped, the same text costs nothing.
        util::json::Reader skipping(c.text, util::json::default_max_depth, 1);
        // A bound of 1 is below every case here, yet skipping succeeds.
        EXPECT_TRUE(skipping.skip());
    }

    // One reader's bound covers every value it reads.
    util::json::Reader pull(R"({"a":[1,2],"b":[3,4]})", util::json::default_max_depth, 5);
    ASSERT_TRUE(pull.begin_object());
    ASSERT_TRUE(pull.next_key());
    ASSERT_TRUE(pull.value());
    ASSERT_TRUE(pull.next_key());
    const auto second = pull.value();
    ASSERT_FALSE(second);
    // begin_object builds nothing, so the five values are the two lists and the numbers 1, 2 and
    // 3. The 4 at offset 18 is the sixth value, hence column 19.
    EXPECT_EQ(second.error().text, "value limit exceeded at line 1 column 19");
}

TEST(JsonReader, KeepsIntegersAndFractionsApart) {
    const auto v =
        parse(R"({"i":-3,"u":18446744073709551615,"f":2.0,"e":1e2,"big":1e999999999999999999999999,"tiny":1e-400})");
    // The same object with "big", an exponent too large for a double, is refused outright by
    // strict reading.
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
    // Keys come back in the order read, not sorted, and every escape, the surrogate pair included,
    // is resolved to UTF-8 bytes before writing.
    EXPECT_EQ(v->dump(), "{\"z\":1,\"tint\":\"a/b\\n\xC3\xA9\xF0\x9F\x98\x80\",\"a\":[true,false,null]}");
}

TEST(JsonReader, PullsKeysOneAtATimeAndSkipsWithoutDuplicateChecks) {
    Reader reader(R"( {"skip":{"x":1,"x":2},"keep":[1,2]} )");
    ASSERT_TRUE(reader.begin_object());
    auto key = reader.next_key();
    // next_key returns a result that holds an optional: the outer check is for an error, the inner
    // one for a key being present.
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "skip");
    // skip passes over the inner object without checking its keys, so the repeated "x" is no error
    // here.
    ASSERT_TRUE(reader.skip());
    key = reader.next_key();
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "keep");
    auto value = reader.value();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), "[1,2]");
    key = reader.next_key();
    ASSERT_TRUE(key);
    // An empty optional from next_key marks the object's closing '}'.
    EXPECT_FALSE(*key);
    // end succeeds only when nothing but white space follows the value.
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

// A value of the wrong type is reported at its first byte, a repeated key at its closing
// quote, before the colon.
TEST(JsonReader, PullReadersReportAtTheValueOrTheKey) {
    Reader reader("{\n  \"a\": [\"x\", {\"b\": 1}],\n  \"a\": 2}");
    ASSERT_TRUE(reader.begin_object());
    ASSERT_TRUE(reader.next_key());
    ASSERT_TRUE(reader.begin_array());
    auto more = reader.next_element();
    ASSERT_TRUE(more && *more);
    ASSERT_TRUE(reader.value());
    EXPECT_EQ(reader.fail_at_value("wrong").text, "wrong at line 2 column 9");
    more = reader.next_element();
    ASSERT_TRUE(more && *more);
    ASSERT_EQ(reader.peek(), '{');
    // The reader tracks the outer object, so the walk resumes there once the inner object and the
    // array close.
    ASSERT_TRUE(reader.begin_object());  // nested inside the outer object
    auto inner = reader.next_key();
    ASSERT_TRUE(inner && *inner);
    ASSERT_TRUE(reader.skip());
    // After skip, the last value is the 1, byte 20 of the line.
    EXPECT_EQ(reader.fail_at_value("wrong").text, "wrong at line 2 column 20");
    inner = reader.next_key();
    ASSERT_TRUE(inner && !*inner);
    more = reader.next_element();
    ASSERT_TRUE(more && !*more);
    auto key = reader.next_key();  // the outer object goes on
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(reader.fail_at_key("again").text, "again at line 3 column 5");
    ASSERT_TRUE(reader.value());
    key = reader.next_key();
    ASSERT_TRUE(key && !*key);
    EXPECT_TRUE(reader.end());

    Reader list("[1 2]");
    ASSERT_TRUE(list.begin_array());
    ASSERT_TRUE(list.next_element());
    ASSERT_TRUE(list.value());
    const auto broken = list.next_element();
    ASSERT_FALSE(broken);
    // Between elements only ',' or ']' may come, so the '2' at column 4 is refused.
    EXPECT_EQ(broken.error().text, "expected `,` or `]` at line 1 column 4");
}

// Returns a lenient reader with the default depth bound; max_values lets a case lower the bound on
// built values.
Reader lenient_reader(std::string_view text, std::size_t max_values = util::json::default_max_values) {
    Reader reader(text, util::json::default_max_depth, max_values);
    reader.set_lenient(true);
    return reader;
}

// What the grammar allows but the strict reading refuses: lone surrogates, numbers past a double,
// repeated keys. Whatever breaks the grammar is still refused, at the same place.
TEST(JsonReader, LenientReadingTakesEveryTextTheGrammarAllows) {
    // Holds the bytes that lenient reading puts in place of a lone surrogate half.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string text;
        std::string read;  // written back compactly
    };
    const std::vector<Case> taken{
        {"lone low half", R"("\udc00")", "\"" + fffd + "\""},
        {"lone high half before a letter", R"("a\ud83db")", "\"a" + fffd + "b\""},
        {"high half ending the string", R"("\ud83d")", "\"" + fffd + "\""},
        {"high half before another escape", R"("\ud83d\u0041")", "\"" + fffd + "A\""},
        {"high half before a pair", R"("\ud83d\ud83d\ude00")", "\"" + fffd + "\xF0\x9F\x98\x80\""},
        {"high half before a plain escape", R"("\ud83d\n")", "\"" + fffd + "\\n\""},
        {"in a key", R"({"\udc00":1})", "{\"" + fffd + "\":1}"},
        {"repeated key", R"({"a":1,"b":2,"a":[3]})", R"({"a":[3],"b":2})"},
        {"repeated nested", R"([{"a":{"c":1,"c":2}}])", R"([{"a":{"c":2}}])"},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.name);
        // The strict reader refuses every case, so it is lenient reading that takes them.
        EXPECT_FALSE(parse(c.text));
        auto reader = lenient_reader(c.text);
        const auto value = reader.value();
        ASSERT_TRUE(value) << value.error().text;
        EXPECT_TRUE(reader.end());
        // A lone half becomes fffd, and whatever follows a high half that isn't a low-half escape
        // is read on its own. A repeated key takes the later value in the first key's place.
        EXPECT_EQ(util::json::compact(*value), c.read);
        auto skipping = lenient_reader(c.text);
        EXPECT_TRUE(skipping.skip());
        // Skipping takes the same texts, so lenient skipping keeps the same rules as building.
        EXPECT_TRUE(skipping.end());
    }

    for (const auto& [text, infinity] : {std::pair{"1e400", HUGE_VAL}, {"-1.5E+99999", -HUGE_VAL}}) {
        auto reader = lenient_reader(text);
        const auto value = reader.value();
        ASSERT_TRUE(value && value->is_number_float());
        // A number too large for a double reads as the infinity of its sign instead of failing.
        EXPECT_EQ(value->get<double>(), infinity);
    }

    // Objects past a handful of members find the repeat through their table.
    std::string many = "{";
    for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many += "\"k7\":\"last\"}";
    auto reader = lenient_reader(many);
    const auto replaced = reader.value();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->size(), 40u);
    EXPECT_EQ(replaced->items().begin().key(), "k0");
    // Forty-one members with one repeat leave 40, in first-seen order, and k7 holds its later
    // value.
    EXPECT_EQ((*replaced)["k7"], "last");

    const BadCase refused[] = {
        {"short escape", R"("\ud83d\u12")", "invalid escape at line 1 column 12"},
        {"no hex digits", R"("\uZZZZ")", "invalid escape at line 1 column 4"},
        {"unknown escape", R"("\x")", "invalid escape at line 1 column 3"},
        {"control char", "\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"invalid utf8", "\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"leading zero", "[01]", "invalid number at line 1 column 3"},
        {"bare point", "1.", "EOF while parsing a value at line 1 column 2"},
        {"bare exponent", "[1e]", "invalid number at line 1 column 4"},
        {"trailing comma", R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"unquoted key", "{a:1}", "key must be a string at line 1 column 2"},
        {"mismatched close", "[[1}]", "expected `,` or `]` at line 1 column 4"},
        {"unterminated", "[[[", "EOF while parsing a list at line 1 column 3"},
        {"trailing", "{} x", "trailing characters at line 1 column 4"},
    };
    // Reads the text leniently, by value or by skip, then checks what is left with end, returning
    // the first error.
    const auto outcome = [](const std::string& text, bool skip) -> util::Result<void> {
        auto lenient = lenient_reader(text);
        if (skip) {
            if (auto r = lenient.skip(); !r) return r;
        } else if (auto v = lenient.value(); !v) {
            return v.error();
        }
        return lenient.end();
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        for (const bool skip : {false, true}) {
            const auto result = outcome(c.text, skip);
            ASSERT_FALSE(result);
            // Building and skipping must fail with the same text and position, so neither path is
            // looser than the other.
            EXPECT_EQ(result.error().text, c.error);
        }
    }
}

// Skipping keeps a bit per level, not a call: a lenient reader passes over any depth, a strict one
// stops where its bound is, and a mismatch deep down is still found.
TEST(JsonReader, SkipsAnyDepthWhenLenient) {
    const std::size_t depth = 2'000'000;
    std::string deep;
    // Levels alternate between '[' (one byte) and "{"k":" (five bytes), so two levels take six
    // bytes. The innermost value is a lone half that only lenient reading takes.
    for (std::size_t i = 0; i < depth; ++i) deep += i % 2 ? "{\"k\":" : "[";
    deep += "\"\\udc00\"";
    for (std::size_t i = depth; i-- > 0;) deep += i % 2 ? "}" : "]";
    auto lenient = lenient_reader(deep);
    // Lenient skipping goes two million levels deep and still succeeds.
    EXPECT_TRUE(lenient.skip());
    EXPECT_TRUE(lenient.end());

    Reader strict(deep);
    const auto refused = strict.skip();
    ASSERT_FALSE(refused);
    // 128 levels are 64 pairs of six bytes, 384 bytes, so the 129th level's '[' is byte 385.
    EXPECT_EQ(refused.error().text, "recursion limit exceeded at line 1 column 385");

    std::string broken = deep;
    // The closers come innermost first, and the one depth/2 bytes into them closes an object
    // level, so the ']' put there must be caught as the wrong closer.
    broken[broken.size() - depth / 2] = ']';
    auto mismatch = lenient_reader(broken);
    const auto found = mismatch.skip();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text,
              "expected `,` or `}` at line 1 column " + std::to_string(broken.size() - depth / 2 + 1));

    // Built values keep their bound however lenient the reading.
    const auto built = lenient_reader(std::string(200, '[') + std::string(200, ']')).value();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text, "recursion limit exceeded at line 1 column 129");
}

// A shape builds just the members asked for; the rest is only held to the grammar, so a text of
// any depth and size costs what is kept.
TEST(JsonReader, ShapesBuildOnlyWhatIsAsked) {
    using Build = util::json::Shape::Build;
    const util::json::Shape scalar{Build::Scalar, {}, {}};
    const util::json::Shape type{Build::Type, {}, {}};
    const util::json::Shape shape{Build::Members,
                                  {{"name", scalar},
                                   {"kind", type},
                                   {"inner", {Build::Members, {{"x", scalar}}, {}}},
                                   {"list", {Build::Elements, {}, {scalar}}}},
                                  {}};
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    struct Case {
        const char* name;
        std::string text;
        std::string built;
    };
    const std::vector<Case> cases{
        {"members asked for", R"({"name":"n","other":1,"inner":{"x":2,"y":3},"list":[1,2]})",
         R"({"name":"n","inner":{"x":2},"list":[1,2]})"},
        {"others left out at any depth", R"({"deep":)" + deep + R"(,"name":"\udc00","big":1e999,"d":{"a":1,"a":2}})",
         "{\"name\":\"\xEF\xBF\xBD\"}"},
        {"a scalar given a container", R"({"name":{"a":[1]},"inner":{"x":[[2]]}})", R"({"name":{},"inner":{"x":[]}})"},
        {"a later member wins", R"({"name":1,"inner":{"x":1},"name":2,"inner":{"y":1}})", R"({"name":2,"inner":{}})"},
        {"each distinct element once", R"({"list":[1,"1",1,null,[3],{"a":1},null,"1",[4]]})",
         R"({"list":[1,"1",null,[],{}]})"},
        {"not an object", R"([1,{"name":"n"}])", "[]"},
        {"a number", "-12.5e3", "-12500.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What a shape builds isn't counted against the reader's bound.
        auto reader = lenient_reader(c.text, 1);
        // Elements keeps only the first of equal built elements, so [3] and [4] both build as []
        // and the later 1, "1" and null drop out. A later "inner" replaces the earlier one, and
        // with no x it builds as {}.
        const auto value = reader.value(shape);
        ASSERT_TRUE(value) << value.error().text;
        EXPECT_TRUE(reader.end());
        EXPECT_EQ(util::json::compact(*value), c.built);
    }

    auto kinds = lenient_reader(R"([{"kind":"long text"},{"kind":{"a":1}},{"kind":[1]},{"kind":-5.5},{"kind":false}])");
    const auto stand_ins = kinds.value({Build::Elements, {}, {shape}});
    ASSERT_TRUE(stand_ins);
    EXPECT_EQ(util::json::compact(*stand_ins), R"([{"kind":""},{"kind":{}},{"kind":[]},{"kind":0},{"kind":false}])");

    auto broken = lenient_reader(R"({"deep":[[{]]})");
    const auto refused = broken.value(shape);
    ASSERT_FALSE(refused);
    // Members not asked for are still held to the grammar: the '{' inside "deep" is followed by
    // ']' at byte 12.
    EXPECT_EQ(refused.error().text, "key must be a string at line 1 column 12");
}

// A reader handed `text` through a source, at most `piece` bytes at a time.
Reader piecewise(const std::string& text, std::size_t piece, std::size_t max_values = util::json::default_max_values) {
    // Each call copies as much of the rest of the text as the buffer takes and returns 0 once
    // everything has been handed over; at keeps the offset between calls.
    Reader::Source source = [text, at = std::size_t{0}](std::span<char> buffer) mutable {
        const std::size_t count = std::min(buffer.size(), text.size() - at);
        std::copy_n(text.data() + at, count, buffer.data());
        at += count;
        return count;
    };
    return Reader(std::move(source), piece, util::json::default_max_depth, max_values);
}

// Text handed over a few bytes at a time reads as the whole text does, to every error's text and
// position, wherever a token, a character or an escape straddles two pieces.
TEST(JsonReader, ReadsTextInPiecesAsWhole) {
    using Build = util::json::Shape::Build;
    const util::json::Shape scalar{Build::Scalar, {}, {}};
    const util::json::Shape shape{Build::Members,
                                  {{"name", scalar},
                                   {"kind", {Build::Type, {}, {}}},
                                   {"inner", {Build::Members, {{"x", scalar}}, {}}},
                                   {"list", {Build::Elements, {}, {scalar}}}},
                                  {}};
    std::string members = "{";
    for (int i = 0; i < 20; ++i) members += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",\n";
    // The texts put multi-byte characters, escapes, surrogate pairs, numbers and literals where
    // pieces can cut them, and many end partway through a token.
    const std::vector<std::string> texts{
        "",
        " \n ",
        R"({"name":"n","other":1.50,"inner":{"x":2,"y":3},"list":[1,"1",1,null,[3],{"a":1}],"kind":"k"})",
        "{\n  \"name\": \"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC\",\n  \"n\": -12.5e3,\n"
        "  \"big\": 123456789012345678901234567890,\n  \"u\": 18446744073709551615\n}",
        R"(["a\/b\n\u00e9\ud83d\ude00 \u0041", "\ud83d\u0041", "x\ud83d", "\ud83d\ud83d\ude00", "\ud83d\n"])",
        R"({"name":"\udc00"})",
        R"({"a":1,"b":2,"a":[3]})",
        members + "\"k7\":\"last\"}",
        "[1e400, -1.5E+99999, 1e-400, 0, -0, 0.5, 1E+2]",
        "{\"kind\":" + std::string(300, '[') + std::string(300, ']') + ",\"name\":\"deep\"}",
        "[\"" + std::string(50, 'x') + "\\t" + std::string(50, 'y') + "\\\"\"]",
        "[tru]",
        "[nul",
        "fals",
        "01",
        "[1.]",
        "1.",
        "[1e]",
        "[1e+]",
        "-",
        "[-]",
        "[--1]",
        "\"\xC3\x28\"",
        "\"\xF0\x9F\x98\"",
        "\"\xF0\x9F\x98",
        "\"a\tb\"",
        "\"a\nb\"",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\uZZZZ\"",
        "\"\\ud83d\\u12\"",
        "\"\\ud83d\\",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "[[1}]",
        "[[[",
        "{\"a\":",
        "{} x",
        "{}\n x",
        "{\n\"a\": [1,\n2,\n x]}",
    };
    enum class How { Value, Skip, Shape };
    const auto outcome = [&](Reader& reader, How how) {
        std::string out;
        util::Result<void> read;
        if (how == How::Skip) {
            read = reader.skip();
        } else {
            auto value = how == How::Value ? reader.value() : reader.value(shape);
            if (value)
                out = util::json::compact(*value);
            else
                read = value.error();
        }
        // end runs only after a read succeeds, so a read's own error is the one reported.
        if (read) read = reader.end();
        if (!read) out += "! " + read.error().text;
        const Position at = reader.position();
        // The result holds the built text or the error, the offset, the position and a
        // fail_at_value message, so a piecewise reader must match on all of them, and not only on
        // success.
        return out + " @" + std::to_string(reader.offset()) + " " + std::to_string(at.line) + ":" +
               std::to_string(at.column) + " value " + reader.fail_at_value("v").text;
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        for (const bool lenient : {false, true}) {
            // A bound of 3 makes most larger texts fail on the values they build, so the position
            // of that error is compared across pieces too.
            for (const std::size_t bound : {util::json::default_max_values, std::size_t{3}}) {
                for (const How how : {How::Value, How::Skip, How::Shape}) {
                    Reader whole(text, util::json::default_max_depth, bound);
                    whole.set_lenient(lenient);
                    const std::string expected = outcome(whole, how);
                    // Pieces of 1, 2, 3 and 7 bytes cut each text at different offsets, so every
                    // token, character and escape straddles a boundary in some run.
                    for (const std::size_t piece : {1, 2, 3, 7}) {
                        SCOPED_TRACE(piece);
                        auto reader = piecewise(text, piece, bound);
                        reader.set_lenient(lenient);
                        EXPECT_EQ(outcome(reader, how), expected);
                    }
                }
            }
        }
    }
}

// The pull calls too, where the value or the key an error names began pieces before the bytes
// still held.
TEST(JsonReader, PullsTextInPiecesAsWhole) {
    // The 40-byte runs leave the start of the long key many pieces behind the bytes just read when
    // its position is asked for.
    const std::string text = "{\n  \"a\": [\"x\", {\"b\": 1}],\n  \"long key " + std::string(40, 'k') + "\": \"" +
                             std::string(40, 'v') + "\",\n  \"a\": [1 2]}";
    const auto walk = [](Reader& reader) {
        std::vector<std::string> seen;
        // A step's error ends the walk.
        const auto failed = [&](const auto& step) {
            if (!step) seen.push_back(step.error().text);
            return !step;
        };
        if (failed(reader.begin_object())) return seen;
        for (;;) {
            const auto key = reader.next_key();
            if (failed(key)) return seen;
            if (!*key) break;
            // Each key is recorded with the position that fail_at_key gives right after next_key.
            seen.push_back(**key + " " + reader.fail_at_key("key").text);
            const bool list = reader.peek() == '[';
            if (list && failed(reader.begin_array())) return seen;
            // A list's elements are walked one at a time; any other value runs the body once,
            // since more becomes false.
            for (bool more = true; more; more = list) {
                if (list) {
                    const auto next = reader.next_element();
                    if (failed(next)) return seen;
                    if (!*next) break;
                }
                if (failed(reader.skip())) return seen;
                // After each skip, both the value and the key it belongs to are named, so both
                // positions must survive the skip.
                seen.push_back(reader.fail_at_value("value").text + ", " + reader.fail_at_key("key").text);
            }
        }
        failed(reader.end());
        return seen;
    };
    Reader whole(text);
    const auto expected = walk(whole);
    ASSERT_EQ(expected.back(), "expected `,` or `]` at line 4 column 11");
    for (const std::size_t piece : {1, 2, 3, 7}) {
        SCOPED_TRACE(piece);
        auto reader = piecewise(text, piece);
        EXPECT_EQ(walk(reader), expected);
    }
}

TEST(JsonWriter, FloatsInTheShortestTextThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        // Values a 17-digit writer lengthens.
        {-46.28916841856066, "-46.28916841856066"},
        {55.75246899802681, "55.75246899802681"},
        {57450.21412746848, "57450.21412746848"},
        {90526.4551649563, "90526.4551649563"},
        // Whole values written out keep a point, up to 16 places before it.
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {2.5, "2.5"},
        {999999999999.99, "999999999999.99"},
        {1e12, "1000000000000.0"},
        {-1e12, "-1000000000000.0"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        // Past that an exponent, without a sign or padding.
        {1e16, "1e16"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {1e21, "1e21"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        // Small values written out down to 1e-5, then with an exponent.
        {0.1, "0.1"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {-1.5e-7, "-1.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    // The literal 9007199254740993.0 has no exact double; it rounds to 2^53, which is why its
    // expected text ends in 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(util::json::float_text(c.value), c.text);
        EXPECT_EQ(util::json::compact(util::json::Value{{"x", c.value}}), std::string("{\"x\":") + c.text + "}");
        if (std::isfinite(c.value)) {
            const auto back = parse(c.text);
            ASSERT_TRUE(back);
            // Reading the text back must give the very same double, so the shortest text still
            // names the value written.
            EXPECT_EQ(back->get<double>(), c.value);
        }
    }
    // pretty indents by two spaces, puts a space after each colon and keeps members in insertion
    // order, with floats written as float_text writes them.
    EXPECT_EQ(util::json::pretty(util::json::Value{{"latitude", -46.28916841856066}, {"amount", 2.0}}),
              "{\n  \"latitude\": -46.28916841856066,\n  \"amount\": 2.0\n}");
}

// Everything but floats is written as the library writes it.
TEST(JsonWriter, LayoutAndEscapesMatchTheLibrary) {
    const auto value =
        parse(R"({"s":"q\"b\\/\b\f\n\r\t\u0001\u001f\u007f é😀","i":-3,"u":18446744073709551615,"t":true,"n":null,)"
              R"("e":{},"l":[],"o":{"a":[1,[2,{}],{"b":null}]}})");
    ASSERT_TRUE(value);
    // The library's own dump, with an indent of 2 for pretty, is the reference for strings,
    // integers, literals and empty containers.
    EXPECT_EQ(util::json::pretty(*value), value->dump(2));
    EXPECT_EQ(util::json::compact(*value), value->dump());
    // The literal is split so 'b' isn't taken into the \xFF escape. The invalid byte comes out as
    // the same three bytes the lenient cases put in place of a lone surrogate.
    EXPECT_EQ(util::json::compact(util::json::Value("a\xFF"
                                                    "b")),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(JsonWriter, PositionFreeMessages) {
    // Only a trailing " at line L column C" with two numbers is taken off, so a message without
    // one, or with a word in place of a number, comes back whole.
    EXPECT_EQ(util::json::without_position("duplicate key `a` at line 3 column 8"), "duplicate key `a`");
    EXPECT_EQ(util::json::without_position("invalid type: null, expected a boolean"),
              "invalid type: null, expected a boolean");
    EXPECT_EQ(util::json::without_position("it at line x column 1"), "it at line x column 1");
}

}  // namespace
