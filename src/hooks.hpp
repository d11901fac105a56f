#pragma once

#include <string_view>

namespace hooks {

// Whether the program's hook handlers (or its status line) stand in Claude Code's settings.
enum class InstallState { Installed, NotInstalled, Error };

std::string_view to_string(InstallState state);

}  // namespace hooks
