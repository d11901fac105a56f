#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace platform {
class Registry;
class Displays;
}  // namespace platform

namespace app {

inline constexpr std::string_view tray_id = "main";
inline constexpr std::string_view tray_tooltip = "Mirevane";

// The tray's four menu items; the update item's text belongs to the updater after start-up.
struct TrayItems {
    shell::TrayItem settings;
    shell::TrayItem edit;
    shell::TrayItem update;
    shell::TrayItem quit;
};

// Makes the four items in menu order; the shell's error when one can't be made.
util::Result<TrayItems> make_tray_items(shell::App& app);

// Whether the taskbar uses the light colour mode: a DWORD SystemUsesLightTheme that isn't 0.
bool taskbar_is_light(platform::Registry& registry);

// The tray icon's edge in pixels (16, 20, 24 or 32) for an effective DPI; 0 means unknown.
std::uint32_t tray_icon_size_for_dpi(std::uint32_t dpi);
// The same for the primary display (the one holding the point (0, 0), else the flagged one).
std::uint32_t tray_icon_size(const platform::Displays& displays);

// The compiled-in glyph for the pair; a size other than 16, 20 and 24 gives the 32-pixel one.
std::span<const std::uint8_t> tray_icon_png(bool light, std::uint32_t size);

// Builds the tray icon "main" with the glyph for the pair, the tooltip and the menu (a
// separator before Quit), opening on either button; clicks go to on_tray_menu.
util::Result<void> build_tray(shell::App& app, const TrayItems& items, bool light, std::uint32_t size);

// The menu's handler: settings, edit (on only), update (install when ready, else check), quit.
void on_tray_menu(shell::App& app, const std::string& item);

// Replaces the tray image with the glyph for the pair; success when there is no tray.
util::Result<void> set_tray_icon(shell::App& app, bool light, std::uint32_t size);

// The pair the tray shows, kept by whoever keeps the icon in step.
struct TrayPair {
    bool light = false;
    std::uint32_t size = 16;
    bool operator==(const TrayPair&) const = default;
};

// One pass of keeping the icon in step: reads the pair again and, when it changed, stores it
// as the pair in force before replacing the image, so a failed change isn't tried again until
// the pair changes once more. Its failure is the line "Changing the tray icon failed: ...".
struct TrayRefresh {
    std::function<TrayPair()> read;
    std::function<util::Result<void>(TrayPair)> apply;
    TrayPair in_force;
    void operator()();
};

// The refresh over the real sources: the registry, the displays and the shell's tray.
std::function<void()> tray_refresher(shell::App& app, const std::shared_ptr<platform::Registry>& registry,
                                     const std::shared_ptr<const platform::Displays>& displays, TrayPair in_force);

// Ends the program as Quit does: the loop ends with code 0, or at once when it has gone.
void quit(shell::App& app);

}  // namespace app
