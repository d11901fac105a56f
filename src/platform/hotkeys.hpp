#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "util/result.hpp"

namespace platform {

// What the hotkey thread's queue hands out.
struct HotkeyMessage {
    enum class Kind { Pressed, Reread, Other, Stopped };
    Kind kind = Kind::Other;
    int value = 0;  // the system's answer when the loop stopped (0 or -1)
};

// The system-wide shortcut of the calling thread (one identifier, so one shortcut), and that
// thread's message queue, through which the shortcut's presses and re-read requests arrive.
class HotkeyService {
public:
    virtual ~HotkeyService() = default;
    // Creates the calling thread's queue; answers the id other threads post to.
    virtual std::uint32_t open_queue() = 0;
    // Waits for the next message of the queue.
    virtual HotkeyMessage next_message() = 0;
    // Asks the thread `thread_id` to re-read the shortcut; from any thread.
    virtual util::Result<void> post_reread(std::uint32_t thread_id) = 0;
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

struct Keyboard {
    std::shared_ptr<HotkeyService> hotkeys;
    std::shared_ptr<const KeyboardLayout> layout;
};

// The stand-in answers from "desktop.json" in `folder`: shortcuts other programs hold are
// refused, presses are counted there, and the layout is a scan-code table ("us" or "azerty").
Keyboard make_keyboard(const std::optional<std::filesystem::path>& folder);

}  // namespace platform
