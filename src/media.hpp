#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/media_sessions.hpp"
#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace media {

// The `media` payload: what the now-playing card shows.
struct Track {
    std::string title;  // never empty
    std::string artist;
    bool playing = false;
    std::optional<std::string> cover;  // a data URL
    std::uint64_t positionMs = 0;
    std::uint64_t durationMs = 0;  // 0 when the player gives none
    std::uint64_t atMs = 0;        // Unix ms at which positionMs held
    bool operator==(const Track&) const = default;
};

// A track, or null for none.
util::json::Value to_json(const std::optional<Track>& track);

enum class Action : std::uint8_t { Previous = 0, Toggle = 1, Next = 2 };

// "previous", "toggle", "next".
std::optional<Action> parse_action(std::string_view text);
// The action as log lines name it: "Previous", "Toggle", "Next".
std::string_view display_text(Action action);

struct Wake {};

struct State {
    std::optional<Track> track;  // the last published track
    bool on = false;             // the now-playing card is on
};

// Managed state of the media module.
class Media {
public:
    Media(std::shared_ptr<util::Channel<Wake>> wake, std::shared_ptr<platform::MediaSessions> sessions, bool on);

    const std::shared_ptr<util::Channel<Wake>> wake;  // the media thread's wake channel
    const std::shared_ptr<platform::MediaSessions> sessions;
    util::Guarded<State> state;
};

// The media-control thread's body: asks the current session for `action`, logs a refusal
// or a failure, then wakes the media thread so that its next poll shows the effect.
// `media` may be null when the module isn't registered.
void control(const std::shared_ptr<Media>& media, Action action);

}  // namespace media
