/*
 * Converts between a shortcut's text form and its Key form. parse splits the text at the last '+',
 * reads the part before it as modifier names against one ordered table, and hands the part after
 * it to parse_key. fmt walks the same table and key-code ranges in reverse. For a Key that parse
 * produced, fmt gives text that parses back to an equal Key.
 */
#include "util/shortcut.hpp"

#include <array>
#include <utility>

namespace util::shortcut {
namespace {

// Key codes as the header's Key describes them; F2 to F23 lie between key_f1 and key_f24, one
// apart.
constexpr std::uint16_t key_space = 32;
constexpr std::uint16_t key_backquote = 192;
constexpr std::uint16_t key_f1 = 112;
constexpr std::uint16_t key_f24 = 135;

// The order modifiers are written in; each may appear once.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 4> modifier_names{{
    {"Ctrl", mod_control},
    {"Alt", mod_alt},
    {"Shift", mod_shift},
    {"Win", mod_win},
}};

// Lowercase letters are refused. An F number must not start with 0 and must be 1 to 24, so "F0",
// "F25" and "F07" all fail.
std::optional<std::uint16_t> parse_key(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c == '`') return key_backquote;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return static_cast<std::uint16_t>(c);
        return std::nullopt;
    }
    if (name == "Space") return key_space;
    if (name.size() < 2 || name[0] != 'F' || name[1] < '1' || name[1] > '9') return std::nullopt;
    unsigned number = 0;
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps the number small on long input: "F100" fails at 100.
        if (number > 24) return std::nullopt;
    }
    // Example: "F5" gives 112 - 1 + 5 = 116.
    return static_cast<std::uint16_t>(key_f1 - 1 + number);
}

}  // namespace

std::optional<Key> parse(std::string_view text) {
    // Splitting at the last '+' leaves a key with no '+' in it; text with no '+' has no modifier
    // and fails.
    const auto last = text.rfind('+');
    if (last == std::string_view::npos) return std::nullopt;
    std::uint32_t modifiers = 0;
    std::size_t next_entry = 0;
    std::string_view rest = text.substr(0, last);
    for (;;) {
        const auto plus = rest.find('+');
        const std::string_view name = rest.substr(0, plus);
        bool matched = false;
        // The search starts past the last match, so names must follow the table's order and none
        // may repeat: "Alt+Ctrl+A" and "Ctrl+Ctrl+A" both fail, and so does an empty name as in
        // "+A".
        for (std::size_t i = next_entry; i < modifier_names.size(); ++i) {
            if (modifier_names[i].first == name) {
                modifiers |= modifier_names[i].second;
                next_entry = i + 1;
                matched = true;
                break;
            }
        }
        if (!matched) return std::nullopt;
        if (plus == std::string_view::npos) break;
        rest.remove_prefix(plus + 1);
    }
    // Shift alone is refused. Example: "Ctrl+Shift+F5" gives modifiers 2 | 4 = 6 and key 116.
    if ((modifiers & (mod_control | mod_alt | mod_win)) == 0) return std::nullopt;
    const auto key = parse_key(text.substr(last + 1));
    if (!key) return std::nullopt;
    return Key{modifiers, *key};
}

std::string Key::fmt() const {
    std::string out;
    for (const auto& [name, flag] : modifier_names) {
        if (modifiers & flag) {
            out += name;
            out += '+';
        }
    }
    if (key == key_space) {
        out += "Space";
    } else if (key == key_backquote) {
        out += '`';
    } else if (key >= key_f1 && key <= key_f24) {
        out += 'F';
        out += std::to_string(key - key_f1 + 1);
    } else {
        // Letters and digits are stored as their character codes, so the code turns straight back
        // into the character.
        out += static_cast<char>(key);
    }
    return out;
}

}  // namespace util::shortcut
