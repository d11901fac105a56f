/*
 * Registers get_peek, which reads the shortcut's status under its lock and answers it serialized
 * through hotkey::serialize.
 */
#include "app/commands_args.hpp"
#include "hotkey.hpp"

namespace commands {

void add_hotkey_commands(Table& table) {
    table.add("get_peek", getter<hotkey::Shortcut>(
                              "shortcut", [](hotkey::Shortcut& shortcut) { return shortcut.state.lock()->status; },
                              [](hotkey::Status status) { return hotkey::serialize(status); }));
}

}  // namespace commands
