/*
 * Reads JSON text into Values and writes Values back as text. A Reader works either over a whole
 * string or over a feed that pulls chunks from a source; it lets go of bytes already read while
 * keeping line and column right for errors. It counts values and nesting against limits and
 * refuses repeated keys unless lenient. It also offers a Shape-guided read that keeps only named
 * members, a skip that builds nothing, and a token-by-token interface kept on objects_ and
 * arrays_. Numbers whose text the writer would not reproduce can be kept in a tagged binary value,
 * and the Writer lays out compact or indented text under size, depth and value bounds.
 */
#include "util/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace util::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The place of a byte a feed has let go of.
constexpr std::size_t let_go = std::numeric_limits<std::size_t>::max();

// Every reader error ends in this form, " at line L column C"; position_in and without_position
// take it apart again, so the three must change together.
Error error_at(Position p, std::string_view message) {
    return Error{std::string(message) + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column)};
}

// A byte a number's text may hold.
bool is_number_byte(char c) {
    // This is a superset of a number's bytes, used only by hold_number to decide how much to
    // gather; read_number then checks the real grammar, so "1e+e" is gathered whole and refused
    // there.
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A byte a string holds as it is: printable ASCII but the quote and the backslash.
bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The text the writer gives a number.
std::string number_text(const Value& value) {
    // Integers print through to_string, so -5 gives "-5"; anything else, floats included, goes
    // through float_text.
    switch (value.type()) {
        case Value::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Value::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        default: return float_text(value.get<double>());
    }
}

// Digits the writer writes back alike: an integer without a leading zero that fits 64 bits signed.
bool plain_integer(std::string_view text) {
    // Such texts always equal what number_text writes, so read_number keeps no copy of them and
    // skips the comparison. At most 18 digits means the value fits in 64 bits signed: "123" and
    // "-42" pass, while "007", "-0" and "1.0" do not.
    const std::string_view digits = text.substr(text.starts_with('-') ? 1 : 0);
    return !digits.empty() && digits.size() < 19 && (digits == "0" || digits.front() != '0') &&
           digits.find_first_not_of("0123456789") == std::string_view::npos && text != "-0";
}

// The subtype of a kept number's binary value, whose bytes are the number's kind, its eight bytes
// and its text. Nothing else here makes binary values.
constexpr std::uint64_t kept_subtype = 0x6e756d74;
// A kept number's bytes are byte 0 its value_t, bytes 1 to 8 the bits of its int64, uint64 or
// double, and from byte 9 on the text as read.
constexpr std::size_t kept_head = 1 + sizeof(std::uint64_t);

// Example: "1.50" reads as the double 1.5, which the writer would give as "1.5", so read_number
// wraps it here and the writer later writes "1.50" back through kept_text. memcpy stores the bits
// in the machine's byte order, the same order kept_number reads them in.
Value with_text(const Value& number, std::string_view text) {
    std::uint64_t bits = 0;
    switch (number.type()) {
        case Value::value_t::number_integer: bits = std::bit_cast<std::uint64_t>(number.get<std::int64_t>()); break;
        case Value::value_t::number_unsigned: bits = number.get<std::uint64_t>(); break;
        default: bits = std::bit_cast<std::uint64_t>(number.get<double>());
    }
    Value::binary_t::container_type bytes(kept_head + text.size());
    bytes.front() = static_cast<std::uint8_t>(number.type());
    std::memcpy(bytes.data() + 1, &bits, sizeof bits);
    std::memcpy(bytes.data() + kept_head, text.data(), text.size());
    return Value::binary(std::move(bytes), kept_subtype);
}

// This expects a value is_kept_number accepts and answers the bytes past the nine-byte head.
std::string_view kept_text(const Value& kept) {
    const auto& bytes = kept.get_binary();
    return {reinterpret_cast<const char*>(bytes.data() + kept_head), bytes.size() - kept_head};
}

// The positions of an object's members by key while it is read, for the repeat check: the ordered
// object's own lookup searches every key, and a set of copies costs an allocation per key. Small
// objects are searched directly; larger ones through an open-addressed table of positions.
class MemberIndex {
public:
    // The object's members as the vector underneath it, whose positions the table holds.
    explicit MemberIndex(const Value::object_t::Container& members) : members_(members) {}

    // The position of the member named `key`; when there is none, the key is indexed at the
    // position the member about to be appended takes.
    std::optional<std::size_t> find_else_add(std::string_view key) {
        const std::size_t count = members_.size();
        // Under 16 members a plain scan is cheaper than hashing, and nothing is put in the table.
        if (count < search_limit) {
            for (std::size_t i = 0; i < count; ++i) {
                if (members_[i].first == key) return i;
            }
            return std::nullopt;
        }
        // This keeps the table at most half full. When the count first reaches 16 the table is
        // still empty, so this builds it over all members at hand: 17 members need 68 slots, which
        // gives 128.
        if ((count + 1) * 2 > slots_.size()) rebuild(count + 1);
        std::size_t slot = std::hash<std::string_view>{}(key) & (slots_.size() - 1);
        // This is linear probing. The slot count is a power of two, so the mask wraps the probe: a
        // key hashing to the last slot tries slot 0 next.
        for (; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
            if (members_[slots_[slot] - 1].first == key) return slots_[slot] - 1;
        }
        // The key is stored before its member exists, because read_object appends that member
        // next, at position count.
        slots_[slot] = count + 1;
        return std::nullopt;
    }

private:
    static constexpr std::size_t search_limit = 16;

    // Sizes start at 64 and double until there are at least four slots per member, so a rebuilt
    // table is at most a quarter full, with every member's position indexed again.
    void rebuild(std::size_t members) {
        std::size_t size = 64;
        while (size < members * 4) size *= 2;
        slots_.assign(size, 0);
        for (std::size_t i = 0; i < members_.size(); ++i) {
            std::size_t slot = std::hash<std::string_view>{}(members_[i].first) & (size - 1);
            while (slots_[slot] != 0) slot = (slot + 1) & (size - 1);
            slots_[slot] = i + 1;
        }
    }

    // This refers to the object being read, which must outlive the index; read_object keeps both
    // in one frame.
    const Value::object_t::Container& members_;
    std::vector<std::size_t> slots_;  // a member's position plus one; 0 is empty
};

}  // namespace

