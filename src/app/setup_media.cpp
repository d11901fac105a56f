#include "app/setup_media.hpp"

#include <memory>

#include "app/folders.hpp"
#include "app/threads.hpp"
#include "media.hpp"
#include "platform/audio_endpoint.hpp"
#include "platform/clock.hpp"
#include "platform/known_folders.hpp"
#include "platform/media_sessions.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "volume.hpp"

namespace app {

util::Result<void> setup_media(SetupContext& context) {
    shell::App& app = context.app;
    // Without a loaded record, the default nowPlaying value decides.
    const bool on = context.record ? context.record->nowPlaying : settings::Settings::defaults().nowPlaying;
    const auto clock = context.clock ? context.clock : platform::make_clock();
    const auto create = thread_creation(context);
    // The stand-in player and output device are described by files in the stand-in state folder.
    const auto standin = context.getenv ? state_folder(*platform::make_known_folders(context.getenv)) : std::nullopt;

    auto wake = std::make_shared<util::Channel<media::Wake>>(util::Keep::Coalesce);
    auto media = std::make_shared<media::Media>(wake, platform::make_media_sessions(standin), on);
    app.manage(media);
    context.app.add_exit_hook([wake] { wake->close(); });
    if (auto r = start_module_thread(create, "media",
                                     [&](const CreateThread& spawn) { return media::start(app, media, clock, spawn); });
        !r)
        return r;

    // The requests channel keeps with `Keep::All`, unlike the coalescing media wake channel.
    auto requests = std::make_shared<util::Channel<volume::Request>>(util::Keep::All);
    auto mixer = std::make_shared<volume::Mixer>(requests, on);
    app.manage(mixer);
    context.app.add_exit_hook([requests] { requests->close(); });
    // Made here; it needs no apartment until the volume thread, in its own, first calls it.
    return start_module_thread(create, "volume", [&](const CreateThread& spawn) {
        // The volume module's own threads are spawned in a multithreaded apartment through the
        // wrapped spawn function.
        return volume::start(app, mixer, platform::make_audio_endpoint(standin), clock,
                             in_apartment(spawn, context.apartments, platform::Apartment::MultiThreaded,
                                          "CoInitializeEx for the volume failed: "));
    });
}

}  // namespace app
