#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// The tray's files kept in step with its menu. What the tray shows (icon, tooltip, items) is
// written at once, so a failure is the caller's. The menu opening and closing, which clicks can
// queue by the thousand, waits in one pending rewrite that `later` runs after what is queued
// now and that writes the newest menu: a flood of clicks costs one synced write, not one each.
class TrayFiles : public std::enable_shared_from_this<TrayFiles> {
public:
    // Runs work after everything queued before it; false when nothing will run it.
    using Later = std::function<bool(std::function<void()>)>;

    TrayFiles(std::filesystem::path folder, Later later) : folder_(std::move(folder)), later_(std::move(later)) {}

    util::Result<void> show(const TrayMenu& menu);
    // Takes the files away; a pending rewrite then writes nothing.
    void remove();

private:
    util::Result<void> write(const TrayMenu& menu);
    void write_pending();

    const std::filesystem::path folder_;
    const Later later_;
    std::mutex mutex_;
    std::optional<TrayMenu> written_;  // what the files show; none when unknown
    std::optional<TrayMenu> pending_;  // newer, waiting for the queued rewrite
};

// An RGBA image as a PNG with stored (uncompressed) data: small icons need no compressor.
std::string plain_png(const TrayImage& image);

}  // namespace shell::loopback
