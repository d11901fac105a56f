#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace platform {

enum class MediaKey { Previous, Toggle, Next };

// The playback status value that means playing.
inline constexpr int media_status_playing = 4;

// The timeline of a session in 100-ns units; each read that failed is none.
struct MediaTimeline {
    std::optional<std::int64_t> position;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    std::optional<std::int64_t> last_updated;  // since 1601-01-01 UTC
};

// What the current session's media properties answered; a read that failed is none.
struct MediaProperties {
    std::optional<std::u16string> title;
    std::optional<std::u16string> artist;
    std::optional<int> status;              // the playback status
    std::optional<MediaTimeline> timeline;  // none: the timeline couldn't be read
    bool has_thumbnail = false;
};

// The system's media sessions: the player that publishes the current one. `current`,
// `thumbnail_size` and `read_thumbnail` belong to one thread (the media thread's manager);
// `press` is safe from any thread at any time, beside them and beside other presses, and shares
// nothing with them: each press asks a session manager of its own for the current session.
class MediaSessions {
public:
    virtual ~MediaSessions() = default;
    // Asks the current session to act; answers whether the player accepted, or why the
    // call failed (no current session included).
    virtual util::Result<bool> press(MediaKey key) = 0;
    // The current session's properties, or why there are none (no session included).
    virtual util::Result<MediaProperties> current() = 0;
    // The size of the thumbnail that the last `current` named.
    virtual util::Result<std::uint64_t> thumbnail_size() = 0;
    // Reads exactly `size` bytes of it.
    virtual util::Result<std::vector<std::uint8_t>> read_thumbnail(std::uint64_t size) = 0;
};

// On this machine the player is described by a file in `folder` (the stand-in state folder);
// without a folder there is never a session.
std::unique_ptr<MediaSessions> make_media_sessions(const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace platform