// This is what a Reader built over a source holds besides its text_ view; a Reader over a whole
// string has none.
struct Reader::Feed {
    // The source fills the span it is given and answers how many bytes it wrote; 0 ends the input.
    Source source;
    std::size_t chunk = 0;
    // These are the bytes not yet let go, from absolute offset base_ on; text_ views them after
    // each pull.
    std::string held;
    bool ended = false;
    // The line of the first byte held, and the offset its line starts at.
    std::size_t line = 1;
    std::size_t line_start = 0;
    // Where fail_at_value() and fail_at_key() stop once the bytes before that were let go: a
    // value may begin far before the bytes at hand.
    Position value_at;
    Position key_at;
};

Reader::Reader(std::string_view text, std::size_t max_depth, std::size_t max_values)
    : text_(text), max_depth_(max_depth), max_values_(max_values) {}

Reader::Reader(Source source, std::size_t chunk, std::size_t max_depth, std::size_t max_values)
    : feed_(std::make_unique<Feed>()), max_depth_(max_depth), max_values_(max_values) {
    feed_->source = std::move(source);
    // A chunk of 0 is raised to 1: with nothing asked for, the source would answer 0 and the input
    // would seem to end.
    feed_->chunk = std::max<std::size_t>(chunk, 1);
}

Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

// Ensures `count` bytes from index_ onward and answers whether they are at hand. First the bytes
// before index_ are dropped and base_ and index_ are shifted, so an index into text_ held across
// the call goes stale unless it is one moved here. Then chunks are pulled until enough are held or
// the source ends. A whole-string reader has nothing to pull and answers false.
bool Reader::pull(std::size_t count) {
    if (!feed_) return false;
    Feed& feed = *feed_;
    // Everything before the current byte is read.
    const std::size_t done = index_;
    if (done > 0) {
        // A place an error may still name moves with the bytes, or keeps its position as they go.
        const auto move = [&](std::size_t& place, std::size_t after, Position& at) {
            if (place == let_go) return;
            if (place >= done) {
                place -= done;
                return;
            }
            // This is taken before the newline count below moves feed.line, because position_of
            // counts newlines from base_ on top of the feed's current line.
            at = position_of(base_ + place + after);
            place = let_go;
        };
        move(value_start_, 1, feed.value_at);
        move(key_end_, 0, feed.key_at);
        // Newlines among the dropped bytes carry over into feed.line and line_start, so later
        // positions stay true to the whole input.
        for (std::size_t i = 0; i < done; ++i) {
            if (text_[i] == '\n') {
                ++feed.line;
                feed.line_start = base_ + i + 1;
            }
        }
        feed.held.erase(0, done);
        base_ += done;
        index_ -= done;
    }
    while (!feed.ended && feed.held.size() - index_ < count) {
        const std::size_t size = feed.held.size();
        feed.held.resize(size + feed.chunk);
        // min guards against a source that answers more than it was given room for.
        const std::size_t got = std::min(feed.source(std::span<char>(feed.held.data() + size, feed.chunk)), feed.chunk);
        feed.held.resize(size + got);
        feed.ended = got == 0;
    }
    // The view is renewed every time, as resizing held may have moved its bytes.
    text_ = feed.held;
    return text_.size() - index_ >= count;
}

// Gathers a number's whole text into held before read_number scans it. Each round scans the number
// bytes at hand and, when they run to the end of text_, pulls one byte more. pull lets go only of
// bytes before index_, so `length`, counted from index_, stays valid. The loop stops at the first
// other byte or at the end of the input.
void Reader::hold_number() {
    std::size_t length = 0;
    for (;;) {
        while (index_ + length < text_.size() && is_number_byte(text_[index_ + length])) ++length;
        if (index_ + length < text_.size() || !pull(length + 1)) return;
    }
}

