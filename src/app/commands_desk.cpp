/*
 * Registers the desk commands: switching and reading edit mode, and listing the displays.
 * get_displays reads the saved display setting from the store's look settings and, when the
 * platform display facility is registered, the monitors and their names. It hands all three to
 * display_list.
 */
#include <utility>
#include <vector>

#include "app/commands_args.hpp"
#include "desk.hpp"
#include "platform/displays.hpp"
#include "settings.hpp"

namespace commands {
namespace {

util::Result<Json> set_editing(shell::App& app, const shell::Invocation& call) {
    auto on = read_bool(call, "on");
    if (!on) return on.error();
    return Json(desk::set_edit_mode(app, *on));
}

// Reads the atomic EDITING flag directly, with no argument and no managed state.
util::Result<Json> get_editing(shell::App&, const shell::Invocation&) { return Json(desk::EDITING.load()); }

util::Result<Json> get_displays(shell::App& app, const shell::Invocation& call) {
    auto store = state<settings::Store>(app, "store", call);
    if (!store) return store.error();
    const auto saved = (*store)->look().settings.display;
    std::vector<desk::Display> monitors;
    desk::NameTable names;
    // The facility is registered at start-up; without it there is nothing to list.
    if (const auto facility = app.try_state<platform::Displays>()) {
        monitors = desk::displays(*facility);
        names = desk::name_table(*facility);
    }
    return desk::to_json(desk::display_list(std::move(monitors), names, saved));
}

}  // namespace

void add_desk_commands(Table& table) {
    table.add("set_editing", set_editing);
    table.add("get_editing", get_editing);
    table.add("get_displays", get_displays);
}

}  // namespace commands
