#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/hotkeys.hpp"

namespace fakes {

// Shortcuts held by other programs answer "taken"; the rest register. Its queue takes what
// the test sends; stop() ends the message loop with the value given.
class FakeHotkeyService final : public platform::HotkeyService {
public:
    using Combination = std::pair<std::uint32_t, std::uint32_t>;  // modifiers, virtual key
    std::set<Combination> held_by_others;
    std::optional<Combination> registered;
    int unregisters = 0;
    bool fail_post = false;

    std::uint32_t open_queue() override { return 7; }
    platform::HotkeyMessage next_message() override {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        const auto m = queue_.front();
        queue_.pop_front();
        return m;
    }
    util::Result<void> post_reread(std::uint32_t thread_id) override {
        if (fail_post || thread_id != 7) return util::Error{"Invalid thread identifier."};
        send({platform::HotkeyMessage::Kind::Reread, 0});
        return {};
    }
    void send(platform::HotkeyMessage message) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(message);
        }
        ready_.notify_all();
    }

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

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<platform::HotkeyMessage> queue_;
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
