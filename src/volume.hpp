#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/monitor_loop.hpp"
#include "util/owned_thread.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace shell {
class App;
}
namespace settings {
struct Settings;
}
namespace platform {
class AudioEndpoint;
class Clock;
}  // namespace platform

namespace volume {

inline constexpr std::string_view event_name = "volume";

// The `volume` payload; never null. `available` false means no output device could be
// read, and then level is 0 and muted false.
struct Volume {
    int level = 0;  // percent, 0 to 100
    bool muted = false;
    bool available = false;
    bool operator==(const Volume&) const = default;
};

util::json::Value to_json(const Volume& volume);

// A message to the volume thread.
struct Request {
    enum Kind : std::uint8_t { Refresh = 0, SetLevel = 1, SetMute = 2 };
    std::uint8_t kind = Refresh;
    std::uint8_t value = 0;
    bool operator==(const Request&) const = default;
};

struct State {
    bool active = false;  // polling on: the now-playing card is on
    Volume volume;        // the last published reading
};

// Managed state of the volume module.
class Mixer {
public:
    Mixer(std::shared_ptr<util::Channel<Request>> requests, bool active);
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;
    // Closes the channel and waits for the thread, so it never outlives the application.
    ~Mixer();

    // The volume thread's channel; senders never wait and ignore a failed send.
    const std::shared_ptr<util::Channel<Request>> requests;
    util::Guarded<State> state;
    util::OwnedThread thread;  // the "volume" thread, once started
};

// A level from the page: rounded (halves away from zero) and held to 0..100.
std::uint8_t level_from(double level);

// The polling interval while the card is on.
inline constexpr std::chrono::milliseconds poll_interval{500};

// One reading of the default device. `failing` is the thread's flag: set while a failure
// has been logged and no reading has succeeded since.
Volume read(platform::AudioEndpoint& endpoint, bool& failing);

// Stores and publishes `volume` when it differs from the stored one, or when forced.
void emit(shell::App& app, Mixer& mixer, const Volume& volume, bool forced);

// Applies one set request (Refresh is the loop's) and publishes what the device then says.
void apply(shell::App& app, Mixer& mixer, platform::AudioEndpoint& endpoint, bool& failing, const Request& request);

// The "volume" thread's body; returns when the channel closes or the state has gone.
void run(shell::App& app, const std::weak_ptr<Mixer>& mixer, const std::shared_ptr<util::Channel<Request>>& requests,
         platform::AudioEndpoint& endpoint, const platform::Clock& clock,
         const util::monitor::Receive<Request>& wait = util::monitor::Receive<Request>{
             &util::monitor::receive<Request>});

// Starts `run` on a thread made by `spawn` and keeps it in the state.
util::Result<void> start(shell::App& app, const std::shared_ptr<Mixer>& mixer,
                         std::shared_ptr<platform::AudioEndpoint> endpoint,
                         std::shared_ptr<const platform::Clock> clock, const util::Spawn& spawn);

// The settings change: `nowPlaying` switches the polling; turned on, it asks for a reading.
void settings_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);

}  // namespace volume
