#pragma once

#include <filesystem>
#include <string>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace shell::loopback {

// The stand-in tray has no notification area to sit in: it shows itself as files in the
// runtime folder, tray.json (id, tooltip, whether the menu is open, the items) and the icon's
// image as tray-icon.png, both readable by the user alone. Clicks arrive through the
// instance socket.
inline constexpr const char* tray_file = "tray.json";
inline constexpr const char* tray_icon_file = "tray-icon.png";

util::Result<void> write_tray(const std::filesystem::path& folder, const TrayMenu& menu);
void remove_tray(const std::filesystem::path& folder);

// An RGBA image as a PNG with stored (uncompressed) data: small icons need no compressor.
std::string plain_png(const TrayImage& image);

}  // namespace shell::loopback
