#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

// What the address parser's files share; other code reads addresses through util/url.hpp.
namespace util::url {

// The parser's mark past the last character.
inline constexpr int end_of_input = -1;

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline Error failure(std::string text) { return Error{std::move(text)}; }

// The percent-encode sets, each a superset of the one before.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, Set set);
void percent_encode_byte(unsigned char c, std::string& out);
// Appends `text` to `out` with every byte of `set` percent-encoded.
void encode_into(std::string_view text, Set set, std::string& out);

// A host as an address's authority holds it: "[v6]", a dotted IPv4 address or a lower-case
// domain for http and https, an opaque host otherwise.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace util::url
