#include "app/setup.hpp"

#include <memory>

#include "app/config.hpp"
#include "focus.hpp"
#include "media.hpp"
#include "network.hpp"
#include "platform/clock.hpp"
#include "platform/media_sessions.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "system.hpp"
#include "util/channel.hpp"
#include "volume.hpp"

namespace app {
namespace {

// Until a module's own thread body is built, its thread only drains its channel and ends when
// the channel closes (at exit), so the thread table and its failures are already in force.
template <class Message>
util::Result<void> start_interim(SetupContext& context, const std::string& name,
                                 std::shared_ptr<util::Channel<Message>> channel) {
    context.app.add_exit_hook([channel] { channel->close(); });
    auto started = start_thread(thread_creation(context), name, [channel] {
        while (channel->receive().wake != util::Channel<Message>::Wake::Closed) {}
    });
    if (!started) return started.error();
    // Nothing joins a module thread: it runs until its channel closes or the process ends.
    if (started->joinable()) started->detach();
    return {};
}

}  // namespace

CreateThread thread_creation(const SetupContext& context) {
    return context.create_thread ? context.create_thread : system_threads();
}

util::Result<void> setup_monitors(SetupContext& context) {
    shell::App& app = context.app;
    const settings::Settings record = context.record ? *context.record : settings::Settings::defaults();

    auto media_wake = std::make_shared<util::Channel<media::Wake>>(util::Keep::Coalesce);
    app.manage(std::make_shared<media::Media>(media_wake, platform::make_media_sessions(), record.nowPlaying));
    if (auto r = start_interim(context, "media", media_wake); !r) return r;

    auto requests = std::make_shared<util::Channel<volume::Request>>(util::Keep::All);
    app.manage(std::make_shared<volume::Mixer>(requests, record.nowPlaying));
    if (auto r = start_interim(context, "volume", requests); !r) return r;

    app.manage(std::make_shared<sysload::Monitor>());
    if (auto r = start_interim(context, "system", std::make_shared<util::Channel<bool>>(util::Keep::Coalesce)); !r)
        return r;

    app.manage(std::make_shared<network::Lookout>());
    return start_interim(context, "network", std::make_shared<util::Channel<bool>>(util::Keep::Coalesce));
}

void setup_focus(SetupContext& context) {
    context.app.manage(std::make_shared<focus::Timer>(context.clock ? context.clock : platform::make_clock()));
    // Its failure is only logged (the thread table's line): the timer still answers.
    (void)start_interim(context, "focus", std::make_shared<util::Channel<bool>>(util::Keep::Coalesce));
}

}  // namespace app
