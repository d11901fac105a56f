/*
 * Turns address texts into their escaped forms and back. in_set decides per byte whether a
 * percent-encode set covers it, percent_encode_byte writes the %XX form, and encode_into applies
 * both across a text. percent_decode reverses the escaping, and form_encode with form_serialize
 * build query strings in the form style.
 */
#include "util/url.hpp"

#include <cstddef>

#include "util/ascii.hpp"
#include "util/url_parts.hpp"

// Percent-encoding and form encoding of the texts of an address.
namespace util::url {

bool in_set(unsigned char c, Set set) {
    // Controls, DEL and every byte of a multi-byte UTF-8 character fall in every set, so non-ASCII
    // text is always escaped byte by byte.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::C0: return false;
        case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::SpecialQuery: return in_set(c, Set::Query) || c == '\'';
        case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case Set::Userinfo:
            return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

void percent_encode_byte(unsigned char c, std::string& out) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    // High nibble first, with upper-case digits: byte 0xC3 gives "%C3".
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

void encode_into(std::string_view text, Set set, std::string& out) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set))
            percent_encode_byte(c, out);
        else
            out += ch;
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a % followed by two hex digits decodes, so "a%2Fb" becomes "a/b" while "%4" at the
        // end or "%zz" stays as written. The result can be any bytes, which is why parse_host
        // checks UTF-8 after decoding.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(ascii::hex_value(text[i + 1]) * 16 + ascii::hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A literal "+" is not kept but escaped as %2B, so only a space reads back as "+": "a b+c"
        // gives "a+b%2Bc".
        if (c == ' ')
            out += '+';
        else if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out += ch;
        else
            percent_encode_byte(c, out);
    }
    return out;
}

std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Every pair writes at least "=", so "&" goes only between pairs: ("q","a b") then
        // ("n","1") gives "q=a+b&n=1", and no pairs give an empty text.
        if (!out.empty()) out += '&';
        out += form_encode(name);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

}  // namespace util::url
