#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace util::json {

// Keys keep the order they were written in.
using Value = nlohmann::ordered_json;

// The byte a one-letter escape in a string stands for (a line feed for `n`); none for `u`, whose
// four hexadecimal digits follow, and for a letter that is no escape.
constexpr std::optional<char> unescape(char letter) {
    switch (letter) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return std::nullopt;
    }
}

// Where reading stopped: line from 1, column in bytes within the line
// (the failing byte counted; 0 at the start of an empty line).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

inline constexpr std::size_t default_max_depth = 128;
// The most values one reader builds. A value costs tens of bytes in memory however short its
// text ("[]"), so this bounds what one reading may cost; no file read here comes near it.
inline constexpr std::size_t default_max_values = 1'000'000;

// What Reader::value(const Shape&) builds of a value. The rest is read, held to the grammar and
// left out, so text of any size or depth costs only what is kept; values built this way aren't
// counted against the reader's bound.
struct Shape {
    enum class Build {
        // Nothing of it: an empty value of its type stands in (an empty object, list or string,
        // 0 for a number, true, false and null as they are).
        Type,
        // A string, number, true, false or null as it is; a list or an object as by Type.
        Scalar,
        // An object holding just the members named in `members`, each built by its shape, where
        // a later repeated key replaces the earlier; any other value as by Scalar.
        Members,
        // A list of its elements, each built by the single shape in `element`, every distinct
        // one once: for a reader that only asks which values a list holds. Any other value as
        // by Scalar.
        Elements,
    };
    struct Member;
    Build build = Build::Type;
    std::vector<Member> members;
    std::vector<Shape> element;
};

struct Shape::Member {
    std::string key;
    Shape shape;
};

// A strict pull reader over JSON text. Unlike nlohmann's parser it refuses a
// repeated key, invalid UTF-8 and lone surrogates, keeps integers and fractions
// apart, bounds nesting and the number of values it builds (skipped values are free), and
// reports where it stopped. Every failure is final: the error text ends with
// " at line L column C" and position() tells the same.
class Reader {
public:
    explicit Reader(std::string_view text, std::size_t max_depth = default_max_depth,
                    std::size_t max_values = default_max_values);
    // Where a reader pulls its text from, a piece at a time: bytes into the front of `buffer`, 0 at
    // the end. A source that fails ends the text there; its owner tells why.
    using Source = std::function<std::size_t(std::span<char> buffer)>;
    // Text pulled from `source` up to `chunk` bytes at a time. Bytes read are let go but for what a
    // token not yet read to its end needs, so a text of any size costs about a chunk; answers,
    // errors and positions are the same as for the whole text at once.
    Reader(Source source, std::size_t chunk, std::size_t max_depth = default_max_depth,
           std::size_t max_values = default_max_values);
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // Takes every text RFC 8259's grammar allows, for text written by others of which only some
    // members matter: a lone surrogate escape reads as U+FFFD, a number beyond a double's range as
    // an infinity of its sign, a repeated key's later value replaces the earlier one, and a
    // skipped value may nest to any depth. Values built still keep within the depth and value
    // bounds. Off by default.
    void set_lenient(bool on) { lenient_ = on; }
    // Builds each number the writer would write otherwise as a kept number (is_kept_number), for a
    // value read whole by value(). Off by default.
    void keep_number_texts(bool on) { keep_texts_ = on; }

    // One whole value; a repeated key at any depth fails.
    Result<Value> value();
    // What `shape` asks for of one value.
    Result<Value> value(const Shape& shape);
    // One well-formed value, thrown away (repeated keys are not looked for). Skipping keeps no
    // more than a bit per level of nesting.
    Result<void> skip();
    // Expects `{`; then next_key() answers each key (with its `:` read) until the
    // object ends, and the caller reads or skips each value in turn. Objects opened
    // this way may nest.
    Result<void> begin_object();
    Result<std::optional<std::string>> next_key();
    // Expects `[`; then next_element() answers whether an element follows (its `,`
    // read) until the list ends, and the caller reads or skips each one in turn.
    Result<void> begin_array();
    Result<bool> next_element();
    // The first byte of the next value, white space passed over; none at the end.
    std::optional<char> peek();
    // Only white space may follow.
    Result<void> end();

