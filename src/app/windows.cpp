/*
 * Specs and opening logic for the two windows: the layer window that sits on the desktop, and the
 * settings window. The layer is built hidden, frameless, transparent and unfocusable, then
 * switched to let clicks through. The settings window is sized from the primary display's work
 * area, converted from physical pixels to scaled units, and is built on a detached thread.
 */
#include "app/windows.hpp"

#include <algorithm>

#include "app/entry.hpp"
#include "platform/displays.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"

namespace app {

shell::WindowSpec layer_window_builder(bool align) {
    shell::WindowSpec spec;
    spec.label = std::string(desktop_label);
    spec.page = "index.html";
    spec.title = "Mirevane";
    spec.decorations = false;
    spec.transparent = true;
    spec.skip_taskbar = true;
    spec.focusable = false;
    spec.shadow = false;
    spec.resizable = false;
    spec.minimizable = false;
    spec.maximizable = false;
    spec.visible = false;
    // The page gets the alignment flag only in align mode.
    if (align) spec.init_script = std::string(align_script);
    return spec;
}

util::Result<shell::NativeHandle> build_layer_window(shell::App& app) {
    auto built = app.create_window(layer_window_builder(align_mode()));
    if (!built) return built.error();
    // Clicks pass through until the hover module takes the mouse, so before anyone shows it.
    if (auto through = app.window_op(desktop_label, shell::WindowOp::IgnoreCursorOn); !through) return through.error();
    return app.native_handle(desktop_label);
}

shell::WindowSpec::Size settings_window_size(std::optional<WorkArea> primary) {
    if (!primary) return {980, 760};
    // A scale of zero or below counts as 1.
    const double scale = primary->scale > 0 ? primary->scale : 1;
    // Each side is the work area in scaled units minus 64, kept between the minimum window size
    // and the default. Example: a 1920 x 1040 work area at scale 1.5 gives 1280 − 64, cut to 980,
    // and 693.3 − 64 = 629.3. A work area smaller than that still gets at least 640 x 600.
    return {std::min(980.0, std::max(640.0, primary->width / scale - 64)),
            std::min(760.0, std::max(600.0, primary->height / scale - 64))};
}

shell::WindowSpec settings_window_builder(shell::WindowSpec::Size size) {
    shell::WindowSpec spec;
    spec.label = std::string(settings_label);
    spec.page = "settings.html";
    spec.title = "Mirevane settings";
    spec.inner_size = size;
    spec.min_inner_size = shell::WindowSpec::Size{640, 600};
    spec.resizable = true;
    spec.centered = true;
    spec.dark_theme = true;
    spec.background = shell::WindowSpec::Rgba{14, 14, 18, 255};
    return spec;
}

void open_settings(shell::App& app, const CreateThread& create) {
    if (app.has_window(settings_label)) {
        // The three steps run in this order; the first that fails is logged and the rest are
        // skipped.
        for (const auto op : {shell::WindowOp::Unminimize, shell::WindowOp::Show, shell::WindowOp::Focus}) {
            if (auto done = app.window_op(settings_label, op); !done) {
                util::diag("Bringing the settings window forward failed: " + done.error().text);
                return;
            }
        }
        return;
    }
    // Building a window waits on the event loop, which this (main) thread runs. The thread
    // carries no name.
    auto thread =
        create("", [&app] { util::guarded_call("The settings window", [&] { build_settings_window(app); }); });
    if (!thread) {
        util::diag("Starting the settings window thread failed: " + thread.error().text);
        // Like every late exit: the guard, the server and its files go first, then the process
        // ends without destructors while module threads run.
        app.end_now(101);
    }
    // Detached, so it runs on its own. Its lambda holds app by reference and needs the app to
    // outlive it.
    thread->detach();
}

const platform::Monitor* primary_monitor(const std::vector<platform::Monitor>& monitors) {
    for (const auto& m : monitors)
        if (m.monitor.left <= 0 && 0 < m.monitor.right && m.monitor.top <= 0 && 0 < m.monitor.bottom) return &m;
    // The flag is looked at only when no monitor holds (0, 0).
    for (const auto& m : monitors)
        if (m.primary) return &m;
    return nullptr;
}

std::optional<WorkArea> primary_work_area(const platform::Displays& displays) {
    const auto monitors = displays.monitors();
    const platform::Monitor* primary = primary_monitor(monitors);
    if (!primary) return std::nullopt;
    const auto& work = primary->work;
    // Widening to 64 bits before subtracting keeps extreme coordinates from overflowing. A DPI of
    // 0 means unknown and gives scale 1; a DPI of 144 gives scale 1.5.
    return WorkArea{static_cast<double>(std::int64_t{work.right} - work.left),
                    static_cast<double>(std::int64_t{work.bottom} - work.top),
                    primary->dpi == 0 ? 1.0 : primary->dpi / 96.0};
}

void build_settings_window(shell::App& app) {
    std::optional<WorkArea> primary;
    if (const auto displays = app.try_state<platform::Displays>()) primary = primary_work_area(*displays);
    const auto size = settings_window_size(primary);
    // A failure is only logged, and the thread then ends with nothing built.
    if (auto built = app.create_window(settings_window_builder(size)); !built)
        util::diag("Opening the settings window failed: " + built.error().text);
}

}  // namespace app
