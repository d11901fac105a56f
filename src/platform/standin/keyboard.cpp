/*
 * Stands in for the hotkey service and the keyboard layout, driven by desktop.json. A watcher
 * hands each parsed description to take, which stores the shortcuts other programs hold, the
 * layout and a running count of presses. New presses become Pressed messages in a queue that
 * next_message drains, and post_reread adds Reread messages. Destruction wakes a waiting reader,
 * which gets Stopped once the queue is empty. One mutex guards all of this state.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/hotkeys.hpp"
#include "platform/standin/description.hpp"

namespace platform {
namespace {

using standin::Described;

using Table = std::map<std::uint32_t, std::uint32_t>;

// Set-1 scan codes of the main block to virtual keys.
Table us_table() {
    Table t;
    const char* digits = "1234567890";
    // Digits 1 to 0 sit on scan codes 0x02 to 0x0B. A letter's virtual key is its upper-case ASCII
    // code, e.g. scan code 0x10 maps to 'Q' (0x51).
    for (std::uint32_t i = 0; i < 10; ++i) t[0x02 + i] = static_cast<unsigned char>(digits[i]);
    const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const std::uint32_t starts[] = {0x10, 0x1E, 0x2C};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::uint32_t i = 0; rows[r][i]; ++i) t[starts[r] + i] = static_cast<unsigned char>(rows[r][i]);
    t[0x29] = 0xC0;  // the backquote key
    t[0x39] = 0x20;  // space
    return t;
}

// A French keyboard: A and Q, Z and W swapped, M beside L, a comma where the US M is.
Table azerty_table() {
    // Built on the US table, so digits, space and any code not rewritten below keep their US
    // mapping.
    Table t = us_table();
    const char* rows[] = {"AZERTYUIOP", "QSDFGHJKLM", "WXCVBN"};
    const std::uint32_t starts[] = {0x10, 0x1E, 0x2C};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::uint32_t i = 0; rows[r][i]; ++i) t[starts[r] + i] = static_cast<unsigned char>(rows[r][i]);
    t[0x32] = 0xBC;
    t[0x29] = 0xDE;
    return t;
}

// This is the only id open_queue hands out, and post_reread accepts no other.
constexpr std::uint32_t queue_thread_id = 1;

class StandinKeyboard final : public HotkeyService, public KeyboardLayout {
public:
    void watch(const std::filesystem::path& description) {
        // The desktop's stand-in reports a description that doesn't parse.
        watcher_ = std::make_unique<standin::Watcher>(description, no_window, false,
                                                      [this](Described d) { take(std::move(d)); });
    }
    ~StandinKeyboard() override {
        // The watcher is released first, before the members take uses are destroyed. closed_ then
        // wakes every waiting next_message.
        watcher_.reset();
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }

    util::Result<void> register_hotkey(std::uint32_t modifiers, std::uint32_t virtual_key) override {
        std::lock_guard lock(mutex_);
        // Only one shortcut can be registered at a time. A second register fails until
        // unregister_hotkey is called.
        if (registered_) return util::Error{"Hot key is already registered."};
        // mod_norepeat is masked off, so a shortcut another program holds matches whether or not
        // the repeat flag was asked for.
        const std::pair wanted{modifiers & ~mod_norepeat, virtual_key};
        if (std::find(taken_.begin(), taken_.end(), wanted) != taken_.end())
            return util::Error{"Hot key is already registered."};
        registered_ = true;
        return {};
    }
    void unregister_hotkey() override {
        std::lock_guard lock(mutex_);
        registered_ = false;
    }
    std::uint32_t open_queue() override {
        std::lock_guard lock(mutex_);
        open_ = true;
        return queue_thread_id;
    }
    HotkeyMessage next_message() override {
        std::unique_lock lock(mutex_);
        // Messages still queued are handed out after closing. Stopped comes only when the queue is
        // empty.
        ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return HotkeyMessage{HotkeyMessage::Kind::Stopped, 0};
        const auto kind = queue_.front();
        queue_.pop_front();
        return HotkeyMessage{kind, 0};
    }
    util::Result<void> post_reread(std::uint32_t thread_id) override {
        {
            std::lock_guard lock(mutex_);
            // Reread is refused before open_queue, for any other id, and after closing.
            if (!open_ || thread_id != queue_thread_id || closed_) return util::Error{"Invalid thread identifier."};
            queue_.push_back(HotkeyMessage::Kind::Reread);
        }
        ready_.notify_all();
        return {};
    }
    std::uint32_t virtual_key_at(std::uint32_t scan_code) const override {
        std::lock_guard lock(mutex_);
        // Scan codes missing from the table give 0.
        const auto& table = azerty_ ? azerty_table_ : us_table_;
        const auto it = table.find(scan_code);
        return it == table.end() ? 0 : it->second;
    }

private:
    void take(Described d) {
        {
            std::lock_guard lock(mutex_);
            taken_ = std::move(d.taken);
            azerty_ = d.layout == "azerty";
            // Presses counted in the description reach the queue only while the shortcut is registered.
            const auto added = d.presses > presses_ && seen_ ? d.presses - presses_ : 0;
            presses_ = d.presses;
            seen_ = true;
            if (registered_)
                for (std::uint64_t i = 0; i < added; ++i) queue_.push_back(HotkeyMessage::Kind::Pressed);
        }
        ready_.notify_all();
    }

    const Table us_table_ = us_table();
    const Table azerty_table_ = azerty_table();
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<HotkeyMessage::Kind> queue_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> taken_;
    bool azerty_ = false;
    bool registered_ = false;
    bool open_ = false;
    bool closed_ = false;
    bool seen_ = false;
    std::uint64_t presses_ = 0;
    std::unique_ptr<standin::Watcher> watcher_;
};

}  // namespace

Keyboard make_keyboard(const std::optional<std::filesystem::path>& folder) {
    auto keyboard = std::make_shared<StandinKeyboard>();
    // Without a folder nothing is watched, so no presses or held shortcuts arrive and the US
    // layout stays.
    if (folder) keyboard->watch(*folder / "desktop.json");
    // The one shared object serves as both the hotkey service and the layout.
    return Keyboard{keyboard, keyboard};
}

}  // namespace platform
