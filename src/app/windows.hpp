#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/threads.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace platform {
class Displays;
struct Monitor;
}

namespace app {

inline constexpr std::string_view desktop_label = "desktop";
inline constexpr std::string_view settings_label = "settings";
inline constexpr std::string_view align_script = "window.__MIREVANE_ALIGN__ = true;";

// The primary display's work area in physical pixels and its scale (DPI / 96).
struct WorkArea {
    double width = 0;
    double height = 0;
    double scale = 1;
};

// Every setting of the layer window; the alignment script only in align mode.
shell::WindowSpec layer_window_builder(bool align);

// Builds the layer window, switches click-through on, and answers its handle.
util::Result<shell::NativeHandle> build_layer_window(shell::App& app);

// The primary display: the one holding the point (0, 0), else the one flagged primary.
const platform::Monitor* primary_monitor(const std::vector<platform::Monitor>& monitors);
// Its work area, or none without such a display.
std::optional<WorkArea> primary_work_area(const platform::Displays& displays);

// The settings window's inner size for the primary display's work area, or 980 x 760 without one.
shell::WindowSpec::Size settings_window_size(std::optional<WorkArea> primary);
shell::WindowSpec settings_window_builder(shell::WindowSpec::Size size);

// Brings the settings window forward, or starts building it on a thread of its own; a thread
// that can't be created ends the process with 101.
void open_settings(shell::App& app, const CreateThread& create = system_threads());

// Runs on the settings-window thread; reports its own failure.
void build_settings_window(shell::App& app);

struct SetupContext;
// The last step of start-up: the settings window when the command line asks for it.
void setup_settings_window(SetupContext& context);

}  // namespace app
