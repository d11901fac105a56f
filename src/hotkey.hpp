#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/hotkeys.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/shortcut.hpp"
#include "util/thread.hpp"

namespace shell {
class App;
}
namespace settings {
struct Settings;
}

namespace hotkey {

// The shortcut's text form is a settings rule as well, so it lives in util.
using util::shortcut::Key;
using util::shortcut::mod_alt;
using util::shortcut::mod_control;
using util::shortcut::mod_shift;
using util::shortcut::mod_win;
using util::shortcut::parse;

// Whether the peek shortcut is registered.
enum class Status { On, Off, Taken };
std::string_view to_string(Status status);
// {"status": "on" | "off" | "taken"}
util::json::Value serialize(Status status);

struct ShortcutState {
    std::optional<Key> key;       // the shortcut in force
    bool ready = false;           // the hotkey thread has its message queue
    std::uint32_t thread_id = 0;  // the hotkey thread, for posting to it
    Status status = Status::Off;
    // A re-read post failed: the next request posts even when the shortcut is unchanged.
    bool post_pending = false;
};

// Asks the hotkey thread to re-read the shortcut.
using Poster = std::function<util::Result<void>(std::uint32_t thread_id)>;

// The managed state of the peek shortcut; the peek event is emitted under its lock.
class Shortcut {
public:
    explicit Shortcut(std::optional<Key> key = std::nullopt, Poster post = {})
        : state(ShortcutState{key}), post(std::move(post)) {}
    util::Guarded<ShortcutState> state;
    // How a settings change reaches the thread; none before a thread exists.
    const Poster post;
};

// Stores `status` and emits `peek` when it changed.
inline constexpr std::string_view event_name = "peek";
void set_status(shell::App& app, Shortcut& shortcut, Status status);

// The key's set-1 scan code on a US keyboard; 0 for Space and F1-F24, which are used as
// they are.
std::uint32_t us_scan_code(std::uint16_t key);

// The virtual key for `key` by its place on a US keyboard in the current layout, so a
// shortcut names the same physical key on every layout.
std::uint32_t virtual_key(const platform::KeyboardLayout& layout, std::uint16_t key);

// Replaces the registration with `key`'s (none unregisters) and answers the status;
// a refusal prints one line.
Status register_shortcut(platform::HotkeyService& service, const platform::KeyboardLayout& layout,
                         const std::optional<Key>& key);

// Stores `key` and, once the thread is ready, posts the re-read when the shortcut changed,
// the last registration was refused, or an earlier post failed. Before the thread is ready it
// only stores: the thread reads the shortcut when it starts.
util::Result<void> request_reread(Shortcut& shortcut, const std::optional<Key>& key, const Poster& post);

// The hotkey thread's body: registers the shortcut, then turns presses into `toggle` and
// re-read requests into a new registration until the message loop stops.
void run(shell::App& app, Shortcut& shortcut, platform::HotkeyService& service, const platform::KeyboardLayout& layout,
         const std::function<void()>& toggle);

using Spawn = util::Spawn;
// Starts the thread "hotkey" (detached: it runs until the process ends).
util::Result<void> start(shell::App& app, const std::shared_ptr<Shortcut>& shortcut, platform::Keyboard keyboard,
                         std::function<void()> toggle, const Spawn& spawn);

// The peek-shortcut part of a settings change.
void settings_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);

}  // namespace hotkey
