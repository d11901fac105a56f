#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media_sessions.hpp"
#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/monitor_loop.hpp"
#include "util/owned_thread.hpp"
#include "util/thread.hpp"

namespace shell {
class App;
}
namespace settings {
struct Settings;
}
namespace platform {
class Clock;
}

namespace media {

inline constexpr std::string_view event_name = "media";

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
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;
    // Closes the wake channel and waits for the thread, so it never outlives the application.
    ~Media();

    const std::shared_ptr<util::Channel<Wake>> wake;  // the media thread's wake channel
    const std::shared_ptr<platform::MediaSessions> sessions;
    util::Guarded<State> state;
    util::OwnedThread thread;  // the "media" thread, once started
};

// The media-control thread's body: asks the current session for `action`, logs a refusal
// or a failure, then wakes the media thread so that its next poll shows the effect.
// `media` may be null when the module isn't registered.
void control(const std::shared_ptr<Media>& media, Action action);

// The largest thumbnail that is read.
inline constexpr std::uint64_t max_thumbnail = 1024 * 1024;

// What the media thread keeps from poll to poll for the current track.
struct PollState {
    std::string key;                   // title, a line feed, artist
    std::uint8_t thumbnail_reads = 0;  // held at 255
    std::optional<std::string> cover;
};

// One poll of the current session at Unix ms `now_ms`: the track, or none.
std::optional<Track> poll(platform::MediaSessions& sessions, PollState& held, std::uint64_t now_ms);

// Whether `next` is to be published over the held track.
bool changed(const std::optional<Track>& held, const std::optional<Track>& next);

// The bytes to put into a cover: a picture whose sides are at most 2048 shrunk to 160.
std::vector<std::uint8_t> small_cover(std::vector<std::uint8_t> bytes);
// "data:" + mime + ";base64," + the bytes in standard Base64.
std::string cover_url(std::string_view mime, std::span<const std::uint8_t> bytes);
// The width and height that a JPEG, PNG, WebP or BMP picture declares.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(std::span<const std::uint8_t> bytes);

// Sends `media` to both pages; a failure is logged.
void emit(shell::App& app, const std::optional<Track>& track);

// The wait after a pass that a wake message started, and after any other.
inline constexpr std::chrono::milliseconds woken_wait{300};
inline constexpr std::chrono::milliseconds usual_wait{1000};

// The "media" thread's body; returns when the wake channel closes or the state has gone.
void run(shell::App& app, const std::weak_ptr<Media>& media, const std::shared_ptr<util::Channel<Wake>>& wake,
         const platform::Clock& clock,
         const util::monitor::Receive<Wake>& wait = util::monitor::Receive<Wake>{&util::monitor::receive<Wake>});

// Starts `run` on a thread made by `spawn` and keeps it in the state.
util::Result<void> start(shell::App& app, const std::shared_ptr<Media>& media,
                         const std::shared_ptr<const platform::Clock>& clock, const util::Spawn& spawn);

// The settings change: `nowPlaying` turned on wakes the thread; off drops the track and
// publishes null.
void settings_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);

}  // namespace media
