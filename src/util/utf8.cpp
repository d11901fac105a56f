/*
 * Checks, decodes and repairs UTF-8 byte strings. lead_of gives each lead byte's continuation
 * count and the allowed range of the first continuation, and span_at measures one sequence against
 * it. sequence_length and valid accept only well-formed text. next, and decode, count, head and
 * trim built on it, step over each ill-formed byte as one replacement character. repair replaces
 * each maximal ill-formed prefix with a single replacement character.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace util::utf8 {
namespace {

unsigned char byte_at(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// The bounds of the byte after a lead byte that rule out overlong forms, surrogates
// and code points above U+10FFFF; 0 continuation bytes when `lead` starts nothing.
struct Lead {
    // The defaults describe a byte that starts nothing, which is any byte outside C2–F4.
    std::size_t continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead lead_of(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
    // E0 needs A0 or more to rule out overlong three-byte forms, ED allows at most 9F to exclude
    // surrogates, F0 needs 90 or more against overlong four-byte forms, and F4 allows at most 8F
    // so nothing passes U+10FFFF. Later continuation bytes are always 80–BF.
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {};
}

// How many bytes from text[at] belong to a sequence: the whole of a well-formed one,
// else the longest start of one that could still have been well-formed (at least 1).
std::size_t span_at(std::string_view text, std::size_t at, bool& well_formed) {
    const unsigned char b0 = byte_at(text, at);
    well_formed = b0 < 0x80;
    if (well_formed) return 1;
    const Lead lead = lead_of(b0);
    if (lead.continuations == 0) return 1;
    for (std::size_t k = 1; k <= lead.continuations; ++k) {
        // A sequence cut off by the end of the text spans only the bytes present, so "E2 82" at
        // the end spans 2.
        if (at + k >= text.size()) return k;
        const unsigned char b = byte_at(text, at + k);
        const unsigned char low = k == 1 ? lead.low : 0x80;
        const unsigned char high = k == 1 ? lead.high : 0xBF;
        // The span stops before the first byte out of range, so that byte starts the next step. In
        // E2 82 41 the span is 2, and 41 is then read on its own.
        if (b < low || b > high) return k;
    }
    well_formed = true;
    return lead.continuations + 1;
}

}  // namespace

std::size_t sequence_length(std::string_view text, std::size_t at) {
    bool well_formed = false;
    const std::size_t length = span_at(text, at, well_formed);
    // Returns 0 for any ill-formed span, whatever its length.
    return well_formed ? length : 0;
}

bool valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Runs of ASCII, by far the most common text, are checked eight bytes at a time.
        if (text.size() - i >= 8) {
            // memcpy reads the eight bytes with no alignment need. The mask tests the top bit of
            // each byte, so a single non-ASCII byte sends the block to the byte-wise check.
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t length = sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

Char next(std::string_view text, std::size_t at) {
    const std::size_t length = sequence_length(text, at);
    // An ill-formed byte decodes as the replacement character and advances one byte, so a walk
    // over the text never stalls.
    if (length == 0) return {replacement, 1};
    const unsigned char b0 = byte_at(text, at);
    // The lead byte keeps 7, 5, 4 or 3 payload bits and each continuation adds 6. For example, C3
    // A9 gives 3 << 6 | 0x29 = 0xE9.
    char32_t point = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (byte_at(text, at + k) & 0x3F);
    return {point, length};
}

std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Char c = next(text, i);
        out.push_back(c.point);
        i += c.length;
    }
    return out;
}

void append(std::string& out, char32_t point) {
    // Picks the 1-, 2-, 3- or 4-byte form by whether the point is below 0x80, 0x800, 0x10000 or
    // above.
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

std::string encode(std::span<const char32_t> points) {
    std::string out;
    out.reserve(points.size());
    for (const char32_t point : points) append(out, point);
    return out;
}

std::string from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // A high surrogate is joined only with a low surrogate right after it. Any other surrogate
        // unit becomes one replacement character.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            append(out, from_surrogates(unit, units[i + 1]));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append(out, replacement);
        } else {
            append(out, unit);
        }
    }
    return out;
}

std::size_t count(std::string_view text) {
    std::size_t n = 0;
    // Counts the steps next takes, so each ill-formed byte counts as one character.
    for (std::size_t i = 0; i < text.size(); ++n) i += next(text, i).length;
    return n;
}

std::string_view head(std::string_view text, std::size_t limit) {
    std::size_t end = 0;
    // Stops after `limit` characters or at the end of the text, never inside a well-formed
    // sequence.
    for (std::size_t n = 0; n < limit && end < text.size(); ++n) end += next(text, end).length;
    return text.substr(0, end);
}

std::string repair(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        while (run < bytes.size() && byte_at(bytes, run) < 0x80) ++run;
        out.append(bytes.substr(i, run - i));
        i = run;
        if (i >= bytes.size()) break;
        bool well_formed = false;
        const std::size_t length = span_at(bytes, i, well_formed);
        // An ill-formed span, which span_at extends as long as it could still have become
        // well-formed, becomes one replacement character. So E2 82 41 gives one replacement
        // character and then 'A'.
        if (well_formed)
            out.append(bytes.substr(i, length));
        else
            append(out, replacement);
        i += length;
    }
    return out;
}

bool is_white_space(char32_t c) {
    // These are the code points of the Unicode White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Covers C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Char c = next(text, begin);
        if (!is_white_space(c.point)) break;
        begin += c.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Back over at most three continuation bytes to where the last character starts.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (byte_at(text, start) & 0xC0) == 0x80) --start;
        // Decoding within text.substr(0, end) keeps next from reading past end. If the character
        // found does not end exactly at end, the tail is ill-formed and trimming stops. A trailing
        // U+3000 (E3 80 80) backs up three bytes, decodes as white space and is removed.
        const Char c = next(text.substr(0, end), start);
        if (start + c.length != end || !is_white_space(c.point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace util::utf8
