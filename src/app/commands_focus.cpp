/*
 * Registers the focus_timer command, which reads an optional end offset and a minute count from
 * the call, then arms the focus timer at the time reported by the timer's own clock.
 */
#include "app/commands_args.hpp"
#include "focus.hpp"

namespace commands {
namespace {

util::Result<Json> focus_timer(shell::App& app, const shell::Invocation& call) {
    auto timer = state<focus::Timer>(app, "focus", call);
    if (!timer) return timer.error();
    auto ends_in_ms = read_optional_u64(call, "endsInMs");
    if (!ends_in_ms) return ends_in_ms.error();
    auto minutes = read_u32(call, "minutes");
    if (!minutes) return minutes.error();
    // Both arguments are checked before arm runs, so a rejected call leaves the timer untouched.
    focus::arm(**timer, *ends_in_ms, *minutes, focus::now((**timer).clock->now()));
    return Json(nullptr);
}

}  // namespace

void add_focus_commands(Table& table) { table.add("focus_timer", focus_timer); }

}  // namespace commands