// Gives the line and column of the absolute offset `end`, counting newlines from base_ onward on
// top of the line the feed has reached; offsets outside the held bytes are clamped. The column
// counts bytes since the line's start: for "[x" failing at 'x', fail_peek passes offset 2 and the
// column is 2.
Position Reader::position_of(std::size_t end) const {
    Position p;
    std::size_t line_start = 0;
    if (feed_) {
        p.line = feed_->line;
        line_start = feed_->line_start;
    }
    end = std::clamp(end, base_, base_ + text_.size());
    for (std::size_t i = base_; i < end; ++i) {
        if (text_[i - base_] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    }
    p.column = end - line_start;
    return p;
}

Position Reader::position() const { return position_of(base_ + index_); }

// The column stops before the current byte, unlike fail_peek.
Error Reader::fail(std::string_view message) const { return fail_at(base_ + index_, message); }

Error Reader::fail_at(std::size_t end, std::string_view message) const { return error_at(position_of(end), message); }

// The failing byte is counted in the column, as if it had been read.
Error Reader::fail_peek(std::string_view message) const {
    return fail_at(base_ + (index_ < text_.size() ? index_ + 1 : index_), message);
}

Error Reader::fail_at_value(std::string_view message) const {
    // value_start_ becomes let_go only when pull drops the value's first bytes, which happens only
    // with a feed, so feed_ is there to read.
    if (value_start_ == let_go) return error_at(feed_->value_at, message);
    return fail_at(base_ + value_start_ + 1, message);
}

Error Reader::fail_at_key(std::string_view message) const {
    // key_end_ is the offset just past the key's closing quote, as next_key sets it.
    if (key_end_ == let_go) return error_at(feed_->key_at, message);
    return fail_at(base_ + key_end_, message);
}

Error Reader::fail_at_eof(std::string_view what) const {
    return fail(std::string("EOF while parsing ") + std::string(what));
}

// Afterwards a byte is at hand unless the text has ended: no more need be pulled to tell. Inline
// everywhere, as a whole text passes over white space between every two tokens.
[[gnu::always_inline]] inline void Reader::skip_space() {
    while (has() && is_space(text_[index_])) ++index_;
}

Result<Value> Reader::value() {
    skip_space();
    // value_start_ marks where this value begins, for fail_at_value.
    value_start_ = index_;
    Value out;
    if (auto r = read(&out, 0); !r) return r.error();
    return out;
}

Result<Value> Reader::value(const Shape& shape) {
    skip_space();
    value_start_ = index_;
    if (index_ >= text_.size()) return fail_at_eof("a value");
    const char c = text_[index_];
    switch (shape.build) {
        case Shape::Build::Type: return stand_in();
        case Shape::Build::Members:
            if (c == '{') return read_members(shape);
            break;
        case Shape::Build::Elements:
            if (c == '[') return read_elements(shape);
            break;
        case Shape::Build::Scalar: break;
    }
    if (c == '{' || c == '[') return stand_in();
    Value out;
    if (auto r = read_scalar(&out); !r) return r.error();
    return out;
}

Result<void> Reader::skip() {
    skip_space();
    value_start_ = index_;
    return skip_value();
}

// Skips white space and shows the next byte without taking it; it answers none at the end.
std::optional<char> Reader::peek() {
    skip_space();
    if (index_ >= text_.size()) return std::nullopt;
    return text_[index_];
}

// Opens an object or list for the token interface. Depth counts every object and list this
// interface has open, and another is refused once max_depth_ are open. The pushed true is that
// container's first-item flag, which next_key or next_element clears.
Result<void> Reader::open(char bracket, std::string_view refusal, std::vector<bool>& stack) {
    skip_space();
    value_start_ = index_;
    if (index_ >= text_.size()) return fail_at_eof("a value");
    if (text_[index_] != bracket) return fail_peek(refusal);
    if (objects_.size() + arrays_.size() >= max_depth_) return fail_peek("recursion limit exceeded");
    ++index_;
    stack.push_back(true);
    return {};
}

Result<void> Reader::begin_object() { return open('{', "invalid type: expected an object", objects_); }

Result<void> Reader::begin_array() { return open('[', "invalid type: expected a sequence", arrays_); }

// Answers false after taking `]`, or true with the next element's first byte at hand. After the
// first element a comma must come: "[1 2]" fails with expected `,` or `]`, and "[1,]" fails with
// trailing comma.
Result<bool> Reader::next_item(bool& first) {
    skip_space();
    if (index_ >= text_.size()) return fail_at_eof("a list");
    if (text_[index_] == ']') {
        ++index_;
        return false;
    }
    if (!first) {
        if (text_[index_] != ',') return fail_peek("expected `,` or `]`");
        ++index_;
        skip_space();
        if (index_ >= text_.size()) return fail_at_eof("a list");
        if (text_[index_] == ']') return fail_peek("trailing comma");
    }
    first = false;
    return true;
}

// Works as next_item does for objects, and also requires the key's opening quote, which it leaves
// for read_string to take.
Result<bool> Reader::next_member(bool& first) {
    skip_space();
    if (index_ >= text_.size()) return fail_at_eof("an object");
    if (text_[index_] == '}') {
        ++index_;
        return false;
    }
    if (!first) {
        if (text_[index_] != ',') return fail_peek("expected `,` or `}`");
        ++index_;
        skip_space();
        if (index_ >= text_.size()) return fail_at_eof("an object");
        if (text_[index_] == '}') return fail_peek("trailing comma");
    }
    first = false;
    if (text_[index_] != '"') return fail_peek("key must be a string");
    return true;
}

Result<void> Reader::colon() {
    skip_space();
    if (index_ >= text_.size()) return fail_at_eof("an object");
    if (text_[index_] != ':') return fail_peek("expected `:`");
    ++index_;
    return {};
}

// Each open list keeps its first-item flag on arrays_, apart from objects_, so the calls must
// follow the nesting: next_element answers about the innermost list opened. The list is popped
// when its `]` is taken.
Result<bool> Reader::next_element() {
    if (arrays_.empty()) return fail("no list is open");
    bool first = arrays_.back();
    auto more = next_item(first);
    if (!more) return more.error();
    if (*more)
        arrays_.back() = first;
    else
        arrays_.pop_back();
    return *more;
}

// Answers none and pops the object at `}`. Otherwise it reads the key, records key_end_ for
// fail_at_key and takes the colon, leaving the member's value next.
Result<std::optional<std::string>> Reader::next_key() {
    if (objects_.empty()) return fail("no object is open");
    bool first = objects_.back();
    auto more = next_member(first);
    if (!more) return more.error();
    if (!*more) {
        objects_.pop_back();
        return std::optional<std::string>{};
    }
    objects_.back() = first;
    std::string key;
    if (auto r = read_string(&key); !r) return r.error();
    key_end_ = index_;
    if (auto r = colon(); !r) return r.error();
    return std::optional<std::string>(std::move(key));
}

// Only white space may follow the value: "1 2" fails with trailing characters.
Result<void> Reader::end() {
    skip_space();
    if (index_ < text_.size()) return fail_peek("trailing characters");
    return {};
}

// Every value, scalars too, counts toward max_values_, but only an object or list is checked
// against depth. With max_depth_ 1, "[]" reads but "[[]]" fails, because the inner list comes at
// depth 1.
Result<void> Reader::read(Value* out, std::size_t depth) {
    skip_space();
    if (index_ >= text_.size()) return fail_at_eof("a value");
    if (++values_ > max_values_) return fail_peek("value limit exceeded");
    const char c = text_[index_];
    if (c != '{' && c != '[') return read_scalar(out);
    if (depth >= max_depth_) return fail_peek("recursion limit exceeded");
    return c == '{' ? read_object(out, depth + 1) : read_array(out, depth + 1);
}

// Anything but an object or a list; `out` none to only check it.
Result<void> Reader::read_scalar(Value* out) {
    // The first byte chooses the kind. Only a minus or a digit begins a number, so "+1" and ".5"
    // fail with expected value.
    const char c = text_[index_];
    switch (c) {
        case '"': {
            // A skipped string is only checked, never copied: files may hold megabytes of them.
            if (!out) return read_string(nullptr);
            std::string s;
            if (auto r = read_string(&s); !r) return r;
            *out = std::move(s);
            return {};
        }
        case 't':
            if (auto r = read_literal("true"); !r) return r;
            if (out) *out = true;
            return {};
        case 'f':
            if (auto r = read_literal("false"); !r) return r;
            if (out) *out = false;
            return {};
        case 'n':
            if (auto r = read_literal("null"); !r) return r;
            if (out) *out = nullptr;
            return {};
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return read_number(out);
            return fail_peek("expected value");
    }
}

// Reads byte by byte, so a feed can pull between bytes: "tru" at the end fails as EOF, and "trux"
// fails as expected ident.
Result<void> Reader::read_literal(std::string_view word) {
    for (const char expected : word) {
        if (!has()) return fail_at_eof("a value");
        if (text_[index_] != expected) return fail_peek("expected ident");
        ++index_;
    }
    return {};
}

// The key is checked for a repeat before its colon, so fail points just past the repeated key even
// when its value is bad. In lenient mode a repeat's value replaces the first one in its place, and
// the object keeps one member for that key.
Result<void> Reader::read_object(Value* out, std::size_t depth) {
    ++index_;  // '{'
    *out = Value::object();
    auto& object = out->get_ref<Value::object_t&>();
    MemberIndex members(object);
    bool first = true;
    for (;;) {
        auto more = next_member(first);
        if (!more) return more.error();
        if (!*more) return {};
        std::string key;
        if (auto r = read_string(&key); !r) return r;
        const auto held = members.find_else_add(key);
        if (held && !lenient_) return fail("duplicate key `" + key + "`");
        if (auto r = colon(); !r) return r;
        Value item;
        if (auto r = read(&item, depth); !r) return r;
        // Appended through the underlying vector: the object's own insert searches every key.
        if (held)
            object.Container::operator[](*held).second = std::move(item);
        else
            object.Container::emplace_back(std::move(key), std::move(item));
    }
}

Result<void> Reader::read_array(Value* out, std::size_t depth) {
    ++index_;  // '['
    *out = Value::array();
    bool first = true;
    for (;;) {
        auto more = next_item(first);
        if (!more) return more.error();
        if (!*more) return {};
        Value item;
        if (auto r = read(&item, depth); !r) return r;
        out->push_back(std::move(item));
    }
}

// Iterative, so text nested to any depth is passed over on a bit per level.
Result<void> Reader::skip_value() {
    // Lenient reading passes over nesting of any depth; otherwise skipping refuses containers at
    // the same depth read does.
    const std::size_t limit = lenient_ ? std::numeric_limits<std::size_t>::max() : max_depth_;
    // One entry per object or list open: whether it is an object.
    std::vector<bool> open;
    const auto key = [this]() -> Result<void> {
        if (auto r = read_string(nullptr); !r) return r;
        return colon();
    };
    for (;;) {
        skip_space();
        if (index_ >= text_.size()) return fail_at_eof("a value");
        const char c = text_[index_];
        if (c == '{' || c == '[') {
            if (open.size() >= limit) return fail_peek("recursion limit exceeded");
            ++index_;
            bool first = true;
            auto more = c == '{' ? next_member(first) : next_item(first);
            if (!more) return more.error();
            if (*more) {
                open.push_back(c == '{');
                if (c == '{') {
                    if (auto r = key(); !r) return r;
                }
                continue;
            }
        } else if (auto r = read_scalar(nullptr); !r) {
            return r;
        }
        // A value ended: close what ends with it, then go on to the next member or element.
        for (;;) {
            if (open.empty()) return {};
            // first is false because after a value only a comma or the closing bracket may come.
            bool first = false;
            auto more = open.back() ? next_member(first) : next_item(first);
            if (!more) return more.error();
            if (*more) break;
            open.pop_back();
        }
        // Here the comma has been taken, and the innermost container still open expects another
        // member or element.
        if (open.back()) {
            if (auto r = key(); !r) return r;
        }
    }
}

// Passes over the value at hand and answers an empty one of its type.
Result<Value> Reader::stand_in() {
    // The first byte is taken before skipping moves index_. skip_value has already checked the
    // whole value, so 't' stands for a valid true. A number answers 0 whatever its text.
    const char c = text_[index_];
    if (auto r = skip_value(); !r) return r.error();
    switch (c) {
        case '{': return Value::object();
        case '[': return Value::array();
        case '"': return Value("");
        case 't': return Value(true);
        case 'f': return Value(false);
        case 'n': return Value(nullptr);
        default: return Value(0);
    }
}

// Members the shape doesn't name are passed over without being built. A repeated named member
// replaces the earlier one whether or not the reader is lenient; repeats are not refused here.
Result<Value> Reader::read_members(const Shape& shape) {
    ++index_;  // '{'
    Value out = Value::object();
    auto& object = out.get_ref<Value::object_t&>();
    bool first = true;
    for (;;) {
        auto more = next_member(first);
        if (!more) return more.error();
        if (!*more) return out;
        std::string key;
        if (auto r = read_string(&key); !r) return r.error();
        if (auto r = colon(); !r) return r.error();
        const auto named = std::find_if(shape.members.begin(), shape.members.end(),
                                        [&](const Shape::Member& member) { return member.key == key; });
        if (named == shape.members.end()) {
            skip_space();
            if (auto r = skip_value(); !r) return r.error();
            continue;
        }
        auto item = value(named->shape);
        if (!item) return item.error();
        // Only named members are held, so a plain search finds a repeat.
        const auto held = std::find_if(object.Container::begin(), object.Container::end(),
                                       [&](const auto& member) { return member.first == key; });
        if (held != object.Container::end())
            held->second = std::move(*item);
        else
            object.Container::emplace_back(std::move(key), std::move(*item));
    }
}

// Keeps each distinct element once, in first-seen order: [1,2,1] reads as [1,2]. The set holds
// positions into items and hashes what sits there, so each item is appended first and popped when
// the set already holds an equal one. Positions stay valid as items grows. Elements are read with
// shape.element's first entry, or with a default Shape when it has none.
Result<Value> Reader::read_elements(const Shape& shape) {
    ++index_;  // '['
    Value out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    // Positions in `items`, looked up by what they hold there.
    const auto hash = [&items](std::size_t at) { return std::hash<Value>{}(items[at]); };
    const auto same = [&items](std::size_t a, std::size_t b) { return items[a] == items[b]; };
    std::unordered_set<std::size_t, decltype(hash), decltype(same)> held(0, hash, same);
    static const Shape nothing;
    const Shape& each = shape.element.empty() ? nothing : shape.element.front();
    bool first = true;
    for (;;) {
        auto more = next_item(first);
        if (!more) return more.error();
        if (!*more) return out;
        auto item = value(each);
        if (!item) return item.error();
        items.push_back(std::move(*item));
        if (!held.insert(items.size() - 1).second) items.pop_back();
    }
}

// Reads four hex digits, high first: "00e9" gives 0xE9. A non-hex byte fails as invalid escape.
Result<std::uint32_t> Reader::read_hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        if (!has()) return fail_at_eof("a string");
        const char c = text_[index_];
        const int d = ascii::hex_value(c);
        if (d < 0) return fail_peek("invalid escape");
        v = v * 16 + static_cast<std::uint32_t>(d);
        ++index_;
    }
    return v;
}

