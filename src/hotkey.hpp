#pragma once

#include <string_view>

#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/shortcut.hpp"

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
// The event that carries the status.
inline constexpr std::string_view event_name = "peek";

// The managed state behind get_peek.
// FIXME: off until the hotkey thread is built; nothing is registered, so the status stays off.
class Shortcut {
public:
    util::Guarded<Status> status{Status::Off};
};

}  // namespace hotkey
