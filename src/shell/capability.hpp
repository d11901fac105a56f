#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Which of the shell's own commands ("plugin:...") the pages may call. The program's
// own commands are outside it: they are never checked here.
struct Capability {
    std::vector<std::string> windows;   // labels it applies to
    std::vector<std::string> commands;  // shell commands it grants
    bool local_only = true;             // only pages of the program's own origin
};

// True for a name that belongs to the shell rather than the program.
bool is_shell_command(std::string_view command);

// Whether a page in window `window`, loaded from our origin or not, may call the shell command.
bool allows(const Capability& capability, std::string_view command, std::string_view window, bool own_origin);

// The rejection for a shell command the capability doesn't grant; names the command.
std::string not_allowed_text(std::string_view command, std::string_view window);

}  // namespace shell