// Reads from the opening quote to the closing one, appending to `out` or, when there is none, only
// checking. Control bytes are refused and escapes are decoded. Bytes from 0x80 up must form a
// valid UTF-8 sequence and are copied as they are.
Result<void> Reader::read_string(std::string* out) {
    ++index_;  // opening quote
    for (;;) {
        if (index_ >= text_.size()) {
            // A whole-string reader has nothing more to pull, so running out here is always EOF
            // for it.
            if (!feed_ || !pull(1)) return fail_at_eof("a string");
            // From the top again: what is held has moved.
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text_[index_]);
        if (c == '"') {
            ++index_;
            return {};
        }
        if (c < 0x20) return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
        if (c < 0x80 && c != '\\') {
            // A run of plain ASCII is taken in one piece: documents are mostly that.
            std::size_t end = index_ + 1;
            while (end < text_.size() && plain_ascii(static_cast<unsigned char>(text_[end]))) ++end;
            // The run stops at the end of text_, and the top of the loop then pulls more.
            if (out) out->append(text_, index_, end - index_);
            index_ = end;
            continue;
        }
        if (c == '\\') {
            ++index_;
            if (!has()) return fail_at_eof("a string");
            const char e = text_[index_];
            ++index_;
            if (e == 'u') {
                auto code = read_escape();
                if (!code) return code.error();
                if (out) utf8::append(*out, *code);
                continue;
            }
            const auto plain = unescape(e);
            // On a bad escape index_ goes back to its letter, so the column fail_peek gives counts
            // that letter.
            if (!plain) {
                --index_;
                return fail_peek("invalid escape");
            }
            if (out) out->push_back(*plain);
            continue;
        }
        // A character's bytes may straddle two pieces of a feed.
        if (text_.size() - index_ < 4 && feed_) pull(4);
        const std::size_t n = utf8::sequence_length(text_, index_);
        // A length of 0 means the bytes at index_ are not a valid sequence.
        if (n == 0) return fail_peek("invalid unicode code point");
        if (out) out->append(text_.substr(index_, n));
        index_ += n;
    }
}

