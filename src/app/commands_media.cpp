/*
 * Registers the media commands: get_media answers the current track read under the media state's
 * lock, and media_control hands a parsed action to a detached thread so the call returns without
 * waiting for the player.
 */
#include <system_error>
#include <thread>
#include <utility>

#include "app/commands_args.hpp"
#include "media.hpp"
#include "util/thread.hpp"

namespace commands {
namespace {

util::Result<Json> media_control(shell::App& app, const shell::Invocation& call) {
    auto action = read_action(call, "action");
    if (!action) return action.error();
    // The player may take its time; the main thread never waits for it.
    auto media = app.try_state<media::Media>();
    try {
        std::thread([media = std::move(media), action = *action] {
            util::guarded_call("The media-control thread", [&] { media::control(media, action); });
        }).detach();
    } catch (const std::system_error& e) {
        return util::Error{"Couldn't start the media-control thread: " + e.code().message()};
    }
    // Null means the action was dispatched, not that the player has carried it out.
    return Json(nullptr);
}

}  // namespace

void add_media_commands(Table& table) {
    table.add("get_media", getter<media::Media>(
                               "media", [](media::Media& media) { return media.state.lock()->track; },
                               [](const auto& track) { return media::to_json(track); }));
    table.add("media_control", media_control);
}

}  // namespace commands
