#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/guarded.hpp"
#include "util/json.hpp"

namespace hotkey {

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

// Whether the peek shortcut is registered.
enum class Status { On, Off, Taken };
std::string_view to_string(Status status);
// {"status": "on" | "off" | "taken"}
util::json::Value serialize(Status status);

// The managed state behind get_peek.
// FIXME: off until the hotkey thread is built; nothing is registered, so the status stays off.
class Shortcut {
public:
    util::Guarded<Status> status{Status::Off};
};

}  // namespace hotkey