// The character of a `\u` escape whose `\u` is read, with the low half of a surrogate pair.
Result<std::uint32_t> Reader::read_escape() {
    constexpr std::uint32_t replacement = 0xFFFD;
    auto high = read_hex4();
    if (!high) return high.error();
    if (*high >= 0xDC00 && *high <= 0xDFFF) {
        if (!lenient_) return fail("lone leading surrogate in hex escape");
        return replacement;
    }
    if (*high < 0xD800 || *high > 0xDBFF) return *high;
    // The low half's escape is held whole, so the reading can go back to its start.
    if (text_.size() - index_ < 6 && feed_) pull(6);
    if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
        if (!lenient_) return fail("unexpected end of hex escape");
        return replacement;
    }
    // `next` is the low escape's start. Its bytes were brought together just above, which the
    // rewind below relies on.
    const std::size_t next = index_;
    index_ += 2;
    auto low = read_hex4();
    if (!low) return low.error();
    if (*low >= 0xDC00 && *low <= 0xDFFF) return utf8::from_surrogates(*high, *low);
    if (!lenient_) return fail("lone leading surrogate in hex escape");
    // The escape after a lone high half is a character of its own, read next.
    index_ = next;
    return replacement;
}

// Checks the JSON number grammar: a minus, then 0 or digits not starting with 0, an optional point
// with at least one digit, and an optional exponent with a sign and at least one digit. "01", "1."
// and "1e" fail. `fraction` records a point or exponent, which sends the text to the float parse.
Result<void> Reader::read_number(Value* out) {
    if (feed_) hold_number();
    const std::size_t start = index_;
    bool fraction = false;
    if (text_[index_] == '-') ++index_;
    if (index_ >= text_.size()) return fail_at_eof("a value");
    if (text_[index_] == '0') {
        ++index_;
        if (index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9') return fail_peek("invalid number");
    } else if (text_[index_] >= '1' && text_[index_] <= '9') {
        while (index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9') ++index_;
    } else {
        return fail_peek("invalid number");
    }
    if (index_ < text_.size() && text_[index_] == '.') {
        fraction = true;
        ++index_;
        if (index_ >= text_.size()) return fail_at_eof("a value");
        if (!(text_[index_] >= '0' && text_[index_] <= '9')) return fail_peek("invalid number");
        while (index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9') ++index_;
    }
    if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
        fraction = true;
        ++index_;
        if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
        if (index_ >= text_.size()) return fail_at_eof("a value");
        if (!(text_[index_] >= '0' && text_[index_] <= '9')) return fail_peek("invalid number");
        while (index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9') ++index_;
    }
    // Every number the grammar allows has a value here, so a skipped one needs no more.
    if (!out && lenient_) return {};
    if (auto r = number_value(start, fraction, out); !r) return r;
    // The source text is kept when the writer would write it differently: "1e2" reads as 100.0,
    // which float_text gives as "100.0", so the text is kept. Plain integers always write back the
    // same and skip the comparison.
    if (out && keep_texts_) {
        const std::string_view text = text_.substr(start, index_ - start);
        if (!plain_integer(text) && number_text(*out) != text) *out = with_text(*out, text);
    }
    return {};
}

// The value of the number text from `start` up to here.
Result<void> Reader::number_value(std::size_t start, bool fraction, Value* out) {
    const char* first = text_.data() + start;
    const char* last = text_.data() + index_;
    // Without a point or exponent, a negative integer is read into int64 and others into uint64,
    // stored as int64 when they fit. "9223372036854775808" stays unsigned, while a number past the
    // uint64 range, or a negative below the int64 range, falls through to double.
    if (!fraction) {
        if (*first == '-') {
            std::int64_t v = 0;
            if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc() && p == last) {
                if (out) *out = v;
                return {};
            }
        } else {
            std::uint64_t v = 0;
            if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc() && p == last) {
                if (out) {
                    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        *out = static_cast<std::int64_t>(v);
                    else
                        *out = v;
                }
                return {};
            }
        }
        // Too large for 64 bits: read as a float, as other readers do.
    }
    double d = 0;
    const auto [p, ec] = std::from_chars(first, last, d);
    // Example: "1e400" overflows to infinity and fails unless lenient, which keeps the infinity;
    // "1e-400" underflows and is kept as the small or zero double strtod gives.
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow alike; strtod tells them apart, and rounds an
        // overflow to an infinity.
        const std::string copy(first, last);
        d = std::strtod(copy.c_str(), nullptr);
        if (!std::isfinite(d) && !lenient_) return fail("number out of range");
    } else if (ec != std::errc() || p != last || !std::isfinite(d)) {
        return fail("number out of range");
    }
    if (out) *out = d;
    return {};
}

