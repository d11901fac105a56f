/*
 * Watches the system's current media session and reports the playing track to the app. A media
 * thread polls the session through util::monitor and builds a Track with title, artist, play
 * state, a cover as a data URL, and timeline numbers. It emits the track only when changed judges
 * it different from the stored one. The next poll comes after usual_wait, or after woken_wait
 * following a wake message; control presses a media key and sends such a wake. The stored track
 * and the on switch are shared under the state lock with settings_changed, which clears the track
 * and emits null when the card is turned off.
 */
#include "media.hpp"

#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/clock.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"
#include "util/feed_poller.hpp"
#include "util/monitor_loop.hpp"
#include "util/utf8.hpp"
#include "wallpaper/shrink.hpp"

namespace media {
namespace {

// 1970-01-01 in 100-ns units since 1601-01-01.
constexpr std::int64_t unix_epoch_ticks = 116'444'736'000'000'000;
constexpr std::int64_t ticks_per_ms = 10'000;
// Covers with both sides within shrinkable_side are shrunk toward cover_side; larger or unreadable
// ones are sent as read.
constexpr std::uint32_t cover_side = 160;
constexpr std::uint32_t shrinkable_side = 2048;

// Negative tick counts give 0. Example: 25,000,000 ticks gives 2500 ms.
std::uint64_t ms_of(std::int64_t ticks) { return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks / ticks_per_ms); }

// Saturates instead of overflowing: a - b past the top gives max, and past the bottom gives min.
std::int64_t held_difference(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Converts a last-updated stamp in the ticks of unix_epoch_ticks into Unix ms. Missing, pre-1970,
// zero or future stamps fall back to now. Example: unix_epoch_ticks + 10,000,000 gives 1000.
std::uint64_t at_ms(const std::optional<std::int64_t>& last_updated, std::uint64_t now_ms) {
    if (!last_updated || *last_updated < unix_epoch_ticks) return now_ms;
    const auto at = static_cast<std::uint64_t>(*last_updated / ticks_per_ms - unix_epoch_ticks / ticks_per_ms);
    return at == 0 || at > now_ms ? now_ms : at;
}

// Reads only when the session has a thumbnail sized 1..max_thumbnail, and a short read gives no
// cover. The MIME type comes from the first bytes of the possibly shrunk picture; anything not
// recognised as JPEG is labelled png.
std::optional<std::string> read_cover(platform::MediaSessions& sessions, bool has_thumbnail) {
    if (!has_thumbnail) return std::nullopt;
    const auto size = sessions.thumbnail_size();
    if (!size || *size == 0 || *size > max_thumbnail) return std::nullopt;
    auto bytes = sessions.read_thumbnail(*size);
    if (!bytes || bytes->size() != *size) return std::nullopt;
    auto picture = small_cover(std::move(*bytes));
    const bool jpeg = picture.size() >= 3 && picture[0] == 0xFF && picture[1] == 0xD8 && picture[2] == 0xFF;
    return cover_url(jpeg ? "image/jpeg" : "image/png", picture);
}

// Both readers take four bytes starting at at; callers check the length first.
std::uint32_t big_endian(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
std::uint32_t little_endian(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at + 3]} << 24) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 1]} << 8) |
           b[at];
}

}  // namespace

// No track gives null, and a track without a cover gives a null cover field.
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

// Any other text, case variants included, gives none.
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

// Without sessions the press counts as failed with that message. A false answer means the player
// turned the key down, and it is logged separately.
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

std::optional<Track> poll(platform::MediaSessions& sessions, PollState& held, std::uint64_t now_ms) {
    const auto properties = sessions.current();
    // Gives none when there is no session, no title, or a title that is empty after conversion.
    if (!properties || !properties->title) return std::nullopt;
    Track track;
    track.title = util::utf8::from_utf16(*properties->title);
    if (track.title.empty()) return std::nullopt;
    if (properties->artist) track.artist = util::utf8::from_utf16(*properties->artist);
    track.playing = properties->status == platform::media_status_playing;

    // Title and artist joined by a newline identify a track; a new one resets the cover read
    // count.
    std::string key = track.title + "\n" + track.artist;
    if (key != held.key) {
        held.key = std::move(key);
        held.thumbnail_reads = 0;
    }
    // The first three polls of a track each read the cover; later polls read it only while none
    // was found. The count stops at 255 so it can't wrap.
    if (held.thumbnail_reads < 3 || !held.cover) {
        held.cover = read_cover(sessions, properties->has_thumbnail);
        if (held.thumbnail_reads < 255) ++held.thumbnail_reads;
    }
    track.cover = held.cover;

    // Without a timeline, atMs is now and position and duration keep their defaults.
    track.atMs = now_ms;
    if (const auto& timeline = properties->timeline) {
        if (timeline->position) track.positionMs = ms_of(*timeline->position);
        // Duration is set only when both start and end are given.
        if (timeline->start && timeline->end)
            track.durationMs = ms_of(held_difference(*timeline->end, *timeline->start));
        track.atMs = at_ms(timeline->last_updated, now_ms);
    }
    return track;
}

