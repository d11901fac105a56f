#include "app/setup.hpp"

#include <memory>

#include "app/config.hpp"
#include "app/folders.hpp"
#include "focus.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "network.hpp"
#include "platform/displays.hpp"
#include "platform/known_folders.hpp"
#include "platform/layer_window.hpp"
#include "platform/media_sessions.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "system.hpp"
#include "updates.hpp"
#include "volume.hpp"

namespace app {
namespace {

// Where the stand-in facilities keep their description files.
std::optional<std::filesystem::path> standin_folder(const SetupContext& context) {
    if (!context.getenv) return std::nullopt;
    return state_folder(*platform::make_known_folders(context.getenv));
}

}  // namespace

void setup_surface(SetupContext& context) {
    shell::App& app = context.app;
    const settings::Settings record = context.record ? *context.record : settings::Settings::defaults();

    const auto folder = standin_folder(context);
    std::shared_ptr<platform::Displays> displays =
        platform::make_displays(folder ? std::optional(*folder / "displays.json") : std::nullopt);
    app.manage(displays);

    // The layer covers the primary display's work area until the desk places it.
    std::int32_t width = 0;
    std::int32_t height = 0;
    for (const auto& m : displays->monitors()) {
        if (!m.primary) continue;
        width = static_cast<std::int32_t>(std::int64_t{m.work.right} - m.work.left);
        height = static_cast<std::int32_t>(std::int64_t{m.work.bottom} - m.work.top);
        break;
    }
    std::shared_ptr<const platform::LayerWindow> layer = platform::make_layer_window(width, height);
    app.manage(std::make_shared<hover::Hover>(std::move(layer), record.clickThrough));

    app.manage(std::make_shared<focus::Timer>());

    // FIXME: the media and volume threads aren't built yet; their channels are closed, as a
    // thread that has ended leaves them, so requests and wakes are dropped.
    auto wake = std::make_shared<util::Channel<media::Wake>>(util::Keep::Coalesce);
    wake->close();
    app.manage(std::make_shared<media::Media>(wake, platform::make_media_sessions(), record.nowPlaying));
    auto requests = std::make_shared<util::Channel<volume::Request>>(util::Keep::All);
    requests->close();
    app.manage(std::make_shared<volume::Mixer>(requests, record.nowPlaying));

    // The modules whose threads aren't built yet register their off states.
    app.manage(std::make_shared<sysload::Monitor>());
    app.manage(std::make_shared<network::Lookout>());
    app.manage(std::make_shared<updates::Updater>(std::string(version_text)));
    app.manage(std::make_shared<hotkey::Shortcut>());
}

}  // namespace app
