/*
 * Polls the default audio output on a "volume" thread, publishes its level, mute state and
 * availability as the volume event, and carries out level and mute changes sent by the page.
 * Requests come through the Mixer's channel. The thread holds the Mixer only weakly and stops once
 * it is gone. Readings are taken only while `active` is set.
 */
#include "volume.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/audio_endpoint.hpp"
#include "platform/clock.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"
#include "util/monitor_loop.hpp"

namespace volume {

util::json::Value to_json(const Volume& volume) {
    util::json::Value v = util::json::Value::object();
    v["level"] = volume.level;
    v["muted"] = volume.muted;
    v["available"] = volume.available;
    return v;
}

// Starts from Volume{}, which is unavailable, so the first successful reading always differs from
// it and is published.
Mixer::Mixer(std::shared_ptr<util::Channel<Request>> channel, bool active)
    : requests(std::move(channel)), state(State{active, Volume{}}) {}

// Halves go away from zero, so 49.5 gives 50. 150.2 gives 100, and NaN or -0.4 (which rounds to
// -0) gives 0.
std::uint8_t level_from(double level) {
    const double rounded = std::round(level);
    if (!(rounded > 0)) return 0;  // NaN counts as 0 too
    if (rounded >= 100) return 100;
    return static_cast<std::uint8_t>(rounded);
}

// Mute is read only after the level succeeds, otherwise the level's error stands in, so either
// failure takes one branch. A level of 0.437 becomes 43.7 and then 44.
Volume read(platform::AudioEndpoint& endpoint, bool& failing) {
    const auto level = endpoint.level();
    util::Result<bool> muted = level ? endpoint.muted() : util::Result<bool>{level.error()};
    if (!muted) {
        // Only the first failure after a success is logged, not one on every poll.
        if (!failing) {
            util::diag("No volume to show (" + muted.error().text +
                       "); the card says there's no output until it can be read.");
        }
        failing = true;
        // The next reading starts from a fresh lookup of the device.
        endpoint.reset();
        return Volume{};
    }
    failing = false;
    return Volume{level_from(static_cast<double>(*level) * 100.0), *muted, true};
}

// The comparison and the store happen under the Mixer's state lock. `forced` publishes even an
// unchanged reading.
void emit(shell::App& app, Mixer& mixer, const Volume& volume, bool forced) {
    auto state = mixer.state.lock();
    util::monitor::store_if_changed(
        state->volume, volume, [forced](const Volume& held, const Volume& next) { return forced || !(held == next); },
        [&](const Volume& stored) { shell::emit_or_log(app, event_name, to_json(stored)); });
}

void apply(shell::App& app, Mixer& mixer, platform::AudioEndpoint& endpoint, bool& failing, const Request& request) {
    util::Result<void> done;
    if (request.kind == Request::SetLevel) {
        // Values above 100 are held to 100, so 250 sets 1.0, the same fraction that `read` scales
        // back up.
        done = endpoint.set_level(static_cast<float>(std::min<int>(request.value, 100)) / 100.0f);
    } else if (request.kind == Request::SetMute) {
        // Only the low bit counts: 3 mutes and 2 unmutes.
        done = endpoint.set_mute((request.value & 1) != 0);
    } else {
        return;
    }
    if (!done) util::diag("Changing the volume failed: " + done.error().text);
    // Read back either way, so the page's slider snaps to the truth.
    emit(app, mixer, read(endpoint, failing), true);
}

Mixer::~Mixer() {
    if (requests) requests->close();
}

void run(shell::App& app, const std::weak_ptr<Mixer>& weak, const std::shared_ptr<util::Channel<Request>>& requests,
         platform::AudioEndpoint& endpoint, const platform::Clock& clock, const util::monitor::Receive<Request>& wait) {
    bool failing = false;
    auto next_read = clock.steady();
    const auto pass = [&](const util::monitor::Wakeup<Request>& wakeup) {
        const auto mixer = weak.lock();
        if (!mixer) return util::monitor::Next::stop();
        for (const auto& request : wakeup.messages) {
            if (request.kind == Request::Refresh) {
                // A Refresh makes a reading due in this same pass, after any set requests in the
                // batch.
                next_read = clock.steady();
            } else {
                apply(app, *mixer, endpoint, failing, request);
            }
        }
        // While polling is off there is no timer; the thread sleeps until a message comes.
        if (!mixer->state.lock()->active) return util::monitor::Next::until_message();
        auto now = clock.steady();
        if (now >= next_read) {
            // The next reading is timed from before this one, and `now` is taken again after it,
            // so a read that takes 120 ms leaves a 380 ms wait.
            next_read = now + poll_interval;
            emit(app, *mixer, read(endpoint, failing), false);
            now = clock.steady();
        }
        return util::monitor::Next::after(next_read - now);
    };
    util::monitor::run(*requests, pass, wait);
}

util::Result<void> start(shell::App& app, const std::shared_ptr<Mixer>& mixer,
                         std::shared_ptr<platform::AudioEndpoint> endpoint,
                         std::shared_ptr<const platform::Clock> clock, const util::Spawn& spawn) {
    // The thread gets a weak pointer, so it never keeps the Mixer alive. It also gets its own
    // share of the channel, which stays valid after the Mixer goes.
    return mixer->thread.start(
        spawn, "volume",
        [&app, weak = std::weak_ptr<Mixer>(mixer), requests = mixer->requests, endpoint = std::move(endpoint),
         clock = std::move(clock)] { run(app, weak, requests, *endpoint, *clock); });
}

// Nothing happens without a Mixer or when `nowPlaying` hasn't changed. Turning it on sends a
// Refresh for an immediate reading. Turning it off takes effect on the loop's next pass.
void settings_changed(shell::App& app, const settings::Settings&, settings::Settings& applied) {
    const auto mixer = app.try_state<Mixer>();
    if (!mixer) return;
    auto state = mixer->state.lock();
    if (state->active == applied.nowPlaying) return;
    state->active = applied.nowPlaying;
    if (state->active && mixer->requests) (void)mixer->requests->send(Request{Request::Refresh, 0});
}

}  // namespace volume
