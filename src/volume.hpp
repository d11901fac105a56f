#pragma once

#include <cstdint>
#include <memory>

#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace volume {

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

    // The volume thread's channel; senders never wait and ignore a failed send.
    const std::shared_ptr<util::Channel<Request>> requests;
    util::Guarded<State> state;
};

// A level from the page: rounded (halves away from zero) and held to 0..100.
std::uint8_t level_from(double level);

}  // namespace volume
