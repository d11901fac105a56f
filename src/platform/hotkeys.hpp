#pragma once

#include <cstdint>

#include "util/result.hpp"

namespace platform {

// The system-wide shortcut of the calling thread (one identifier, so one shortcut).
class HotkeyService {
public:
    virtual ~HotkeyService() = default;
    // Fails when another program holds the combination or the system refuses it.
    virtual util::Result<void> register_hotkey(std::uint32_t modifiers, std::uint32_t virtual_key) = 0;
    // A failure is of no consequence: nothing was registered.
    virtual void unregister_hotkey() = 0;
};

// The current keyboard layout.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    // The virtual key at a set-1 scan code; 0 when the layout has none there.
    virtual std::uint32_t virtual_key_at(std::uint32_t scan_code) const = 0;
};

// Registrations ask the system not to repeat while the keys are held.
inline constexpr std::uint32_t mod_norepeat = 0x4000;

}  // namespace platform
