// The peek shortcut's text form: parse and fmt.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "hotkey.hpp"

namespace {

using hotkey::Key;

struct ParseCase {
    const char* text;
    std::optional<Key> key;
};

TEST(HotkeyParse, TableOfTexts) {
    const ParseCase cases[] = {
        {"Ctrl+Alt+`", Key{hotkey::mod_control | hotkey::mod_alt, 192}},
        {"Shift+Win+P", Key{hotkey::mod_shift | hotkey::mod_win, 'P'}},
        {"Alt+F12", Key{hotkey::mod_alt, 123}},
        {"Win+F24", Key{hotkey::mod_win, 135}},
        {"Ctrl+F1", Key{hotkey::mod_control, 112}},
        {"Ctrl+Space", Key{hotkey::mod_control, 32}},
        {"Ctrl+0", Key{hotkey::mod_control, '0'}},
        {"Ctrl+Alt+Shift+Win+Z", Key{15, 'Z'}},
        {"", std::nullopt},
        {"A", std::nullopt},
        {"Shift+A", std::nullopt},
        {"Ctrl+a", std::nullopt},
        {"Alt+Ctrl+A", std::nullopt},
        {"Win+Shift+P", std::nullopt},
        {"Ctrl+Ctrl+A", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F01", std::nullopt},
        {"Ctrl+F99999999999", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"+A", std::nullopt},
        {"Ctrl++", std::nullopt},
        {"Ctrl+Tab", std::nullopt},
        {"ctrl+A", std::nullopt},
        {"Ctrl+space", std::nullopt},
        {"Ctrl+\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hotkey::parse(c.text), c.key);
    }
}

TEST(HotkeyFmt, WritesModifiersInOrderThenTheKey) {
    EXPECT_EQ((Key{hotkey::mod_win | hotkey::mod_control, 'Q'}).fmt(), "Ctrl+Win+Q");
    EXPECT_EQ((Key{hotkey::mod_alt, 192}).fmt(), "Alt+`");
    EXPECT_EQ((Key{hotkey::mod_alt, 32}).fmt(), "Alt+Space");
    EXPECT_EQ((Key{hotkey::mod_alt, 135}).fmt(), "Alt+F24");
}

// The normaliser relies on parse accepting every text fmt writes.
TEST(HotkeyRoundTrip, ParseOfFmtGivesTheKey) {
    std::vector<std::uint16_t> keys{32, 192};
    for (std::uint16_t k = '0'; k <= '9'; ++k) keys.push_back(k);
    for (std::uint16_t k = 'A'; k <= 'Z'; ++k) keys.push_back(k);
    for (std::uint16_t k = 112; k <= 135; ++k) keys.push_back(k);
    for (std::uint32_t mods = 0; mods < 16; ++mods) {
        if ((mods & (hotkey::mod_control | hotkey::mod_alt | hotkey::mod_win)) == 0) continue;
        for (const auto k : keys) {
            const Key key{mods, k};
            SCOPED_TRACE(key.fmt());
            EXPECT_EQ(hotkey::parse(key.fmt()), key);
        }
    }
}

}  // namespace
