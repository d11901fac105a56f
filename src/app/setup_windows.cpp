/*
 * Start-up steps that fill a SetupContext in order: the tray's menu items, then the tray with the
 * display facility it reads, then the layer window, and last the settings window when the command
 * line asks for it. setup_tray depends on setup_tray_items having run. It leaves behind the pair
 * in force and a refresher that starts from that pair.
 */
#include "app/setup.hpp"

#include "app/entry.hpp"
#include "app/folders.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "platform/displays.hpp"
#include "platform/known_folders.hpp"
#include "platform/registry.hpp"
#include "shell/app.hpp"

namespace app {

util::Result<void> setup_tray_items(SetupContext& context) {
    auto items = make_tray_items(context.app);
    if (!items) return items.error();
    context.tray_items = std::move(*items);
    return {};
}

util::Result<void> setup_tray(SetupContext& context) {
    shell::App& app = context.app;
    if (!context.tray_items) return util::Error{"the tray's menu items weren't made"};
    // Displays made here read displays.json in the state folder when an environment reader is
    // given; otherwise make_displays gets no description.
    if (!context.displays) {
        std::optional<std::filesystem::path> description;
        if (context.getenv)
            if (auto folder = state_folder(*platform::make_known_folders(context.getenv)))
                description = *folder / "displays.json";
        context.displays = platform::make_displays(description);
    }
    app.manage(context.displays);

    // Without a registry the taskbar counts as dark.
    const TrayPair pair{context.registry && taskbar_is_light(*context.registry), tray_icon_size(*context.displays)};
    if (auto built = build_tray(app, *context.tray_items, pair.light, pair.size); !built) return built;
    // From here the desk thread owns the pair in force.
    context.tray_pair = pair;
    // The refresher starts from the same pair, so its first pass changes nothing until the taskbar
    // mode or the DPI changes.
    context.tray_refresh = tray_refresher(app, context.registry, context.displays, pair);
    return {};
}

util::Result<void> setup_windows(SetupContext& context) {
    auto layer = build_layer_window(context.app);
    // Only the failure matters here; the window's handle is dropped.
    if (!layer) return layer.error();
    return {};
}

void setup_settings_window(SetupContext& context) {
    if (settings_flag_given(context.args)) open_settings(context.app);
}

}  // namespace app