namespace {

// Reads one value with nothing after it but white space.
Result<Value> parse_whole(Reader& reader) {
    auto v = reader.value();
    if (!v) return v.error();
    if (auto r = reader.end(); !r) return r.error();
    return v;
}

}  // namespace

Result<Value> parse(std::string_view text, std::size_t max_depth, std::size_t max_values) {
    Reader reader(text, max_depth, max_values);
    return parse_whole(reader);
}

// Works as parse does with the Reader's default limits, but keeps a number's text wherever the
// writer would change it.
Result<Value> parse_keeping_texts(std::string_view text) {
    Reader reader(text);
    reader.keep_number_texts(true);
    return parse_whole(reader);
}

bool is_kept_number(const Value& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kept_subtype;
}

// Undoes with_text: the head's type byte chooses how the eight bits are read back.
Value kept_number(const Value& kept) {
    const auto& bytes = kept.get_binary();
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes.data() + 1, sizeof bits);
    switch (static_cast<Value::value_t>(bytes.front())) {
        case Value::value_t::number_integer: return std::bit_cast<std::int64_t>(bits);
        case Value::value_t::number_unsigned: return bits;
        default: return std::bit_cast<double>(bits);
    }
}

std::optional<Position> position_in(std::string_view error) {
    const auto at = error.rfind(" at line ");
    if (at == std::string_view::npos) return std::nullopt;
    const char* p = error.data() + at + 9;
    const char* end = error.data() + error.size();
    Position out;
    const auto line = std::from_chars(p, end, out.line);
    constexpr std::string_view column_word = " column ";
    if (line.ec != std::errc{} || std::string_view(line.ptr, end).substr(0, column_word.size()) != column_word)
        return std::nullopt;
    const auto column = std::from_chars(line.ptr + column_word.size(), end, out.column);
    if (column.ec != std::errc{} || column.ptr != end) return std::nullopt;
    return out;
}

