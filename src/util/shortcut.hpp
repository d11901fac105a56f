#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text form of a keyboard shortcut, as the settings store it and the hotkey registers it.
namespace util::shortcut {

// Windows modifier flags.
inline constexpr std::uint32_t mod_alt = 1;
inline constexpr std::uint32_t mod_control = 2;
inline constexpr std::uint32_t mod_shift = 4;
inline constexpr std::uint32_t mod_win = 8;

// A parsed peek shortcut: modifier flags and a key code ("A"-"Z", "0"-"9" as their
// character codes, Space 32, the backquote key 192, F1-F24 as 112-135).
struct Key {
    std::uint32_t modifiers = 0;
    std::uint16_t key = 0;

    bool operator==(const Key&) const = default;

    // The canonical text: Ctrl+, Alt+, Shift+, Win+ in that order, then the key.
    std::string fmt() const;
};

// A shortcut in the text form fmt() writes, or none (the empty text included).
std::optional<Key> parse(std::string_view text);

}  // namespace util::shortcut
