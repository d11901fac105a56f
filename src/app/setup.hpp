#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/threads.hpp"
#include "app/tray.hpp"
#include "util/result.hpp"

namespace shell {
class App;
}
namespace settings {
struct Settings;
}
namespace desk {
struct Duties;
}
namespace platform {
struct Rect;
class Registry;
class Clock;
class Displays;
struct Desktop;
}
namespace util {
template <class T>
class Channel;
namespace feed {
struct Wake;
}
}  // namespace util

namespace app {

// What the setup hook works out and hands from step to step; nothing of it
// outlives the call except through managed states and threads.
struct SetupContext {
    shell::App& app;
    std::vector<std::string> args;
    // Environment lookup, so tests can pass their own.
    std::function<std::optional<std::string>(const std::string&)> getenv;

    std::optional<std::filesystem::path> config_folder;
    std::optional<std::filesystem::path> caches_folder;
    std::optional<std::filesystem::path> local_data_folder;

    // The record as it stood after the startup entry was brought in line.
    std::shared_ptr<const settings::Settings> record;

    // The current user's registry and the clock, made by setup_settings unless a test set them.
    std::shared_ptr<platform::Registry> registry;
    std::shared_ptr<const platform::Clock> clock;

    // The desktop's windows and pointer, from the hover step to the desk's.
    std::shared_ptr<platform::Desktop> desktop;

    // The usage thread's wake receiver, from the Poller's step until its thread starts.
    std::shared_ptr<util::Channel<util::feed::Wake>> usage_wake;

    // How threads are created; empty means the system's. Tests make chosen names fail.
    CreateThread create_thread;
    // The apartments the desk, volume and focus threads join first; made by setup unless a
    // test set them.
    std::shared_ptr<platform::Apartments> apartments;

    // The displays (registered at the tray step), the tray's menu items, the icon pair the
    // tray step built with and the refresh the desk thread runs on every pass.
    std::shared_ptr<platform::Displays> displays;
    std::optional<TrayItems> tray_items;
    TrayPair tray_pair;
    std::function<void()> tray_refresh;
};

// The creation every start-up thread goes through: the context's, else the system's.
CreateThread thread_creation(const SetupContext& context);

// The setup hook: runs every step in order on the main thread.
util::Result<void> setup(SetupContext& context);

// The steps of each area, in the order setup() calls them; each lives beside its area.
util::Result<void> setup_settings(SetupContext& context);       // settings load, writer, store, startup entry
void setup_usage_poller(SetupContext& context);                 // usage.json and the usage state
void setup_hub(SetupContext& context);                          // Claude Code folder and the hub
void setup_agents(SetupContext& context);                       // hook handlers, status line, hook server
util::Result<void> start_usage_thread(SetupContext& context);   // once the status line is settled
util::Result<void> setup_feeds(SetupContext& context);          // weather and rates
util::Result<void> setup_upnext(SetupContext& context);         // up next
util::Result<void> setup_monitors(SetupContext& context);       // now playing, volume, system load, network
util::Result<void> setup_load_monitors(SetupContext& context);  // system load and network, from setup_monitors
void setup_focus(SetupContext& context);                        // the focus timer and its thread
util::Result<void> setup_tray_items(SetupContext& context);     // the tray's menu items, before the updater
util::Result<void> setup_tray(SetupContext& context);           // the tray icon and its refresh
void setup_updates(SetupContext& context);                      // the updater and its thread
util::Result<void> setup_windows(SetupContext& context);        // layer window, settings window
void setup_wallpaper(SetupContext& context);                    // the look's pack image goes to the desk
void setup_daily_pack(SetupContext& context);                   // today's pack, before the desk starts
void setup_desk_settings(SetupContext& context);                // full-screen switch and chosen display
void setup_hotkey(SetupContext& context);                       // peek shortcut and its thread
util::Result<void> setup_hover(SetupContext& context);          // hover state and its thread
util::Result<void> setup_desk(SetupContext& context);           // the desk and its thread

// What the desk thread does besides placing the layer: the look steps it queues to the main
// thread (each logs a step that can't be queued), the tray icon, the agents and the wallpaper.
desk::Duties desk_duties(SetupContext& context);

// The desk thread's two wallpaper duties: the settled pack image, and the read of its display.
std::function<std::optional<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point)>
wallpaper_apply_duty(SetupContext& context);
std::function<void(const platform::Rect& monitor)> wallpaper_read_duty(SetupContext& context);

}  // namespace app