// The suffix is cut only when both numbers are all digits; otherwise the text comes back whole.
std::string_view without_position(std::string_view error) {
    const auto at = error.rfind(" at line ");
    if (at == std::string_view::npos) return error;
    const std::string_view tail = error.substr(at + 9);
    const auto column = tail.find(" column ");
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (column == std::string_view::npos || !digits(tail.substr(0, column)) || !digits(tail.substr(column + 8)))
        return error;
    return error.substr(0, at);
}

std::string type_word(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return "a boolean";
        case Value::value_t::string: return "a string";
        case Value::value_t::array: return "a sequence";
        case Value::value_t::object: return "a map";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return "an integer";
        case Value::value_t::number_float: return "a floating point number";
        // A kept number is named by the number it holds, so messages read the same whether or not
        // texts are kept.
        case Value::value_t::binary: return is_kept_number(value) ? type_word(kept_number(value)) : "a value";
        default: return "a value";
    }
}

std::string float_text(double value) {
    if (!std::isfinite(value)) return "null";
    // The shortest digits that read back, in scientific form: "d.ddde+XX".
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "null";
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const auto e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    std::string out;
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits(mantissa.substr(0, 1));
    if (mantissa.size() > 2) digits.append(mantissa.substr(2));
    int exponent = 0;
    // from_chars doesn't take a leading '+', so it is stepped over.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.data() + scientific.size(),
                    exponent);
    // The point's place counted from the first digit: the value is 0.digits x 10^point.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    if (point >= count && point <= 16) {
        // Whole, up to 16 places: the digits, their zeros and ".0" (1.0, 1000000000000.0).
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // Up to four zeros may follow the point: 0.00001 is written plain, while 0.000001 becomes
        // 1e-6.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // Far from 1 an exponent is shorter: 1e16, 1.5e-7, with no sign or padding in it.
        out.push_back(digits.front());
        if (count > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(point - 1);
    }
    return out;
}

