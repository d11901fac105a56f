#include "spend.hpp"

#include <charconv>
#include <cmath>

#include "spend/shared.hpp"
#include "util/ascii.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

// One transcript line read for the few members the spend needs.
namespace spend {
namespace {

constexpr std::size_t max_depth = 128;
constexpr std::uint64_t max_count = 1'000'000'000;

// A pull reader over one line of JSON for the few members the spend reads; everything else
// is checked for well-formedness and skipped without being built.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool at_end() {
        space();
        return i_ == s_.size();
    }
    bool null() {
        space();
        if (s_.substr(i_, 4) != "null") return false;
        i_ += 4;
        return true;
    }

    // Calls on_key(key) for each member; on_key reads the value and answers false on a failure.
    template <class OnKey>
    bool object(std::size_t depth, const OnKey& on_key) {
        space();
        if (depth > max_depth || i_ >= s_.size() || s_[i_] != '{') return false;
        return items('}', [&] {
            std::string key;
            return string(&key, Lone::Replace) && colon() && on_key(key);
        });
    }

    // A text member: a string, or null for none; any other type fails.
    bool text(std::optional<std::string>& out) {
        if (null()) {
            out.reset();
            return true;
        }
        std::string value;
        if (!string(&value)) return false;
        out = std::move(value);
        return true;
    }

    // A token count: any well-formed value; only a whole number in range counts.
    bool count(std::uint64_t& out, std::size_t depth) {
        out = 0;
        space();
        if (i_ < s_.size() && (s_[i_] == '-' || is_digit(s_[i_]))) {
            const std::size_t start = i_;
            if (!number()) return false;
            out = whole_count(s_.substr(start, i_ - start));
            return true;
        }
        return skip(depth);
    }

