#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "util/result.hpp"

namespace platform {

// The master volume of the default output device, looked up again on every call. Making one
// makes no system object: those are made at the first call, so it may be made on one thread
// (start-up's) and used on another (the volume thread, once that has joined its apartment).
class AudioEndpoint {
public:
    virtual ~AudioEndpoint() = default;
    // The level from 0.0 to 1.0.
    virtual util::Result<float> level() = 0;
    virtual util::Result<bool> muted() = 0;
    virtual util::Result<void> set_level(float level) = 0;
    virtual util::Result<void> set_mute(bool muted) = 0;
    // Drops what is held for the device, so the next call starts afresh.
    virtual void reset() = 0;
};

// On this machine the device is described by a file in `folder` (the stand-in state folder),
// which also keeps what was set; without a folder the device keeps level and mute itself.
std::unique_ptr<AudioEndpoint> make_audio_endpoint(const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace platform
