#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// What the desk's own files share; nothing outside the desk includes this.
namespace desk {

// The taskbar or the desktop: bringing them forward isn't an application taking over.
bool is_taskbar_or_desktop(std::string_view class_name);

// Ends the running peek; answers its end, none when no peek ran.
std::optional<std::chrono::steady_clock::time_point> take_peek();

}  // namespace desk
