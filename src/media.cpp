#include "media.hpp"

#include <utility>

#include "util/diag.hpp"

namespace media {

util::json::Value to_json(const std::optional<Track>& track) {
    if (!track) return nullptr;
    util::json::Value v = util::json::Value::object();
    v["title"] = track->title;
    v["artist"] = track->artist;
    v["playing"] = track->playing;
    v["cover"] = track->cover ? util::json::Value(*track->cover) : util::json::Value(nullptr);
    v["positionMs"] = track->positionMs;
    v["durationMs"] = track->durationMs;
    v["atMs"] = track->atMs;
    return v;
}

std::optional<Action> parse_action(std::string_view text) {
    if (text == "previous") return Action::Previous;
    if (text == "toggle") return Action::Toggle;
    if (text == "next") return Action::Next;
    return std::nullopt;
}

std::string_view display_text(Action action) {
    switch (action) {
        case Action::Previous: return "Previous";
        case Action::Toggle: return "Toggle";
        case Action::Next: return "Next";
    }
    return "?";
}

Media::Media(std::shared_ptr<util::Channel<Wake>> wake_channel, std::shared_ptr<platform::MediaSessions> media_sessions,
             bool on)
    : wake(std::move(wake_channel)), sessions(std::move(media_sessions)), state(State{std::nullopt, on}) {}

void control(const std::shared_ptr<Media>& media, Action action) {
    const auto key = action == Action::Previous ? platform::MediaKey::Previous
                     : action == Action::Toggle ? platform::MediaKey::Toggle
                                                : platform::MediaKey::Next;
    util::Result<bool> answer = util::Error{"there's no current media session"};
    if (media && media->sessions) answer = media->sessions->press(key);
    if (!answer) {
        util::diag(std::string(display_text(action)) + " on the player failed: " + answer.error().text);
    } else if (!*answer) {
        util::diag("The player turned down " + std::string(display_text(action)) + ".");
    }
    // Woken either way: a failed press costs one extra poll.
    if (media && media->wake) (void)media->wake->send(Wake{});
}

}  // namespace media
