/*
 * Decides whether a page may call a shell command. A capability grants a call only when its window
 * list and its command list both name it exactly, and a local_only capability also refuses pages
 * from another origin. A refused call gets a fixed rejection text.
 */
#include "shell/capability.hpp"

#include <algorithm>

namespace shell {

bool is_shell_command(std::string_view command) { return command.starts_with("plugin:"); }

bool allows(const Capability& capability, std::string_view command, std::string_view window, bool own_origin) {
    if (capability.local_only && !own_origin) return false;
    const auto has = [](const std::vector<std::string>& list, std::string_view item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    return has(capability.windows, window) && has(capability.commands, command);
}

std::string not_allowed_text(std::string_view command, std::string_view window) {
    return std::string(command) + " not allowed on window \"" + std::string(window) + "\": no capability grants it";
}

}  // namespace shell
