#include "app/setup.hpp"

#include "app/folders.hpp"
#include "app/windows.hpp"
#include "net.hpp"
#include "platform/apartment.hpp"
#include "platform/known_folders.hpp"

namespace app {

// The steps in their fixed order: each later step finds the states the earlier ones
// registered, and every state is registered before the thread that uses it starts.
util::Result<void> setup(SetupContext& context) {
    const auto folders = platform::make_known_folders(context.getenv);
    if (!context.apartments) context.apartments = platform::make_apartments(state_folder(*folders));

    // Config folder, app theme, settings, writer, store, startup entry, the store registered.
    context.config_folder = config_folder(*folders);
    if (auto r = setup_settings(context); !r) return r;
    setup_desk_settings(context);

    context.caches_folder = caches_folder(*folders);
    setup_hub(context);
    setup_usage_poller(context);
    setup_agents(context);
    // Secure fetches must work from every thread started from here on.
    net::init();
    if (auto r = start_usage_thread(context); !r) return r;

    if (auto r = setup_monitors(context); !r) return r;
    if (auto r = setup_feeds(context); !r) return r;
    if (auto r = setup_upnext(context); !r) return r;

    context.local_data_folder = local_data_folder(*folders);
    setup_focus(context);
    setup_hotkey(context);
    if (auto r = setup_tray_items(context); !r) return r;
    setup_updates(context);
    if (auto r = setup_tray(context); !r) return r;

    if (auto r = setup_windows(context); !r) return r;
    if (auto r = setup_hover(context); !r) return r;
    setup_wallpaper(context);
    setup_daily_pack(context);
    if (auto r = setup_desk(context); !r) return r;
    setup_settings_window(context);
    return {};
}

}  // namespace app
