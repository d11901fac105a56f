/*
 * Builds the layer window's desk, hover and peek-shortcut threads, and the duties the desk thread
 * runs. setup_hover must come before setup_desk. It registers the displays if none are, puts the
 * desktop into the context and registers the hover state, and setup_desk reads all three. Both
 * find the layer through the shell's "desktop" native handle. Look changes asked for from the desk
 * thread are queued to the main thread and run there against settings::Store. The settings steps
 * read the start-up record, falling back to the defaults.
 */
#include <chrono>
#include <memory>
#include <optional>

#include "agents.hpp"
#include "app/folders.hpp"
#include "app/setup.hpp"
#include "app/threads.hpp"
#include "desk.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "platform/displays.hpp"
#include "platform/hotkeys.hpp"
#include "platform/known_folders.hpp"
#include "platform/layer_window.hpp"
#include "platform/window_stack.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"

namespace app {
namespace {

// Where the stand-in facilities keep their description files.
std::optional<std::filesystem::path> standin_folder(const SetupContext& context) {
    // Without a getenv no known folders can be made, so the facilities get no folder at all.
    if (!context.getenv) return std::nullopt;
    return state_folder(*platform::make_known_folders(context.getenv));
}

// The layer is borderless: its client area is its window rectangle.
class LayerOnDesktop final : public platform::LayerWindow {
public:
    LayerOnDesktop(std::shared_ptr<const platform::WindowStack> windows, platform::WindowHandle layer)
        : windows_(std::move(windows)), layer_(layer) {}
    util::Result<platform::Rect> client_rect() const override {
        const auto r = windows_->rect(layer_);
        if (!r) return util::Error{"the layer window's rectangle can't be read"};
        // Subtracting in 64 bits keeps extreme edges from overflowing. Example: left 100, right
        // 1380, top 50, bottom 770 gives {0, 0, 1280, 720}.
        return platform::Rect{0, 0, static_cast<std::int32_t>(std::int64_t{r->right} - r->left),
                              static_cast<std::int32_t>(std::int64_t{r->bottom} - r->top)};
    }

private:
    std::shared_ptr<const platform::WindowStack> windows_;
    platform::WindowHandle layer_;
};

util::Result<platform::WindowHandle> layer_handle(shell::App& app) {
    auto handle = app.native_handle("desktop");
    if (!handle) return handle.error();
    return static_cast<platform::WindowHandle>(*handle);
}

// Queues a look step to the main thread; a step that can't be queued is one line.
template <class Step>
std::function<void()> on_main(shell::App& app, std::string failed, Step step) {
    // The App is held by reference, so it must outlive the returned function. The step is copied
    // into each queued call.
    return [&app, failed = std::move(failed), step] {
        auto queued = app.run_on_main([step](shell::App& a) {
            // When no Store is registered at the time the step runs, it is skipped without a line.
            if (const auto store = a.try_state<settings::Store>()) step(a, *store);
        });
        // Example line: "Following the sun failed: " followed by the shell's error text.
        if (!queued) util::diag(failed + queued.error().text);
    };
}

}  // namespace

desk::Duties desk_duties(SetupContext& context) {
    shell::App& app = context.app;
    desk::Duties d;
    // The pack image and the wallpaper of the layer's display.
    d.apply_wallpaper = wallpaper_apply_duty(context);
    d.read_wallpaper = wallpaper_read_duty(context);
    // Left unset when no registry was made, so the desk gets no way to read the app mode.
    if (auto registry = context.registry) d.read_app_mode = [registry] { return settings::read_app_mode(*registry); };
    // The wrapper is built on each call, because the light flag differs from call to call, and it
    // runs at once.
    d.follow_app_mode = [&app](bool light) {
        on_main(app, "Following Windows' app mode failed: ", [light](shell::App& a, settings::Store& s) {
            settings::follow_app_mode(a, s, light);
        })();
    };
    d.follow_sun = on_main(
        app, "Following the sun failed: ", [](shell::App& a, settings::Store& s) { settings::follow_sun(a, s); });
    d.check_day = on_main(app, "Changing the wallpaper for the day failed: ", [](shell::App& a, settings::Store& s) {
        settings::check_day(a, s);
    });
    // The tray icon follows the taskbar's theme and the primary display's scale.
    d.refresh_tray = context.tray_refresh ? context.tray_refresh : std::function<void()>([] {});
    d.emit_agents = [&app] {
        const auto hub = app.try_state<agents::Hub>();
        if (!hub) return;
        auto locked = hub->lock();
        // Emits only while the hook handlers are on, under the Hub's lock.
        if (locked->enabled) agents::emit(locked);
    };
    return d;
}

void setup_desk_settings(SetupContext& context) {
    const settings::Settings record = context.record ? *context.record : settings::Settings::defaults();
    // These are set before the desk thread starts, so its first pass already sees them.
    desk::HIDE_FULLSCREEN = record.hideFullscreen;
    desk::set_display(record.display);
}

void setup_hotkey(SetupContext& context) {
    shell::App& app = context.app;
    const settings::Settings record = context.record ? *context.record : settings::Settings::defaults();
    auto keyboard = platform::make_keyboard(standin_folder(context));
    // The shortcut asks the keyboard's hotkey service to reread by posting to the given thread id.
    // The service pointer is taken before the keyboard is moved into the thread.
    auto shortcut = std::make_shared<hotkey::Shortcut>(
        hotkey::parse(record.peekHotkey),
        [service = keyboard.hotkeys](std::uint32_t thread_id) { return service->post_reread(thread_id); });
    app.manage(shortcut);
    // The peek moves the layer once the desk has started; a press before then does nothing.
    auto toggle = [&app] {
        const auto desk = app.try_state<desk::Desk>();
        if (!desk) return;
        // The layer handle is loaded at the moment of the press, so a layer replaced later is
        // still the one moved.
        desk::peek_toggle(*desk->windows, desk::LAYER.load(), std::chrono::steady_clock::now(), desk::nudge);
    };
    // A thread that can't start leaves the shortcut off; the line is the thread table's.
    (void)start_module_thread(thread_creation(context), "hotkey", [&](const CreateThread& create) {
        return hotkey::start(app, shortcut, std::move(keyboard), toggle, create);
    });
}

util::Result<void> setup_hover(SetupContext& context) {
    shell::App& app = context.app;
    const settings::Settings record = context.record ? *context.record : settings::Settings::defaults();
    const auto folder = standin_folder(context);

    // The tray step may already have registered the displays; only when it hasn't are they made
    // here, from displays.json in the state folder.
    if (!app.try_state<platform::Displays>())
        app.manage(std::shared_ptr<platform::Displays>(
            platform::make_displays(folder ? std::optional(*folder / "displays.json") : std::nullopt)));

    auto layer = layer_handle(app);
    if (!layer) return layer.error();
    // Kept in the context because setup_desk refuses to start without it.
    context.desktop = std::make_shared<platform::Desktop>(platform::make_desktop(folder, *layer));
    auto hover = std::make_shared<hover::Hover>(std::make_shared<LayerOnDesktop>(context.desktop->windows, *layer),
                                                record.clickThrough);
    app.manage(hover);
    hover::Facilities facilities{context.desktop->windows, context.desktop->pointer, *layer};
    // Unlike the hotkey step, a hover thread that can't start fails the whole setup.
    return start_module_thread(thread_creation(context), "hover", [&](const CreateThread& create) {
        return hover::start(app, hover, facilities, create);
    });
}

util::Result<void> setup_desk(SetupContext& context) {
    shell::App& app = context.app;
    auto layer = layer_handle(app);
    if (!layer) return layer.error();
    // setup_hover must have run first, since it is the step that fills context.desktop.
    if (!context.desktop) return util::Error{"the desktop isn't set up"};
    const auto store = app.try_state<settings::Store>();
    // With no Store registered, app_light falls back to true.
    const bool app_light = store ? store->look().systemTheme : true;

    desk::Services services{context.desktop->windows, app.try_state<platform::Displays>(),
                            app.try_state<hover::Hover>(), desk_duties(context)};
    return start_module_thread(thread_creation(context), "desk", [&](const CreateThread& create) {
        return desk::start(
            app, *layer, std::move(services), app_light,
            in_apartment(create, context.apartments, platform::Apartment::SingleThreaded, "CoInitializeEx failed: "));
    });
}

}  // namespace app
