#include <chrono>
#include <memory>

#include "app/entry.hpp"
#include "app/folders.hpp"
#include "app/pack_images.hpp"
#include "app/setup.hpp"
#include "desk.hpp"
#include "platform/clock.hpp"
#include "platform/desktop_wallpaper.hpp"
#include "platform/displays.hpp"
#include "platform/known_folders.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "wallpaper.hpp"
#include "wallpaper/packs.hpp"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::filesystem::path> standin_folder(const SetupContext& context) {
    if (!context.getenv) return std::nullopt;
    return state_folder(*platform::make_known_folders(context.getenv));
}

// A missing folder becomes an error value in the facilities instead of stopping setup.
util::Result<std::filesystem::path> folder_or_error(const std::optional<std::filesystem::path>& folder) {
    if (folder) return *folder;
    return util::Error{"it couldn't be found"};
}

platform::MakeDesktopWallpaper make_desktop(SetupContext& context) {
    // The displays are captured once; when the app manages none, the desktop sees an empty monitor
    // list.
    std::shared_ptr<const platform::Displays> displays = context.app.try_state<platform::Displays>();
    return platform::make_desktop_wallpaper(standin_folder(context), [displays] {
        return displays ? desk::displays(*displays) : std::vector<platform::Monitor>{};
    });
}

}  // namespace

void setup_wallpaper(SetupContext& context) {
    // Every later change of the look asks for its pack image; before the desk starts the
    // request is only stored, and the desk thread takes it up when it starts.
    if (const auto store = context.app.try_state<settings::Store>())
        store->set_want_wallpaper(
            [](const settings::Look& look) { desk::want_wallpaper(look, Clock::now(), desk::nudge); });
}

std::function<std::optional<Clock::time_point>(Clock::time_point)> wallpaper_apply_duty(SetupContext& context) {
    auto facilities = std::make_shared<wallpaper::Facilities>();
    facilities->packs = embedded_packs();
    facilities->local_data = folder_or_error(context.local_data_folder);
    facilities->config = folder_or_error(context.config_folder);
    facilities->make = make_desktop(context);
    // The pack image handed to the system during this run; the desk thread alone uses it.
    auto last = std::make_shared<std::optional<std::string>>();
    return [facilities, last](Clock::time_point now) {
        // `settle` gives an optional request to apply now and the time it next wants to run.
        const desk::Settle settled = desk::settle(desk::WALLPAPER, now);
        // `last` becomes the result of this apply, so the next call compares against what was
        // handed to the system.
        if (settled.apply) *last = wallpaper::apply(*facilities, *last, *settled.apply);
        return settled.due;
    };
}

std::function<void(const platform::Rect&)> wallpaper_read_duty(SetupContext& context) {
    shell::App& app = context.app;
    auto state = std::make_shared<wallpaper::ReadState>();
    const auto since_epoch =
        (context.clock ? context.clock->now() : std::chrono::system_clock::now()).time_since_epoch();
    state->counter =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    wallpaper::ReadServices services;
    services.make = make_desktop(context);
    services.align = align_mode();
    services.current = app.try_state<wallpaper::Current>();
    // `app` is captured by reference, so the returned duty must not outlive the shell app.
    services.emit = [&app](const util::json::Value& payload) { return app.emit(wallpaper::event, payload); };
    const auto displays = app.try_state<platform::Displays>();
    return [state, services, displays](const platform::Rect& monitor) {
        // The layer's rectangle on that display, as the tick placed it.
        std::optional<platform::Rect> target;
        // The scan checks every display, so the last match wins. If none matches, the monitor's
        // own rectangle is the target.
        if (displays)
            for (const auto& d : displays->monitors())
                if (d.monitor == monitor) target = desk::target(desk::Rects{d.monitor, d.work});
        wallpaper::read(*state, services, monitor, target.value_or(monitor));
    };
}

}  // namespace app
