#pragma once

#include "settings.hpp"

namespace app {

// The modules' steps of a settings change, in the order a change runs them: the desktop
// layer's switches, the peek shortcut, the chosen display, the Claude Code integration, the
// local monitors, the web feeds, and after the `look` event the wallpaper choice. A module
// adds its line at its place in that order.
settings::Steps settings_steps();

}  // namespace app
