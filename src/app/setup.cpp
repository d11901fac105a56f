#include "app/setup.hpp"

#include "app/config.hpp"
#include "app/folders.hpp"
#include "app/windows.hpp"
#include "platform/known_folders.hpp"
#include "shell/app.hpp"

namespace app {
namespace {

// FIXME: a stand-in tray until the full menu and its icon arrive; only Settings and Quit act yet.
util::Result<void> build_tray(SetupContext& context) {
    shell::TrayMenu menu;
    menu.id = "main";
    menu.tooltip = std::string(product_name);
    menu.items = {
        {"settings", "Settings…"}, {"edit", "Edit layout"}, {"update", "Check for updates"}, {"quit", "Quit"}};
    return context.app.set_tray(std::move(menu), [](shell::App& app, const std::string& item) {
        if (item == "settings") open_settings(app);
        if (item == "quit") app.exit(0);
    });
}

}  // namespace

util::Result<void> setup(SetupContext& context) {
    const auto folders = platform::make_known_folders(context.getenv);

    context.config_folder = config_folder(*folders);
    if (auto r = setup_settings(context); !r) return r;

    context.caches_folder = caches_folder(*folders);
    setup_usage_poller(context);
    setup_agents(context);
    if (auto r = start_usage_thread(context); !r) return r;
    if (auto r = setup_feeds(context); !r) return r;
    if (auto r = setup_upnext(context); !r) return r;

    // At the focus step's place: the notification icon's folder.
    context.local_data_folder = local_data_folder(*folders);
    setup_surface(context);

    if (auto r = build_tray(context); !r) return r;
    if (auto r = setup_windows(context); !r) return r;
    setup_daily_pack(context);
    setup_settings_window(context);
    return {};
}

}  // namespace app