namespace {

void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Bytes that aren't UTF-8 are written as the replacement character.
            const std::size_t n = utf8::sequence_length(text, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

// What a reader would refuse of a text, besides its size.
struct Bounds {
    // The defaults are the largest size_t, so a Writer given no Bounds stops only on size.
    std::size_t depth = std::numeric_limits<std::size_t>::max();
    std::size_t values = std::numeric_limits<std::size_t>::max();
};

// Builds text into out_ as write walks the value, checking every addition against limit_ and the
// Bounds. The first bound passed is kept in stop_ and ends the walk. indent_ is 2 for Indented and
// -1 for one line.
class Writer {
public:
    enum class Stop { None, Size, Values, Depth };

    Writer(Layout layout, std::size_t limit, Bounds bounds = {})
        : indent_(layout == Layout::Indented ? 2 : -1), limit_(limit), bounds_(bounds) {}

    // False once the text passes a bound, which stop() then names; it is left unfinished.
    bool write(const Value& value, std::size_t level) {
        // Containers count as values, just as the reader counts them, and level plays the reader's
        // depth: with a depth bound of 1, a top-level list is written but a list inside it stops
        // the walk.
        if (++values_ > bounds_.values) return halt(Stop::Values);
        switch (value.type()) {
            case Value::value_t::object: {
                if (level >= bounds_.depth) return halt(Stop::Depth);
                if (value.empty()) return add("{}");
                out_.push_back('{');
                bool first = true;
                for (const auto& [key, item] : value.items()) {
                    if (!first) out_.push_back(',');
                    first = false;
                    // When indented, each member starts on a new line indented by its level, and
                    // the close goes back to the container's level.
                    if (!line(level + 1) || !add_string(key) || !add(indent_ < 0 ? ":" : ": ")) return false;
                    if (!write(item, level + 1)) return false;
                }
                return line(level) && add("}");
            }
            case Value::value_t::array: {
                if (level >= bounds_.depth) return halt(Stop::Depth);
                if (value.empty()) return add("[]");
                out_.push_back('[');
                bool first = true;
                for (const auto& item : value) {
                    if (!first) out_.push_back(',');
                    first = false;
                    if (!line(level + 1) || !write(item, level + 1)) return false;
                }
                return line(level) && add("]");
            }
            case Value::value_t::string: return add_string(value.get_ref<const std::string&>());
            case Value::value_t::boolean: return add(value.get<bool>() ? "true" : "false");
            case Value::value_t::number_integer:
            case Value::value_t::number_unsigned:
            case Value::value_t::number_float: return add(number_text(value));
            // A kept number is written as its source text; any other binary value is written as
            // null.
            case Value::value_t::binary: return add(is_kept_number(value) ? kept_text(value) : "null");
            default: return add("null");
        }
    }

    Stop stop() const { return stop_; }
    std::string take() { return std::move(out_); }

private:
    bool halt(Stop why) {
        stop_ = why;
        return false;
    }

    bool fits(std::size_t more) {
        // Written so that neither side can wrap, where out_.size() + more could overflow size_t.
        if (more <= limit_ && out_.size() <= limit_ - more) return true;
        return halt(Stop::Size);
    }

    bool add(std::string_view text) {
        if (!fits(text.size())) return false;
        out_ += text;
        return true;
    }

    bool line(std::size_t depth) {
        if (indent_ < 0) return true;
        const std::size_t spaces = static_cast<std::size_t>(indent_) * depth;
        if (!fits(spaces + 1)) return false;
        out_.push_back('\n');
        out_.append(spaces, ' ');
        return true;
    }

    bool add_string(std::string_view text) {
        // Escapes only lengthen a string: one that can't fit as it is isn't written at all.
        if (!fits(text.size() + 2)) return false;
        write_string(out_, text);
        // Escaping may still have lengthened the string past the limit.
        return out_.size() <= limit_ || halt(Stop::Size);
    }

    int indent_;
    std::size_t limit_;
    Bounds bounds_;
    std::size_t values_ = 0;
    Stop stop_ = Stop::None;
    std::string out_;
};

}  // namespace

Result<std::string> file_text(const Value& value, std::size_t limit, Layout layout) {
    // The writer gets limit - 1 so the final newline still fits; a limit of 0 stays 0, so every
    // value fails as too large. The error names the bound passed, each with file_too_large: a
    // limit of 16 MiB reads "larger than 16 MiB".
    Writer writer(layout, limit == 0 ? 0 : limit - 1, Bounds{default_max_depth, default_max_values});
    if (!writer.write(value, 0)) {
        switch (writer.stop()) {
            case Writer::Stop::Values:
                return Error{"it would hold more than " + std::to_string(default_max_values) + " values",
                             std::make_error_code(std::errc::file_too_large)};
            case Writer::Stop::Depth:
                return Error{"it would nest deeper than " + std::to_string(default_max_depth) + " levels",
                             std::make_error_code(std::errc::file_too_large)};
            default:
                return Error{"it would be larger than " + std::to_string(limit / (1024 * 1024)) + " MiB",
                             std::make_error_code(std::errc::file_too_large)};
        }
    }
    std::string text = writer.take();
    text.push_back('\n');
    return text;
}

std::string pretty(const Value& value) {
    // The limit is the largest size_t and the Bounds are the defaults, so write's answer is not
    // checked.
    Writer writer(Layout::Indented, std::numeric_limits<std::size_t>::max());
    writer.write(value, 0);
    return writer.take();
}

std::string compact(const Value& value) {
    Writer writer(Layout::OneLine, std::numeric_limits<std::size_t>::max());
    writer.write(value, 0);
    return writer.take();
}

}  // namespace util::json