    Position position() const;
    // Bytes read so far.
    std::size_t offset() const { return base_ + index_; }
    // A failure at the current position with the given message.
    Error fail(std::string_view message) const;
    // A failure at the first byte of the value value() or skip() read last: a value of
    // the wrong type stops reading where it begins.
    Error fail_at_value(std::string_view message) const;
    // A failure at the closing quote of the key next_key() read last: a repeated key
    // stops reading before its value.
    Error fail_at_key(std::string_view message) const;

private:
    Result<void> read(Value* out, std::size_t depth);
    Result<void> read_scalar(Value* out);
    Result<void> read_object(Value* out, std::size_t depth);
    Result<void> read_array(Value* out, std::size_t depth);
    // Inside an object, `first` telling whether no member was read yet: passes white space and
    // the comma before a later member; true at the next key's quote, false past the `}`.
    Result<bool> next_member(bool& first);
    // The same inside a list: true at the next element, false past the `]`.
    Result<bool> next_item(bool& first);
    // The `:` after a key, white space before it passed over.
    Result<void> colon();
    Result<void> skip_value();
    Result<Value> stand_in();
    Result<Value> read_members(const Shape& shape);
    Result<Value> read_elements(const Shape& shape);
    Result<void> read_string(std::string* out);
    Result<void> read_number(Value* out);
    Result<void> number_value(std::size_t start, bool fraction, Value* out);
    Result<void> read_literal(std::string_view word);
    Result<std::uint32_t> read_hex4();
    Result<std::uint32_t> read_escape();
    void skip_space();
    Error fail_at_eof(std::string_view what) const;
    Error fail_peek(std::string_view message) const;

    Error fail_at(std::size_t end, std::string_view message) const;
    // Line and column after the first `end` bytes of the text.
    Position position_of(std::size_t end) const;

    // The text pulled from a source, and where in it the bytes let go stood.
    struct Feed;
    // Whether a byte is at hand, pulling more text when all held is read.
    [[gnu::always_inline]] bool has() { return index_ < text_.size() || (feed_ && pull(1)); }
    // Lets go of what is read, then pulls until `count` bytes from the current one are held;
    // false when the text ends first. Kept out of line, so reading a whole text costs no more.
    [[gnu::cold, gnu::noinline]] bool pull(std::size_t count);
    // Holds the number that begins here whole, and the byte after it. Cold: a whole text has it.
    [[gnu::cold, gnu::noinline]] void hold_number();
    // Expects `bracket` and counts one more open object or list in `stack`.
    Result<void> open(char bracket, std::string_view refusal, std::vector<bool>& stack);

    std::string_view text_;
    std::size_t index_ = 0;
    // The offset in the whole text of text_'s first byte: nonzero once a feed lets bytes go.
    std::size_t base_ = 0;
    std::unique_ptr<Feed> feed_;
    std::size_t max_depth_;
    std::size_t max_values_;
    std::size_t values_ = 0;
    bool lenient_ = false;
    bool keep_texts_ = false;
    // One entry per object or list opened by the pull calls: whether its first member
    // is still to come.
    std::vector<bool> objects_;
    std::vector<bool> arrays_;
    // Places in the text held; a feed that lets go of their bytes keeps their positions instead.
    std::size_t value_start_ = 0;
    std::size_t key_end_ = 0;
};

// A whole text holding one value and nothing but white space after it.
Result<Value> parse(std::string_view text, std::size_t max_depth = default_max_depth,
                    std::size_t max_values = default_max_values);
// The same, each number the writer would write otherwise built as a kept number.
Result<Value> parse_keeping_texts(std::string_view text);

// A number that keeps the text it was read with, where the writer would write it otherwise (1e2,
// 1.50, -0, 18446744073709551616): the node holds both, and the writers write that text. It moves
// and copies with its node, so the text follows the number through any edit, and a number put in
// its place is written anew. To nlohmann it is no number but a binary value of a subtype of ours:
// code that reads numbers of a document read so reads them through kept_number.
bool is_kept_number(const Value& value);
// The number a kept number stands for, its kind as read.
Value kept_number(const Value& kept);

// A reader's error text without its closing " at line L column C", for a value that
// arrived already read, where a position in text means nothing.
std::string_view without_position(std::string_view error);
// The position a reader's error text ends with; none when it ends with none.
std::optional<Position> position_in(std::string_view error);

// The JSON type word used in type errors: "a string", "a boolean", "null"...
std::string type_word(const Value& value);

// Writes with two-space indentation, keys in their order, no final line break.
std::string pretty(const Value& value);
// Writes on one line without blanks.
std::string compact(const Value& value);

enum class Layout { Indented, OneLine };
// A file's text for a reader that refuses more than `limit` bytes and what parse() refuses by its
// default bounds: the value as pretty() or compact() writes it, and a final line break. When it
// would be longer, the error "it would be larger than <limit> MiB"; with more values than the
// bound, "it would hold more than <bound> values"; nested deeper, "it would nest deeper than
// <bound> levels"; each found as soon as it is passed.
Result<std::string> file_text(const Value& value, std::size_t limit, Layout layout = Layout::Indented);
// A float in the shortest digits that read back as the same double. Written out from 1e-5 up to
// 16 places before the point, a whole value with ".0" (1.0, 1000000000000.0); beyond, with an
// exponent (1e16, 1.5e-7). Not a number and the infinities, which JSON can't hold, are null.
std::string float_text(double value);

}  // namespace util::json
