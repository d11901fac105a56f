/*
 * Registers show_settings, which opens the settings window and answers null.
 */
#include "app/commands_args.hpp"
#include "app/windows.hpp"

namespace commands {

void add_windows_commands(Table& table) {
    table.add("show_settings", [](shell::App& app, const shell::Invocation&) -> util::Result<Json> {
        app::open_settings(app);
        return Json(nullptr);
    });
}

}  // namespace commands
