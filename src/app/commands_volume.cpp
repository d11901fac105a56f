/*
 * Registers the volume commands. get_volume reads the mixer's volume under its lock and answers
 * it. set_volume and set_mute post a request to the mixer's channel and answer null without
 * waiting for the result.
 */
#include <cstdint>

#include "app/commands_args.hpp"
#include "volume.hpp"

namespace commands {
namespace {

util::Result<Json> set_volume(shell::App& app, const shell::Invocation& call) {
    auto mixer = state<volume::Mixer>(app, "mixer", call);
    if (!mixer) return mixer.error();
    // Any number is accepted; volume::level_from converts it to the request's level.
    auto level = read_number(call, "level");
    if (!level) return level.error();
    // A volume thread that has ended drops the request; the page learns the truth from `volume`.
    if ((*mixer)->requests)
        (void)(*mixer)->requests->send(volume::Request{volume::Request::SetLevel, volume::level_from(*level)});
    // Null is answered whether or not the request was sent, so the page reads the outcome with
    // get_volume.
    return Json(nullptr);
}

util::Result<Json> set_mute(shell::App& app, const shell::Invocation& call) {
    auto mixer = state<volume::Mixer>(app, "mixer", call);
    if (!mixer) return mixer.error();
    auto muted = read_bool(call, "muted");
    if (!muted) return muted.error();
    // The mute flag travels as a byte, true as 1 and false as 0.
    if ((*mixer)->requests)
        (void)(*mixer)->requests->send(
            volume::Request{volume::Request::SetMute, static_cast<std::uint8_t>(*muted ? 1 : 0)});
    // As with set_volume, null says nothing about whether the mixer received the request.
    return Json(nullptr);
}

}  // namespace

void add_volume_commands(Table& table) {
    table.add("get_volume", getter<volume::Mixer>(
                                "mixer", [](volume::Mixer& mixer) { return mixer.state.lock()->volume; },
                                [](const auto& held) { return volume::to_json(held); }));
    table.add("set_volume", set_volume);
    table.add("set_mute", set_mute);
}

}  // namespace commands
