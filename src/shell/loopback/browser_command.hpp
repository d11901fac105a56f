#pragma once

#include <optional>
#include <string>

namespace shell::loopback {

// Starts the browser command (split at spaces) with `address` appended as one argument of its
// own, and reaps it when it ends; a command that can't start is logged. No command, nothing.
void run_browser(const std::optional<std::string>& command, const std::string& address);

}  // namespace shell::loopback
