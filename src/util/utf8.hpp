#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 as the program reads it: only well-formed sequences count (no overlong forms,
// no surrogates, nothing above U+10FFFF).
namespace util::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

// Length of the well-formed sequence that starts at text[at], or 0 when none does.
std::size_t sequence_length(std::string_view text, std::size_t at);
bool valid(std::string_view text);

struct Char {
    char32_t point = 0;
    std::size_t length = 0;  // bytes
};
// The character at text[at] (at < size); a byte that starts no well-formed sequence
// reads as U+FFFD one byte long, so a scan always moves on.
Char next(std::string_view text, std::size_t at);

// The text as code points, each bad byte one U+FFFD.
std::vector<char32_t> decode(std::string_view text);
void append(std::string& out, char32_t point);
std::string encode(std::span<const char32_t> points);
// The character a UTF-16 pair of a high (D800-DBFF) and a low (DC00-DFFF) surrogate stands for.
constexpr char32_t from_surrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
// UTF-16 as the system hands it out: a pair of surrogates is one character, a lone one U+FFFD.
std::string from_utf16(std::u16string_view units);
// Characters as `next` counts them.
std::size_t count(std::string_view text);
// The first `limit` characters.
std::string_view head(std::string_view text, std::size_t limit);

// A well-formed copy: each maximal ill-formed subsequence becomes one U+FFFD, as a
// browser's decoder does it.
std::string repair(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t c);
// U+0000-U+001F and U+007F-U+009F.
bool is_control(char32_t c);

// One character to one in upper or lower case, from the system's Unicode tables; characters whose
// mapping is several characters stay as they are.
char32_t map_case(char32_t c, bool upper);
// The text without White_Space at either end.
std::string_view trim(std::string_view text);

}  // namespace util::utf8
