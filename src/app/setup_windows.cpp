#include "app/setup.hpp"

#include "app/entry.hpp"
#include "app/windows.hpp"

namespace app {

util::Result<void> setup_windows(SetupContext& context) {
    auto layer = build_layer_window(context.app);
    if (!layer) return layer.error();
    return {};
}

void setup_settings_window(SetupContext& context) {
    if (settings_flag_given(context.args)) open_settings(context.app);
}

}  // namespace app
