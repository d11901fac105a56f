#pragma once

#include <memory>

#include "util/result.hpp"

namespace platform {

enum class MediaKey { Previous, Toggle, Next };

// The system's media sessions: the player that publishes the current one.
class MediaSessions {
public:
    virtual ~MediaSessions() = default;
    // Asks the current session to act; answers whether the player accepted, or why the
    // call failed (no current session included).
    virtual util::Result<bool> press(MediaKey key) = 0;
};

std::unique_ptr<MediaSessions> make_media_sessions();

}  // namespace platform