bool changed(const std::optional<Track>& held, const std::optional<Track>& next) {
    // A difference in anything but position counts at once. With duration 0 the position is
    // ignored.
    if (!held || !next) return held.has_value() != next.has_value();
    if (held->title != next->title || held->artist != next->artist || held->playing != next->playing ||
        held->cover != next->cover || held->durationMs != next->durationMs)
        return true;
    if (next->durationMs == 0) return false;
    // Example: held at 10,000 ms stamped 1,000, then a playing next stamped 3,000 expects 12,000.
    // A reported 14,000 is 2,000 off and counts; 13,000 doesn't. A paused track, or an older
    // stamp, expects no movement.
    const std::uint64_t moved = next->playing && next->atMs > held->atMs ? next->atMs - held->atMs : 0;
    // long double keeps the subtraction from wrapping the unsigned values.
    const auto expected = static_cast<long double>(held->positionMs) + static_cast<long double>(moved);
    const auto off = static_cast<long double>(next->positionMs) - expected;
    return off > 1500 || off < -1500;
}

// Reads width and height from the header without decoding. PNG and BMP come from fixed offsets and
// JPEG from turbojpeg's header reader; anything else is tried as WebP.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 24 && std::equal(std::begin(png), std::end(png), bytes.begin())) {
        return std::pair{big_endian(bytes, 16), big_endian(bytes, 20)};
    }
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        tjhandle handle = tjInitDecompress();
        if (!handle) return std::nullopt;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> out;
        int w = 0, h = 0, subsampling = 0, colours = 0;
        if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsampling,
                                &colours) == 0 &&
            w > 0 && h > 0)
            out = std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
        // The handle is destroyed on every path once it was created.
        tjDestroy(handle);
        return out;
    }
    if (bytes.size() >= 26 && bytes[0] == 'B' && bytes[1] == 'M') {
        const auto w = static_cast<std::int32_t>(little_endian(bytes, 18));
        const auto h = static_cast<std::int32_t>(little_endian(bytes, 22));
        // INT32_MIN is refused because negating it overflows; a negative height is taken as its
        // absolute value.
        if (w <= 0 || h == 0 || h == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
        return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
    }
    int w = 0, h = 0;
    if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h) && w > 0 && h > 0)
        return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    return std::nullopt;
}

// Takes the bytes by value and hands them back unchanged when the size is unknown or too large, or
// when shrinking fails or gives nothing.
std::vector<std::uint8_t> small_cover(std::vector<std::uint8_t> bytes) {
    const auto size = picture_size(bytes);
    if (!size || size->first > shrinkable_side || size->second > shrinkable_side) return bytes;
    auto shrunk = wallpaper::shrink(bytes, cover_side);
    // Both the result and its optional must be set to use the smaller picture.
    if (shrunk && *shrunk) return std::move(**shrunk);
    return bytes;
}

// Encodes three bytes to four characters. Example: 4 bytes give one full group, then a one-byte
// tail written as two characters and "==".
std::string cover_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:" + std::string(mime) + ";base64,";
    // Reserves the exact encoded length.
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(n >> shift) & 63];
    }
    if (const auto rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

void emit(shell::App& app, const std::optional<Track>& track) { shell::emit_or_log(app, event_name, to_json(track)); }

Media::~Media() {
    // The thread holds Media only weakly, so once the last owner lets go its next pass finds none
    // and stops; wake is closed here as well.
    if (wake) wake->close();
}

void run(shell::App& app, const std::weak_ptr<Media>& weak, const std::shared_ptr<util::Channel<Wake>>& wake,
         const platform::Clock& clock, const util::monitor::Receive<Wake>& wait) {
    std::optional<PollState> held;
    bool woken = false;
    const auto pass = [&](const util::monitor::Wakeup<Wake>& wakeup) {
        // A message selects the shorter woken_wait, and a timeout goes back to usual_wait; other
        // causes keep the current choice.
        if (wakeup.cause == util::monitor::Cause::Message) woken = true;
        if (wakeup.cause == util::monitor::Cause::Timeout) woken = false;
        const auto media = weak.lock();
        if (!media) return util::monitor::Next::stop();
        // While off, the thread sleeps until a message, which settings_changed sends when the card
        // is turned on.
        if (!media->state.lock()->on) return util::monitor::Next::until_message();
        // Kept across off and on, so the same track's cover isn't read again.
        if (!held) held.emplace();
        // The poll runs without the state lock held.
        auto track = poll(*media->sessions, *held, util::feed::unix_ms(clock.now()));
        {
            auto state = media->state.lock();
            // A poll that ran while the card turned off answers nobody.
            if (state->on)
                util::monitor::store_if_changed(state->track, std::move(track), &changed,
                                                [&](const std::optional<Track>& t) { emit(app, t); });
        }
        return util::monitor::Next::after(woken ? woken_wait : usual_wait);
    };
    util::monitor::run(*wake, pass, wait);
}

util::Result<void> start(shell::App& app, const std::shared_ptr<Media>& media,
                         const std::shared_ptr<const platform::Clock>& clock, const util::Spawn& spawn) {
    // The thread gets a weak pointer to Media plus its own copies of wake and the clock, so it
    // doesn't keep Media alive.
    return media->thread.start(spawn, "media", [&app, weak = std::weak_ptr<Media>(media), wake = media->wake, clock] {
        run(app, weak, wake, *clock);
    });
}

void settings_changed(shell::App& app, const settings::Settings&, settings::Settings& applied) {
    const auto media = app.try_state<Media>();
    if (!media) return;
    auto state = media->state.lock();
    // An unchanged switch does nothing.
    if (state->on == applied.nowPlaying) return;
    state->on = applied.nowPlaying;
    if (state->on) {
        (void)media->wake->send(Wake{});
    } else {
        // Turning off clears the stored track and emits null while the lock is held, so a poll
        // finishing afterwards finds on false and stays silent.
        state->track.reset();
        emit(app, state->track);
    }
}

}  // namespace media
