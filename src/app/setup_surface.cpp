#include "app/setup.hpp"

#include <memory>

#include "app/config.hpp"
#include "app/setup_media.hpp"
#include "media.hpp"
#include "platform/clock.hpp"
#include "platform/media_sessions.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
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
    if (auto r = setup_media(context); !r) return r;
    return setup_load_monitors(context);
}

}  // namespace app
