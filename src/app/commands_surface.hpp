#pragma once

// The argument readers behind the surface commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace commands {

// Each reader answers the argument under `key`, or the invalid-argument rejection that
// names the key and the command, then what was wrong.
util::Result<bool> read_bool(const shell::Invocation& call, std::string_view key);
// Any JSON number, whole or fractional.
util::Result<double> read_number(const shell::Invocation& call, std::string_view key);
// A JSON whole number from 0 to 4 294 967 295.
util::Result<std::uint32_t> read_u32(const shell::Invocation& call, std::string_view key);
// Missing or null is none; otherwise a JSON whole number from 0 upwards.
util::Result<std::optional<std::uint64_t>> read_optional_u64(const shell::Invocation& call, std::string_view key);
util::Result<std::string> read_text(const shell::Invocation& call, std::string_view key);
util::Result<media::Action> read_action(const shell::Invocation& call, std::string_view key);
// A list of objects with `id` (text) and `x`, `y`, `width`, `height` (any number, rounded
// half away from zero and saturated to 32 bits); other keys are ignored.
util::Result<std::vector<hover::HitRegion>> read_hit_regions(const shell::Invocation& call, std::string_view key);

// The order get_displays lists the displays in.
using desk::display_order;

}  // namespace commands
