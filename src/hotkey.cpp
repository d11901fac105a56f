/*
 * Runs the peek shortcut on its own thread, which registers the key, calls toggle on each press,
 * and re-registers when asked. Settings changes store the new key in the shared guarded state.
 * Once the thread has marked itself ready with its id, they post it a re-read message. Each status
 * change is emitted to the pages as the "peek" event.
 */
#include "hotkey.hpp"

#include <cstddef>
#include <iterator>
#include <string>

#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"

namespace hotkey {

std::string_view to_string(Status status) {
    switch (status) {
        case Status::On: return "on";
        case Status::Off: return "off";
        case Status::Taken: return "taken";
    }
    // Reached only for a value outside the enum.
    return "off";
}

util::json::Value serialize(Status status) {
    util::json::Value v = util::json::Value::object();
    v["status"] = std::string(to_string(status));
    return v;
}

void set_status(shell::App& app, Shortcut& shortcut, Status status) {
    auto held = shortcut.state.lock();
    // An unchanged status returns early, so the event fires only on a change.
    if (held->status == status) return;
    held->status = status;
    // Emitted under the lock so two changes reach the pages in the order they were made.
    if (auto sent = app.emit(event_name, serialize(status)); !sent)
        util::diag("Emitting the peek event failed: " + sent.error().text);
}

std::uint32_t us_scan_code(std::uint16_t key) {
    // Letters by the rows of a US keyboard.
    constexpr std::string_view rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    constexpr std::uint32_t row_starts[] = {0x10, 0x1E, 0x2C};
    constexpr std::uint16_t backquote_key = 192;
    // Digits: '1'..'9' map to 2..10 and '0' to 11. Letters are found by row: 'D' is at index 2 of
    // "ASDFGHJKL", giving 0x1E + 2 = 0x20. Any other key gives 0.
    if (key >= '1' && key <= '9') return key - '1' + 2u;
    if (key == '0') return 11;
    if (key == backquote_key) return 0x29;
    if (key < 'A' || key > 'Z') return 0;
    for (std::size_t r = 0; r < std::size(rows); ++r)
        if (const auto at = rows[r].find(static_cast<char>(key)); at != std::string_view::npos)
            return row_starts[r] + static_cast<std::uint32_t>(at);
    return 0;
}

std::uint32_t virtual_key(const platform::KeyboardLayout& layout, std::uint16_t key) {
    const auto scan = us_scan_code(key);
    const auto mapped = scan ? layout.virtual_key_at(scan) : 0;
    // Falls back to the key as given when it has no scan code or the layout has no key at that
    // place.
    return mapped ? mapped : key;
}

Status register_shortcut(platform::HotkeyService& service, const platform::KeyboardLayout& layout,
                         const std::optional<Key>& key) {
    // Always unregisters first, so an off or refused shortcut leaves nothing registered.
    service.unregister_hotkey();
    if (!key) return Status::Off;
    // mod_norepeat keeps a held key from reporting repeated presses.
    const auto done = service.register_hotkey(key->modifiers | platform::mod_norepeat, virtual_key(layout, key->key));
    if (done) return Status::On;
    util::diag("Windows refused the peek shortcut " + key->fmt() + ": " + done.error().text);
    return Status::Taken;
}

util::Result<void> request_reread(Shortcut& shortcut, const std::optional<Key>& key, const Poster& post) {
    std::uint32_t thread_id = 0;
    {
        auto held = shortcut.state.lock();
        const bool changed = held->key != key;
        held->key = key;
        // A Taken status posts even when nothing changed, so the thread retries the registration,
        // which may now succeed.
        if (!held->ready || (!changed && !held->post_pending && held->status != Status::Taken)) return {};
        thread_id = held->thread_id;
        // Cleared before posting, then set again if the post fails, so the next request retries.
        held->post_pending = false;
    }
    // Posted with the lock let go: the thread message is no work to do while the state is held.
    auto posted = post(thread_id);
    if (!posted) shortcut.state.lock()->post_pending = true;
    return posted;
}

void run(shell::App& app, Shortcut& shortcut, platform::HotkeyService& service, const platform::KeyboardLayout& layout,
         const std::function<void()>& toggle) {
    using Kind = platform::HotkeyMessage::Kind;
    // Ready and the thread id are published only after the queue exists, so request_reread never
    // posts to a thread without one.
    const auto id = service.open_queue();
    std::optional<Key> key;
    {
        auto held = shortcut.state.lock();
        held->ready = true;
        held->thread_id = id;
        key = held->key;
    }
    for (;;) {
        set_status(app, shortcut, register_shortcut(service, layout, key));
        // Messages are handled until a re-read arrives, then the outer loop registers the new key.
        for (bool reread = false; !reread;) {
            const auto message = service.next_message();
            switch (message.kind) {
                case Kind::Stopped:
                    util::diag("The hotkey thread's message loop stopped (" + std::to_string(message.value) +
                               "); the peek shortcut is off.");
                    set_status(app, shortcut, Status::Off);
                    return;
                case Kind::Pressed:
                    if (toggle) toggle();
                    break;
                case Kind::Reread:
                    key = shortcut.state.lock()->key;
                    reread = true;
                    break;
                case Kind::Other: break;
            }
        }
    }
}

util::Result<void> start(shell::App& app, const std::shared_ptr<Shortcut>& shortcut, platform::Keyboard keyboard,
                         std::function<void()> toggle, const Spawn& spawn) {
    // The lambda holds its own shared_ptr copy, so the Shortcut outlives the caller's copy for the
    // detached thread.
    auto thread = spawn("hotkey", [&app, shortcut, keyboard = std::move(keyboard), toggle = std::move(toggle)] {
        run(app, *shortcut, *keyboard.hotkeys, *keyboard.layout, toggle);
    });
    if (!thread) return thread.error();
    thread->detach();
    return {};
}

void settings_changed(shell::App& app, const settings::Settings&, settings::Settings& applied) {
    const auto shortcut = app.try_state<Shortcut>();
    if (!shortcut) return;
    const Poster post = [&shortcut](std::uint32_t thread_id) -> util::Result<void> {
        // post is empty before a thread exists, which is reported as an error rather than called.
        if (!shortcut->post) return util::Error{"the hotkey thread can't be reached"};
        return shortcut->post(thread_id);
    };
    if (auto posted = request_reread(*shortcut, parse(applied.peekHotkey), post); !posted)
        util::diag("Asking the hotkey thread for the new peek shortcut failed: " + posted.error().text);
}

}  // namespace hotkey
