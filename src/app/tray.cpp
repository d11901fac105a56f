/*
 * Builds the notification-area icon and its menu, and keeps the icon matched to the taskbar's
 * colour mode and the primary display's DPI. The light flag comes from a registry value, and the
 * size comes from the DPI snapped to 16, 20, 24 or 32 pixels. Together they pick a compiled-in
 * PNG, which is decoded to RGBA for the shell. on_tray_menu dispatches on the item ids that
 * make_tray_items assigns. tray_refresher wraps a TrayRefresh that compares the pair on each call
 * and replaces the image only when it differs.
 */
#include "app/tray.hpp"

#include <cmath>
#include <limits>

#include "app/icon.hpp"
#include "app/windows.hpp"
#include "desk.hpp"
#include "platform/displays.hpp"
#include "platform/registry.hpp"
#include "updates.hpp"
#include "util/diag.hpp"

namespace app {

// Generated from packs/tray at build time.
std::span<const std::uint8_t> embedded_tray_png(bool light, unsigned size);

namespace {

constexpr std::string_view personalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

util::Result<shell::TrayImage> tray_image(bool light, std::uint32_t size) {
    // A glyph that fails to decode ends the build or the change with the decoder's error.
    auto icon = decode_png(tray_icon_png(light, size));
    if (!icon) return icon.error();
    return shell::TrayImage{icon->width, icon->height, std::move(icon->rgba)};
}

}  // namespace

util::Result<TrayItems> make_tray_items(shell::App& app) {
    // The ids given here are the strings on_tray_menu compares, so renaming one needs both places
    // changed.
    auto settings = app.make_menu_item("settings", "Settings\u2026");
    if (!settings) return settings.error();
    auto edit = app.make_menu_item("edit", "Edit layout");
    if (!edit) return edit.error();
    auto update = app.make_menu_item("update", std::string(updates::check_label));
    if (!update) return update.error();
    auto quit_item = app.make_menu_item("quit", "Quit");
    if (!quit_item) return quit_item.error();
    return TrayItems{std::move(*settings), std::move(*edit), std::move(*update), std::move(*quit_item)};
}

bool taskbar_is_light(platform::Registry& registry) {
    const auto value = registry.get(personalize, "SystemUsesLightTheme");
    // A missing value, or one of another type, reads as dark.
    return value && value->type == platform::RegType::Dword && value->dword != 0;
}

std::uint32_t tray_icon_size_for_dpi(std::uint32_t dpi) {
    // 16 is also the answer when the DPI is unknown.
    double pixels = 16;
    if (dpi != 0) {
        // std::round rounds halves away from zero.
        const double figure = std::round(static_cast<double>(dpi) / 96.0 * 16.0);
        // The clamp keeps the cast below in range for huge DPIs. Examples: 120 gives 20 and so 20;
        // 144 gives 24 and so 24; 108 gives 18 and so 20; 168 gives 28 and so 32.
        pixels = std::min(figure, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    }
    const auto figure = static_cast<std::uint32_t>(pixels);
    if (figure < 18) return 16;
    if (figure < 22) return 20;
    if (figure < 28) return 24;
    return 32;
}

std::uint32_t tray_icon_size(const platform::Displays& displays) {
    const auto monitors = displays.monitors();
    const auto* primary = primary_monitor(monitors);
    // Without a primary display the DPI counts as unknown, so the icon is 16.
    return tray_icon_size_for_dpi(primary ? primary->dpi : 0);
}

std::span<const std::uint8_t> tray_icon_png(bool light, std::uint32_t size) {
    // Only the four sizes have embedded glyphs. tray_icon_size_for_dpi yields no other size, so
    // this fallback matters only for direct callers.
    if (size != 16 && size != 20 && size != 24) size = 32;
    return embedded_tray_png(light, size);
}

util::Result<void> build_tray(shell::App& app, const TrayItems& items, bool light, std::uint32_t size) {
    auto image = tray_image(light, size);
    if (!image) return image.error();
    shell::TrayMenu menu;
    menu.id = std::string(tray_id);
    menu.tooltip = std::string(tray_tooltip);
    menu.icon = std::move(*image);
    shell::TrayItem separator;
    separator.separator = true;
    // Items are copied into the menu, with the separator between Update and Quit.
    menu.items = {items.settings, items.edit, items.update, separator, items.quit};
    menu.menu_on_left_click = true;
    return app.set_tray(std::move(menu), on_tray_menu);
}

void on_tray_menu(shell::App& app, const std::string& item) {
    if (item == "settings") {
        open_settings(app);
    } else if (item == "edit") {
        // Only on: the layer page ends edit mode itself.
        (void)desk::set_edit_mode(app, true);
    } else if (item == "update") {
        // No Updater registered means the item does nothing.
        const auto updater = app.try_state<updates::Updater>();
        if (!updater) return;
        // The view is read once to choose; the view that install or check answers is dropped.
        if (updater->view().status == updates::Status::Ready)
            (void)updates::install(*updater);
        else
            (void)updates::check(*updater);
    } else if (item == "quit") {
        quit(app);
    }
}

util::Result<void> set_tray_icon(shell::App& app, bool light, std::uint32_t size) {
    // No tray yet, so the glyph isn't even decoded.
    if (!app.has_tray(tray_id)) return {};
    auto image = tray_image(light, size);
    if (!image) return image.error();
    return app.set_tray_icon(tray_id, std::move(*image));
}

void TrayRefresh::operator()() {
    const TrayPair now = read();
    // TrayPair's defaulted == compares both the mode and the size.
    if (now == in_force) return;
    in_force = now;
    if (auto changed = apply(now); !changed) util::diag("Changing the tray icon failed: " + changed.error().text);
}

std::function<void()> tray_refresher(shell::App& app, const std::shared_ptr<platform::Registry>& registry,
                                     const std::shared_ptr<const platform::Displays>& displays, TrayPair in_force) {
    // Held in a shared_ptr so every copy of the returned function shares one in_force.
    auto refresh = std::make_shared<TrayRefresh>();
    // A null registry reads as dark, and null displays read as 16 pixels.
    refresh->read = [registry, displays] {
        return TrayPair{registry && taskbar_is_light(*registry), displays ? tray_icon_size(*displays) : 16};
    };
    // Captures app by reference, so the returned function must not run after the app is gone.
    refresh->apply = [&app](TrayPair pair) { return set_tray_icon(app, pair.light, pair.size); };
    refresh->in_force = in_force;
    return [refresh] { (*refresh)(); };
}

void quit(shell::App& app) {
    // The loop ends after this step; the exit hooks save the settings that are still pending.
    app.exit(0);
}

}  // namespace app
