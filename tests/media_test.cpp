#include "media.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_media_sessions.hpp"
#include "platform/media_sessions.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using media::Track;
using platform::MediaProperties;
using platform::MediaTimeline;
using testing_support::DiagCapture;

// The tick count the media timeline reads as the Unix epoch; ticks run at 10,000 per millisecond,
// as ticks_at shows.
constexpr std::int64_t epoch_ticks = 116'444'736'000'000'000;
// A fixed wall-clock instant in Unix milliseconds, passed to poll as now.
constexpr std::uint64_t now_ms = 1'700'000'000'000;

// Converts Unix milliseconds to timeline ticks: ticks_at(now_ms - 1000) is epoch_ticks plus
// (now_ms - 1000) × 10,000.
std::int64_t ticks_at(std::uint64_t unix_ms) { return epoch_ticks + static_cast<std::int64_t>(unix_ms) * 10'000; }

MediaProperties song(std::u16string title = u"Song", std::u16string artist = u"Band") {
    MediaProperties p;
    p.title = std::move(title);
    p.artist = std::move(artist);
    p.status = platform::media_status_playing;
    // The timeline fields are position, start, end and last update, all in ticks. So the default
    // song plays at 5,000 ms of a track running from 0 to 200,000 ms, last updated one second
    // before now_ms.
    p.timeline = MediaTimeline{10'000 * 5'000, 0, 10'000 * 200'000, ticks_at(now_ms - 1000)};
    return p;
}

// ---- Pictures, made by the encoders the shrinker reads ----

Bytes png(int width, int height, bool alpha) {
    // Every pixel is gray 200 and fully opaque. With alpha, the first pixel's alpha byte is set to
    // 0, so the picture has transparency.
    Bytes pixels(std::size_t(width) * height * 4, 200);
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    if (alpha) pixels[3] = 0;  // one transparent pixel
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call, with a null buffer, only reports the size needed. The second writes into a
    // buffer of that size and may lower size, hence the resize.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

Bytes jpeg(int width, int height) {
    Bytes pixels(std::size_t(width) * height * 3, 120);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // RGB at quality 85 with 4:2:0 chroma subsampling. The library allocates the output, which is
    // copied and then released with tjFree.
    EXPECT_EQ(tjCompress2(tj, pixels.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0), 0);
    tjDestroy(tj);
    Bytes bytes(out, out + size);
    tjFree(out);
    return bytes;
}

Bytes bmp(int width, int height) {
    // Rows are padded to a multiple of four bytes. 100 pixels × 3 = 300 needs no padding, so a 100
    // × 100 file is 54 + 30,000 bytes.
    const std::uint32_t row = (std::uint32_t(width) * 3 + 3) & ~3u;
    const std::uint32_t size = 54 + row * height;
    Bytes b(size, 0);
    // Writes v little-endian into the four bytes starting at `at`.
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    // Header fields at their standard offsets: file size, pixel data offset 54, a 40-byte info
    // header, width and height. Then come one plane and 24 bits per pixel; the pixels stay all
    // zero.
    put(2, size), put(10, 54), put(14, 40), put(18, width), put(22, height);
    b[26] = 1, b[28] = 24;
    return b;
}

// Splits a data URL of the form data:<mime>;base64,<payload> and decodes the payload. Each
// character adds six bits, and a byte is emitted whenever eight or more are pending; decoding
// stops at the first '='. The caller must pass a URL with the marker and only standard-alphabet
// characters.
Bytes decode_data_url(const std::string& url, std::string& mime) {
    const auto comma = url.find(";base64,");
    mime = url.substr(5, comma - 5);
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : url.substr(comma + 8)) {
        if (c == '=') break;
        bits = (bits << 6) | std::uint32_t(alphabet.find(c));
        if ((count += 6) >= 8) out.push_back(std::uint8_t(bits >> (count -= 8)));
    }
    return out;
}

// ---- The publish rule ----

TEST(MediaPublish, ChangesThatTheCardShows) {
    // A playing track at 10,000 ms of 200,000, sampled at now_ms. Each case edits a copy of it.
    const Track held{"Song", "Band", true, std::nullopt, 10'000, 200'000, now_ms};
    const auto with = [&](auto edit) {
        Track t = held;
        edit(t);
        return std::optional<Track>(t);
    };
    struct Case {
        const char* name;
        std::optional<Track> held;
        std::optional<Track> next;
        bool changed;
    };
    // A track changes when a shown field differs, or when its position strays 2 s or more from
    // where the clock would put it. After 3 s: 5 s on is 2 s ahead and counts, 4.5 s on is 1.5 s
    // ahead and doesn't, and 1 s on is 2 s behind and counts. With length 0, position is ignored.
    // A paused track is expected to stand still. A sample time earlier than the held one is no
    // change.
    const Case cases[] = {
        {"both none", std::nullopt, std::nullopt, false},
        {"first track", std::nullopt, held, true},
        {"track gone", held, std::nullopt, true},
        {"following the clock", held, with([](Track& t) { t.positionMs += 3000, t.atMs += 3000; }), false},
        {"seek of 2 s", held, with([](Track& t) { t.positionMs += 5000, t.atMs += 3000; }), true},
        {"seek of 1.5 s", held, with([](Track& t) { t.positionMs += 4500, t.atMs += 3000; }), false},
        {"back 1.5 s", held, with([](Track& t) { t.positionMs += 1500, t.atMs += 3000; }), false},
        {"back 2 s", held, with([](Track& t) { t.positionMs += 1000, t.atMs += 3000; }), true},
        {"stream jumps", with([](Track& t) { t.durationMs = 0; }),
         with([](Track& t) { t.durationMs = 0, t.positionMs = 900'000; }), false},
        {"pause", held, with([](Track& t) { t.playing = false, t.atMs += 3000; }), true},
        {"paused stays put", with([](Track& t) { t.playing = false; }),
         with([](Track& t) { t.playing = false, t.atMs += 60'000; }), false},
        {"paused yet moving", with([](Track& t) { t.playing = false; }),
         with([](Track& t) { t.playing = false, t.positionMs += 2000, t.atMs += 2000; }), true},
        {"cover arrives", held, with([](Track& t) { t.cover = "data:image/png;base64,AA=="; }), true},
        {"other artist", held, with([](Track& t) { t.artist = "Other"; }), true},
        {"other length", held, with([](Track& t) { t.durationMs += 1; }), true},
        {"clock went back", held, with([](Track& t) { t.atMs -= 50'000; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(media::changed(c.held, c.next), c.changed);
    }
}

// ---- One poll ----

TEST(MediaPoll, ReadsTheSessionWithItsFallbacks) {
    const auto with = [](auto edit) {
        auto p = song();
        edit(p);
        return p;
    };
    struct Case {
        const char* name;
        util::Result<MediaProperties> session;
        std::optional<Track> expected;
    };
    const auto track = [](std::string title, std::string artist, bool playing, std::uint64_t pos, std::uint64_t dur,
                          std::uint64_t at) { return Track{title, artist, playing, std::nullopt, pos, dur, at}; };
    // A session error, or an empty or unreadable title, gives no track. An unreadable artist
    // becomes empty, and lone surrogates become U+FFFD. Only media_status_playing counts as
    // playing. A negative position becomes 0. The length is end minus start, or 0 when end is
    // missing or before start, and the extreme span saturates at INT64_MAX / 10,000 ms. An update
    // time that is unreadable, in the future, or at or before the epoch is replaced by now_ms.
    const Case cases[] = {
        {"no session", util::Error{"no session"}, std::nullopt},
        {"empty title", with([](auto& p) { p.title = u""; }), std::nullopt},
        {"unreadable title", with([](auto& p) { p.title.reset(); }), std::nullopt},
        {"plain", song(), track("Song", "Band", true, 5000, 200'000, now_ms - 1000)},
        {"unreadable artist", with([](auto& p) { p.artist.reset(); }),
         track("Song", "", true, 5000, 200'000, now_ms - 1000)},
        {"lone surrogates", with([](auto& p) {
             p.title =
                 u"a\xD800"
                 "b",
             p.artist = u"\xDC00";
         }),
         track("a\uFFFDb", "\uFFFD", true, 5000, 200'000, now_ms - 1000)},
        {"paired surrogates", with([](auto& p) { p.title = u"\U0001F3B5"; }),
         track("\U0001F3B5", "Band", true, 5000, 200'000, now_ms - 1000)},
        {"paused", with([](auto& p) { p.status = 5; }), track("Song", "Band", false, 5000, 200'000, now_ms - 1000)},
        {"no status", with([](auto& p) { p.status.reset(); }),
         track("Song", "Band", false, 5000, 200'000, now_ms - 1000)},
        {"no timeline", with([](auto& p) { p.timeline.reset(); }), track("Song", "Band", true, 0, 0, now_ms)},
        {"negative position", with([](auto& p) { p.timeline->position = -10'000'000; }),
         track("Song", "Band", true, 0, 200'000, now_ms - 1000)},
        {"end before start", with([](auto& p) { p.timeline->start = 50'000, p.timeline->end = 10; }),
         track("Song", "Band", true, 5000, 0, now_ms - 1000)},
        {"extreme span", with([](auto& p) { p.timeline->start = INT64_MIN, p.timeline->end = INT64_MAX; }),
         track("Song", "Band", true, 5000, std::uint64_t(INT64_MAX / 10'000), now_ms - 1000)},
        {"unreadable end", with([](auto& p) { p.timeline->end.reset(); }),
         track("Song", "Band", true, 5000, 0, now_ms - 1000)},
        {"updated in the future", with([](auto& p) { p.timeline->last_updated = ticks_at(now_ms + 1); }),
         track("Song", "Band", true, 5000, 200'000, now_ms)},
        {"updated before 1970", with([](auto& p) { p.timeline->last_updated = epoch_ticks - 1; }),
         track("Song", "Band", true, 5000, 200'000, now_ms)},
        {"updated at the epoch", with([](auto& p) { p.timeline->last_updated = epoch_ticks; }),
         track("Song", "Band", true, 5000, 200'000, now_ms)},
        {"update unreadable", with([](auto& p) { p.timeline->last_updated.reset(); }),
         track("Song", "Band", true, 5000, 200'000, now_ms)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeMediaSessions player;
        player.session(c.session);
        media::PollState held;
        EXPECT_EQ(media::poll(player, held, now_ms), c.expected);
    }
}

TEST(MediaPoll, LongTextsTravelWhole) {
    fakes::FakeMediaSessions player;
    // A 10,000-character title and an artist containing quotes and angle brackets.
    player.session(song(std::u16string(10'000, u'x'), u"\"<quote>\""));
    media::PollState held;
    const auto track = media::poll(player, held, now_ms);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->title.size(), 10'000u);
    // Player text is data in the payload, escaped like any other.
    EXPECT_NE(media::to_json(track).dump().find(R"("artist":"\"<quote>\"")"), std::string::npos);
}

// The first poll reads a thumbnail but gets no picture yet. After bytes appear, polls keep reading
// until three reads have been made for the track, and the cover stays after that. The bytes
// {1,2,3} are no picture and are sent as they are, labelled image/png.
TEST(MediaPoll, ThumbnailIsReadThreeTimesPerTrackOnceThereIsOne) {
    fakes::FakeMediaSessions player;
    auto props = song();
    props.has_thumbnail = true;
    player.session(props);
    media::PollState held;
    // The player gives no picture on the first poll.
    EXPECT_EQ(media::poll(player, held, now_ms)->cover, std::nullopt);
    player.thumbnail(Bytes{1, 2, 3});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(media::poll(player, held, now_ms)->cover, "data:image/png;base64,AQID");
    // Read on polls 1, 2 and 3, never after.
    EXPECT_EQ(player.thumbnail_reads(), 3);

    // A thumbnail that goes away while reads remain leaves none, and is asked for again.
    auto other = song(u"Other");
    other.has_thumbnail = true;
    player.session(other);
    player.thumbnail(util::Error{"gone"});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(media::poll(player, held, now_ms)->cover, std::nullopt);
    // The five failing polls of the new track each read again, taking the count from 3 to 8.
    EXPECT_EQ(player.thumbnail_reads(), 8);
}

TEST(MediaPoll, ThumbnailSizesAndShapes) {
    // A buffer exactly media::max_thumbnail bytes long that is not a picture, so it passes through
    // unchanged.
    Bytes mib(media::max_thumbnail, 7);
    struct Case {
        const char* name;
        util::Result<Bytes> bytes;
        std::optional<std::uint64_t> claimed;
        std::optional<std::size_t> length;  // of the decoded cover
        std::string mime;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // of the decoded cover, when a picture
    };
    // No bytes or a failing read gives no cover. A stream over max_thumbnail, or shorter than the
    // size it claims, is refused. A large JPEG passes unchanged. A 600 × 300 PNG is shrunk to 160
    // × 80, staying PNG when it has transparency and becoming JPEG when opaque. A small BMP keeps
    // its bytes and is labelled image/png, as is the GIF header.
    const Case cases[] = {
        {"empty", Bytes{}, std::nullopt, std::nullopt, "", std::nullopt},
        {"1 MiB is read", mib, std::nullopt, media::max_thumbnail, "image/png", std::nullopt},
        {"one byte over", Bytes(media::max_thumbnail + 1, 7), std::nullopt, std::nullopt, "", std::nullopt},
        {"2 MB", Bytes(2'000'000, 7), std::nullopt, std::nullopt, "", std::nullopt},
        {"truncated stream", Bytes(10, 7), 20, std::nullopt, "", std::nullopt},
        {"unreadable", util::Error{"broken"}, std::nullopt, std::nullopt, "", std::nullopt},
        {"3000 x 3000 JPEG", jpeg(3000, 3000), std::nullopt, jpeg(3000, 3000).size(), "image/jpeg",
         std::pair{3000u, 3000u}},
        {"600 x 300 PNG with alpha", png(600, 300, true), std::nullopt, std::nullopt, "image/png",
         std::pair{160u, 80u}},
        {"600 x 300 opaque PNG", png(600, 300, false), std::nullopt, std::nullopt, "image/jpeg", std::pair{160u, 80u}},
        {"100 x 100 BMP", bmp(100, 100), std::nullopt, bmp(100, 100).size(), "image/png", std::pair{100u, 100u}},
        {"100 x 100 JPEG", jpeg(100, 100), std::nullopt, jpeg(100, 100).size(), "image/jpeg", std::pair{100u, 100u}},
        {"GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, std::nullopt, 13, "image/png", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeMediaSessions player;
        auto props = song();
        props.has_thumbnail = true;
        player.session(props);
        player.thumbnail(c.bytes, c.claimed);
        media::PollState held;
        const auto track = media::poll(player, held, now_ms);
        ASSERT_TRUE(track);
        // An empty mime marks the rows that expect no cover.
        if (c.mime.empty()) {
            EXPECT_EQ(track->cover, std::nullopt);
            continue;
        }
        ASSERT_TRUE(track->cover);
        std::string mime;
        // mime is filled from the URL, and length and size are checked on the decoded bytes.
        const auto bytes = decode_data_url(*track->cover, mime);
        EXPECT_EQ(mime, c.mime);
        if (c.length) {
            EXPECT_EQ(bytes.size(), *c.length);
        }
        if (c.size) {
            EXPECT_EQ(media::picture_size(bytes), c.size);
        }
    }
}

TEST(MediaCover, DataUrlsInStandardBase64) {
    // Standard base64 with '=' padding. The last pair of high bytes produces both the + and /
    // characters.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [in, out] : cases) {
        const Bytes bytes(in.begin(), in.end());
        EXPECT_EQ(media::cover_url("image/png", bytes), "data:image/png;base64," + out);
    }
}

// ---- The thread ----

struct Events {
    std::mutex mutex;
    std::vector<std::string> payloads;
    // The app's event sink pushes payloads under the mutex. take swaps them out under the same
    // lock, so each payload is returned once.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(payloads, {});
    }
};

class MediaThread : public ::testing::Test {
protected:
    MediaThread() {
        // Only media events are kept, each stored as its JSON text.
        app.add_event_sink([this](const std::string& event, const util::json::Value& payload) {
            if (event != "media") return;
            std::lock_guard lock(events.mutex);
            events.payloads.push_back(payload.dump());
        });
        // Registering the module lets media::settings_changed, which is given only the app, reach
        // this state.
        app.manage(state);
        player->session(song());
    }

    // Runs the thread over a script of wake-ups, recording each wait it asked for.
    std::vector<std::optional<util::monitor::Duration>> run(std::deque<util::Channel<media::Wake>::Wake> script,
                                                            std::function<void(std::size_t)> between = {}) {
        // media::run gets this waiting function in place of a real wait. Each call records the
        // timeout asked for (nullopt for none), runs `between`, and answers the next scripted
        // wake, carrying one Wake for Message. An empty script answers Closed, which is what lets
        // run return here.
        std::vector<std::optional<util::monitor::Duration>> waits;
        media::run(app, state, wake, clock,
                   [&](util::Channel<media::Wake>&, std::optional<util::monitor::Duration> wait) {
                       waits.push_back(wait);
                       if (between) between(waits.size());
                       using Received = util::Channel<media::Wake>::Received;
                       if (script.empty()) return Received{util::Channel<media::Wake>::Wake::Closed, {}};
                       const auto next = script.front();
                       script.pop_front();
                       return Received{next, next == util::Channel<media::Wake>::Wake::Message
                                                 ? std::vector<media::Wake>{media::Wake{}}
                                                 : std::vector<media::Wake>{}};
                   });
        return waits;
    }

    shell::App app;
    Events events;
    fakes::FakeClock clock{std::chrono::system_clock::time_point{std::chrono::milliseconds(now_ms)}};
    std::shared_ptr<fakes::FakeMediaSessions> player = std::make_shared<fakes::FakeMediaSessions>();
    // The same channel goes to media::Media; tests read it with poll() to see whether a step sent
    // a wake.
    std::shared_ptr<util::Channel<media::Wake>> wake =
        std::make_shared<util::Channel<media::Wake>>(util::Keep::Coalesce);
    std::shared_ptr<media::Media> state = std::make_shared<media::Media>(wake, player, true);
};

TEST_F(MediaThread, AfterAWakeOnePollAtOnceAndTheNext300msLater) {
    using W = util::Channel<media::Wake>::Wake;
    const auto waits = run({W::Timeout, W::Message, W::Timeout, W::Timeout});
    // Five waits for four scripted wakes. It waits 1 s after the first poll and after a timeout,
    // 300 ms after the poll the message caused, then 1 s again; the fifth wait is answered with
    // Closed.
    const std::vector<std::optional<util::monitor::Duration>> expected{1s, 1s, 300ms, 1s, 1s};
    EXPECT_EQ(waits, expected);
    // The same track following the clock is published once.
    EXPECT_EQ(events.take().size(), 1u);
    EXPECT_EQ(state->state.lock()->track->title, "Song");
}

TEST_F(MediaThread, OffPollsNothingAndWaitsForAMessage) {
    using W = util::Channel<media::Wake>::Wake;
    // With the card off, the thread never calls current() and waits without a timeout: once for
    // the Message, and once more before Closed.
    state->state.lock()->on = false;
    int polls = 0;
    player->during_current([&] { ++polls; });
    const auto waits = run({W::Message});
    EXPECT_EQ(waits, (std::vector<std::optional<util::monitor::Duration>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(polls, 0);
    EXPECT_TRUE(events.take().empty());
}

TEST_F(MediaThread, TurningOffDuringAPollPublishesNullAndDropsThePoll) {
    settings::Settings off = settings::Settings::defaults();
    off.nowPlaying = false;
    // The settings step runs inside current(), while a poll is in progress. Turning off there
    // publishes null, and the poll's result is dropped instead of stored.
    player->during_current([&] { media::settings_changed(app, settings::Settings::defaults(), off); });
    run({});
    EXPECT_EQ(events.take(), std::vector<std::string>{"null"});
    EXPECT_EQ(state->state.lock()->track, std::nullopt);
}

TEST_F(MediaThread, SettingsStepWakesOnAndClearsOff) {
    settings::Settings on = settings::Settings::defaults(), off = on;
    off.nowPlaying = false;
    state->state.lock()->track = Track{"Song", "", true, std::nullopt, 0, 0, now_ms};
    // Unchanged: nothing happens.
    media::settings_changed(app, on, on);
    EXPECT_TRUE(events.take().empty());
    media::settings_changed(app, on, off);
    EXPECT_EQ(events.take(), std::vector<std::string>{"null"});
    EXPECT_EQ(state->state.lock()->track, std::nullopt);
    EXPECT_EQ(wake->poll().wake, util::Channel<media::Wake>::Wake::Timeout);
    media::settings_changed(app, off, on);
    EXPECT_TRUE(state->state.lock()->on);
    EXPECT_EQ(wake->poll().wake, util::Channel<media::Wake>::Wake::Message);
    EXPECT_TRUE(events.take().empty());
}

TEST_F(MediaThread, AKeyWhileTheCardIsOffStillReachesThePlayer) {
    // Keys reach the player whether or not the card is on, and each press wakes the thread for a
    // fresh poll.
    state->state.lock()->on = false;
    media::control(state, media::Action::Toggle);
    EXPECT_EQ(player->presses(), std::vector<platform::MediaKey>{platform::MediaKey::Toggle});
    EXPECT_EQ(wake->poll().wake, util::Channel<media::Wake>::Wake::Message);
}

TEST_F(MediaThread, KeysLogAFailureOrARefusalAndWakeEitherWay) {
    struct Case {
        const char* name;
        media::Action action;
        util::Result<bool> answer;
        std::vector<std::string> lines;
    };
    // A failure logs "<Action> on the player failed: <reason>", and a false answer logs "The
    // player turned down <Action>." An accepted press logs nothing. All three wake the thread.
    const Case cases[] = {
        {"no session", media::Action::Next, util::Error{"there's no current media session"},
         testing_support::diag_lines({"Next on the player failed: there's no current media session"})},
        {"turned down", media::Action::Previous, false,
         testing_support::diag_lines({"The player turned down Previous."})},
        {"accepted", media::Action::Toggle, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagCapture diag;
        player->answer(c.answer);
        media::control(state, c.action);
        EXPECT_EQ(diag.lines(), c.lines);
        EXPECT_EQ(wake->poll().wake, util::Channel<media::Wake>::Wake::Message);
    }
    // Without the module registered there is nothing to press and nobody to wake.
    DiagCapture diag;
    // With no state, the press fails with the missing-session text.
    media::control(nullptr, media::Action::Toggle);
    EXPECT_EQ(diag.lines(),
              testing_support::diag_lines({"Toggle on the player failed: there's no current media session"}));
}

// ---- The stand-in player, described by a file ----

TEST(MediaStandin, ADescribedPlayerGivesItsTrackCoverAndKeyAnswers) {
    testing_support::TempDir dir;
    // make_media_sessions reads media.json from the given folder. With no file there, or with no
    // folder given, there is no session.
    auto player = platform::make_media_sessions(dir.path());
    // No description: no session, and a key press fails the way a missing session does.
    EXPECT_EQ(player->current().error().text, "there's no current media session");
    EXPECT_EQ(player->press(platform::MediaKey::Next).error().text, "there's no current media session");
    EXPECT_EQ(platform::make_media_sessions()->current().error().text, "there's no current media session");

    const Bytes cover = png(600, 300, true);
    testing_support::write_file(dir.path() / "cover.png", std::string(cover.begin(), cover.end()));
    // Status 4 reads as playing here. Position 50,000,000 ticks is 5,000 ms, and end 2,000,000,000
    // ticks is 200,000 ms. The 600 × 300 PNG with transparency comes back shrunk to a 160 × 80
    // PNG.
    testing_support::write_file(dir.path() / "media.json",
                                R"({"title": "Song \u00e9", "artist": "Band", "status": 4,
            "timeline": {"position": 50000000, "start": 0, "end": 2000000000, "lastUpdated": )" +
                                    std::to_string(ticks_at(now_ms - 1000)) + R"(},
            "thumbnail": "cover.png",
            "keys": {"previous": false, "next": "the player is busy"}})");
    media::PollState held;
    const auto track = media::poll(*player, held, now_ms);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->title, "Song \xC3\xA9");
    EXPECT_EQ(track->artist, "Band");
    EXPECT_TRUE(track->playing);
    EXPECT_EQ(track->positionMs, 5000u);
    EXPECT_EQ(track->durationMs, 200'000u);
    EXPECT_EQ(track->atMs, now_ms - 1000);
    ASSERT_TRUE(track->cover);
    std::string mime;
    EXPECT_EQ(media::picture_size(decode_data_url(*track->cover, mime)), (std::pair{160u, 80u}));
    EXPECT_EQ(mime, "image/png");

    // Turns a press result into text: the error text, or whether the player accepted the key.
    const auto answer = [&](platform::MediaKey key) {
        auto a = player->press(key);
        return a ? std::string(*a ? "accepted" : "turned down") : a.error().text;
    };
    // A false under keys refuses that key, and a string fails it with that text. Toggle has no
    // entry and is accepted.
    EXPECT_EQ(answer(platform::MediaKey::Previous), "turned down");
    EXPECT_EQ(answer(platform::MediaKey::Next), "the player is busy");
    // An accepted toggle pauses the described player; the next poll sees it.
    EXPECT_EQ(answer(platform::MediaKey::Toggle), "accepted");
    EXPECT_FALSE(media::poll(*player, held, now_ms)->playing);
    EXPECT_EQ(answer(platform::MediaKey::Toggle), "accepted");
    EXPECT_TRUE(media::poll(*player, held, now_ms)->playing);
    // Every press, whether refused, failed or accepted, is appended as one line to media-keys.txt.
    EXPECT_EQ(testing_support::read_text(dir.path() / "media-keys.txt"), "previous\nnext\ntoggle\ntoggle\n");
}

TEST(MediaStandin, FailuresAndMissingPartsTakeTheFallbacks) {
    struct Case {
        const char* name;
        std::string description;
        std::optional<Track> track;  // with cover none unless said
    };
    // A "fail" object makes the named step fail. A missing or non-string artist and status give an
    // empty artist and not playing. A timeline with bad or missing fields gives 0, 0 and now_ms. A
    // thumbnail that is missing, reached through .., given as an absolute path, or failing to open
    // or read leaves the track without a cover. Text that isn't JSON gives no session.
    const Case cases[] = {
        {"current fails", R"({"title": "Song", "fail": {"current": "no manager"}})", std::nullopt},
        {"empty title", R"({"title": "", "artist": "Band"})", std::nullopt},
        {"unreadable title", R"({"title": null})", std::nullopt},
        {"unreadable artist and status, no timeline", R"({"title": "Song", "artist": 7})",
         Track{"Song", "", false, std::nullopt, 0, 0, now_ms}},
        {"timeline reads failing", R"({"title": "Song", "timeline": {"position": -5, "end": 10}})",
         Track{"Song", "", false, std::nullopt, 0, 0, now_ms}},
        {"thumbnail file missing", R"({"title": "Song", "thumbnail": "none.png"})",
         Track{"Song", "", false, std::nullopt, 0, 0, now_ms}},
        {"thumbnail outside the folder", R"({"title": "Song", "thumbnail": "../cover.png"})",
         Track{"Song", "", false, std::nullopt, 0, 0, now_ms}},
        {"thumbnail by full path", R"({"title": "Song", "thumbnail": "/etc/hostname"})",
         Track{"Song", "", false, std::nullopt, 0, 0, now_ms}},
        {"thumbnail read fails", R"({"title": "Song", "thumbnail": "cover.png", "fail": {"read": "broken"}})",
         Track{"Song", "", false, std::nullopt, 0, 0, now_ms}},
        {"thumbnail open fails", R"({"title": "Song", "thumbnail": "cover.png", "fail": {"thumbnail": "no"}})",
         Track{"Song", "", false, std::nullopt, 0, 0, now_ms}},
        {"not JSON", "{", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        // A picture beside the folder as well as in it: only the one in it may be read.
        testing_support::write_file(dir.path() / "cover.png", "\x89PNG");
        testing_support::write_file(dir.path() / "state" / "cover.png", "\x89PNG");
        testing_support::write_file(dir.path() / "state" / "media.json", c.description);
        // The player reads the state folder, so the cover.png one level up must stay out of reach.
        auto player = platform::make_media_sessions(dir.path() / "state");
        media::PollState held;
        EXPECT_EQ(media::poll(*player, held, now_ms), c.track);
    }
}

// The media-control threads press beside the media thread's polls and beside each other.
TEST(MediaKeysStandIn, PressesFromManyThreadsBesideThePollAreEachTakenOnce) {
    testing_support::TempDir dir;
    testing_support::write_file(dir.path() / "media.json", R"({"title": "Song", "status": 4})");
    auto sessions = platform::make_media_sessions(dir.path());
    std::atomic<bool> polling{true};
    // Polls current() without pause until all presses are done, so presses overlap with reads of
    // the description.
    std::thread poll([&] {
        while (polling) (void)sessions->current();
    });
    constexpr int presses = 8;
    std::vector<std::thread> keys;
    // Eight toggles from separate threads. Each must be answered as accepted and logged exactly
    // once, giving eight toggle lines.
    for (int i = 0; i < presses; ++i)
        keys.emplace_back([&] {
            const auto answer = sessions->press(platform::MediaKey::Toggle);
            EXPECT_TRUE(answer && *answer);
        });
    for (auto& key : keys) key.join();
    polling = false;
    poll.join();
    std::string expected;
    for (int i = 0; i < presses; ++i) expected += "toggle\n";
    EXPECT_EQ(testing_support::read_text(dir.path() / "media-keys.txt"), expected);
    // Every accepted toggle flipped the status once: an even number leaves it playing.
    const auto now = sessions->current();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->status, platform::media_status_playing);
}

}  // namespace