    bool skip(std::size_t depth) {
        space();
        if (depth > max_depth || i_ >= s_.size()) return false;
        const char c = s_[i_];
        // Keys here are never compared, so they are only checked, like any skipped string.
        if (c == '{') return items('}', [&] { return string(nullptr) && colon() && skip(depth + 1); });
        if (c == '[') return items(']', [&] { return skip(depth + 1); });
        if (c == '"') return string(nullptr);
        if (c == '-' || is_digit(c)) return number();
        for (const std::string_view word : {"true", "false", "null"}) {
            if (s_.substr(i_, word.size()) == word) {
                i_ += word.size();
                return true;
            }
        }
        return false;
    }

private:
    // From an opening bracket: `item` (which reads one member or element) for each, separated by
    // commas, up to `close`.
    template <class Item>
    bool items(char close, const Item& item) {
        ++i_;
        space();
        if (i_ < s_.size() && s_[i_] == close) {
            ++i_;
            return true;
        }
        for (;;) {
            space();
            if (!item()) return false;
            space();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == close) {
                ++i_;
                return true;
            }
            if (s_[i_] != ',') return false;
            ++i_;
        }
    }

    bool colon() {
        space();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        return true;
    }

    static std::uint64_t whole_count(std::string_view token) {
        if (token.find_first_of(".eE-") == std::string_view::npos) {
            if (token.size() > 10) return 0;
            std::uint64_t n = 0;
            std::from_chars(token.data(), token.data() + token.size(), n);
            return n <= max_count ? n : 0;
        }
        double value = 0;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (ec != std::errc() || end != token.data() + token.size()) return 0;
        if (!(value >= 0 && value <= static_cast<double>(max_count)) || std::floor(value) != value) return 0;
        return static_cast<std::uint64_t>(value);
    }

    bool digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        return i_ > start;
    }

    bool number() {
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (s_.size() - i_ < 4) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = util::ascii::hex_value(s_[i_++]);
            if (digit < 0) return false;
            out = (out << 4) | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // What a lone surrogate does to a string that is kept: it can't become text, so a value
    // fails; a key gets the replacement character, which names no member read here.
    enum class Lone { Fail, Replace };

    // The line is known to be UTF-8, so only escapes and control characters need checking.
    // In a skipped string any four hex digits will do, as no text is made of them.
    bool string(std::string* out, Lone lone = Lone::Fail) {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        for (;;) {
            const std::size_t start = i_;
            while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20)
                ++i_;
            if (out) out->append(s_.substr(start, i_ - start));
            if (i_ >= s_.size()) return false;
            const char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') return false;
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            if (e == 'u') {
                std::uint32_t unit = 0;
                if (!hex4(unit)) return false;
                if (!out) continue;
                if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
                    const std::size_t back = i_;
                    i_ += 2;
                    std::uint32_t low = 0;
                    if (!hex4(low)) return false;
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        unit = util::utf8::from_surrogates(unit, low);
                    else
                        i_ = back;
                }
                if (unit >= 0xD800 && unit <= 0xDFFF) {
                    if (lone == Lone::Fail) return false;
                    unit = util::utf8::replacement;
                }
                util::utf8::append(*out, static_cast<char32_t>(unit));
                continue;
            }
            const auto plain = util::json::unescape(e);
            if (!plain) return false;
            if (out) out->push_back(*plain);
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// A member read twice fails the line, as a typed reader refuses a repeated field.
struct Seen {
    std::uint32_t bits = 0;
    bool first(unsigned which) {
        const std::uint32_t bit = 1u << which;
        if (bits & bit) return false;
        bits |= bit;
        return true;
    }
};

bool read_writes(Scanner& in, std::optional<Writes>& out, std::size_t depth) {
    if (in.null()) {
        out.reset();
        return true;
    }
    Writes w;
    Seen seen;
    const bool ok = in.object(depth, [&](const std::string& key) {
        if (key == "ephemeral_5m_input_tokens")
            return seen.first(0) && in.count(w.ephemeral_5m_input_tokens, depth + 1);
        if (key == "ephemeral_1h_input_tokens")
            return seen.first(1) && in.count(w.ephemeral_1h_input_tokens, depth + 1);
        return in.skip(depth + 1);
    });
    if (ok) out = w;
    return ok;
}

bool read_tokens(Scanner& in, std::optional<Tokens>& out, std::size_t depth) {
    if (in.null()) {
        out.reset();
        return true;
    }
    Tokens t;
    Seen seen;
    const bool ok = in.object(depth, [&](const std::string& key) {
        if (key == "input_tokens") return seen.first(0) && in.count(t.input_tokens, depth + 1);
        if (key == "output_tokens") return seen.first(1) && in.count(t.output_tokens, depth + 1);
        if (key == "cache_read_input_tokens") return seen.first(2) && in.count(t.cache_read_input_tokens, depth + 1);
        if (key == "cache_creation_input_tokens")
            return seen.first(3) && in.count(t.cache_creation_input_tokens, depth + 1);
        if (key == "cache_creation") return seen.first(4) && read_writes(in, t.cache_creation, depth + 1);
        if (key == "speed") return seen.first(5) && in.text(t.speed);
        return in.skip(depth + 1);
    });
    if (ok) out = std::move(t);
    return ok;
}

bool read_message(Scanner& in, std::optional<Message>& out, std::size_t depth) {
    if (in.null()) {
        out.reset();
        return true;
    }
    Message m;
    Seen seen;
    const bool ok = in.object(depth, [&](const std::string& key) {
        if (key == "model") return seen.first(0) && in.text(m.model);
        if (key == "id") return seen.first(1) && in.text(m.id);
        if (key == "usage") return seen.first(2) && read_tokens(in, m.usage, depth + 1);
        return in.skip(depth + 1);
    });
    if (ok) out = std::move(m);
    return ok;
}

}  // namespace

std::optional<Line> read_line(std::string_view bytes) {
    Scanner in(bytes);
    Line line;
    Seen seen;
    const bool ok = in.object(1, [&](const std::string& key) {
        if (key == "type") return seen.first(0) && in.text(line.type);
        if (key == "timestamp") return seen.first(1) && in.text(line.timestamp);
        if (key == "message") return seen.first(2) && read_message(in, line.message, 2);
        if (key == "requestId") return seen.first(3) && in.text(line.requestId);
        return in.skip(2);
    });
    if (!ok || !in.at_end()) return std::nullopt;
    return line;
}

}  // namespace spend
