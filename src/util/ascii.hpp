#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Letter case and hexadecimal digits of ASCII only, whatever the locale: protocol
// words, header names, zone names and escapes compare alike on every machine.
namespace util::ascii {

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// 0 to 15 for a hexadecimal digit of either case, else -1.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case hexadecimal digits a byte.
std::string hex_text(std::span<const std::uint8_t> bytes);

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
// The text without spaces and tabs at either end, as protocol headers pad their items.
std::string_view trim_blanks(std::string_view text);

}  // namespace util::ascii
