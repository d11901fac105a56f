#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/hotkeys.hpp"

namespace fakes {

// Shortcuts held by other programs answer "taken"; the rest register.
class FakeHotkeyService final : public platform::HotkeyService {
public:
    using Combination = std::pair<std::uint32_t, std::uint32_t>;  // modifiers, virtual key
    std::set<Combination> held_by_others;
    std::optional<Combination> registered;
    int unregisters = 0;

    util::Result<void> register_hotkey(std::uint32_t modifiers, std::uint32_t virtual_key) override {
        if (registered) return util::Error{"already registered"};
        if (held_by_others.count({modifiers, virtual_key})) return util::Error{"Hot key is already registered."};
        registered = Combination{modifiers, virtual_key};
        return {};
    }
    void unregister_hotkey() override {
        ++unregisters;
        registered.reset();
    }
};

// A layout as a table of scan codes to virtual keys.
class FakeKeyboardLayout final : public platform::KeyboardLayout {
public:
    explicit FakeKeyboardLayout(std::map<std::uint32_t, std::uint32_t> table) : table_(std::move(table)) {}
    std::uint32_t virtual_key_at(std::uint32_t scan_code) const override {
        const auto it = table_.find(scan_code);
        return it == table_.end() ? 0 : it->second;
    }

    // The letters and the backquote key of a US keyboard.
    static FakeKeyboardLayout us() {
        return FakeKeyboardLayout({{0x10, 'Q'}, {0x11, 'W'}, {0x1E, 'A'}, {0x2C, 'Z'}, {0x32, 'M'}, {0x29, 0xC0}});
    }
    // The same keys on a French keyboard: A and Q, Z and W swapped, M beside L.
    static FakeKeyboardLayout azerty() {
        return FakeKeyboardLayout(
            {{0x10, 'A'}, {0x11, 'Z'}, {0x1E, 'Q'}, {0x2C, 'W'}, {0x27, 'M'}, {0x32, 0xBC}, {0x29, 0xDE}});
    }

private:
    std::map<std::uint32_t, std::uint32_t> table_;
};

}  // namespace fakes
