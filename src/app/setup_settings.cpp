/*
 * Loads settings and builds the settings store that the rest of setup reads. It fills the
 * context's registry and clock when absent, so later setup steps share them. It loads the settings
 * file from the config folder and starts a writer thread that takes saves from a newest-only
 * channel. After building the store with its services and change steps, it registers flushes for
 * restart and exit and publishes a snapshot as `context.record`. Setup functions that run before
 * this see no record and use defaults.
 */
#include "app/setup.hpp"

#include <thread>

#include "app/setup_steps.hpp"
#include "platform/clock.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "util/thread.hpp"

namespace app {
namespace {

std::shared_ptr<platform::Registry> open_registry(const SetupContext& context) {
    const auto folders = platform::make_known_folders(context.getenv);
    const auto state = folders->get(platform::KnownFolder::State);
    // Without a state folder every registry write fails and every read finds nothing.
    return platform::make_registry(state ? *state / "com.mirevane.app" / "registry.json" : std::filesystem::path{});
}

}  // namespace

util::Result<void> setup_settings(SetupContext& context) {
    // An injected registry or clock is kept; only missing ones are made here.
    if (!context.registry) context.registry = open_registry(context);
    if (!context.clock) context.clock = platform::make_clock();

    const bool light = settings::read_app_mode(*context.registry);

    std::optional<std::filesystem::path> file;
    // Without a config folder the file is nullopt, and `load` works from that.
    if (context.config_folder) file = *context.config_folder / "settings.json";
    settings::Loaded loaded = settings::load(file);

    auto channel = std::make_shared<settings::Channel>(util::Keep::Newest);
    std::jthread writer;
    if (file) {
        auto started = start_thread(
            thread_creation(context), "settings writer",
            [channel, path = *file, clock = context.clock] { settings::run_writer(channel, path, clock); });
        // A writer that fails to start aborts setup before any store exists.
        if (!started) return started.error();
        writer = std::move(*started);
    } else {
        // No writer: every save is dropped and changes last until Quit.
        channel->close();
    }

    settings::Services services;
    services.registry = context.registry;
    services.clock = context.clock;
    if (auto exe = platform::executable_path()) services.executable = *exe;
    services.steps = settings_steps();

    const auto sun = settings::sun_theme(loaded.settings.weatherPlace, context.clock->now());
    auto store =
        std::make_shared<settings::Store>(channel, settings::Look{loaded.settings, light, sun}, std::move(services));
    // The store takes the writer thread; when there is no file, this is an empty thread.
    store->adopt_writer(std::move(writer));

    settings::sync_startup(*store, loaded.start_stated);
    // A change made just before Quit or a restart is saved rather than lost with the process.
    const auto flush = [weak = std::weak_ptr<settings::Store>(store)] {
        if (auto held = weak.lock()) settings::flush_writer(*held);
    };
    context.app.add_restart_hook(flush);
    context.app.add_exit_hook(flush);
    context.app.manage(store);
    // The snapshot is a copy as of now; later changes to the store don't reach it.
    context.record = std::make_shared<const settings::Settings>(store->look().settings);
    return {};
}

void setup_daily_pack(SetupContext& context) {
    const auto store = context.app.try_state<settings::Store>();
    // With no store managed, there is no pack to roll and no wallpaper to ask for.
    if (!store) return;
    // Nothing is emitted: no page is loaded yet.
    if (context.clock) (void)settings::roll_daily_pack(*store, context.clock->local_today());
    // The callback exists only once `setup_wallpaper` has installed it.
    if (store->services().want_wallpaper) store->services().want_wallpaper(store->look());
}

}  // namespace app
