#pragma once

// The toolkit every command body reads its arguments and states with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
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

// The managed state a command needs, or the rejection that names its key and the command.
template <class T>
util::Result<std::shared_ptr<T>> state(const shell::App& app, std::string_view key, const shell::Invocation& call) {
    return shell::state_for<T>(app, key, call.command);
}

// A getter: finds the state, lets `copy` take what it needs under the state's lock, and
// writes the JSON with `write` once the lock is released.
template <class T, class Copy, class Write>
Handler getter(std::string_view key, Copy copy, Write write) {
    return [key, copy = std::move(copy), write = std::move(write)](
               shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto held = state<T>(app, key, call);
        if (!held) return held.error();
        const auto copied = copy(**held);
        return write(copied);
    };
}

}  // namespace commands
