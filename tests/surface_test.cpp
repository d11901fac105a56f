/*
 * Checks the shell app's command surface in process by driving commands::dispatch with JSON
 * arguments against states registered through app.manage, with fake windows, displays and media
 * sessions. The tests assert on exact answers, rejection texts, state changes, channel messages,
 * diagnostic lines and emitted events. SurfaceTest owns the App and records every emitted event.
 * The derived fixtures each register one state, while SetupSurface registers the states start-up
 * would make, without their threads.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/commands_args.hpp"
#include "app/config.hpp"
#include "app/setup.hpp"
#include "desk.hpp"
#include "fakes/fake_displays.hpp"
#include "fakes/fake_layer_window.hpp"
#include "fakes/fake_media_sessions.hpp"
#include "focus.hpp"
#include "hotkey.hpp"
#include "hover.hpp"
#include "media.hpp"
#include "network.hpp"
#include "platform/clock.hpp"
#include "platform/layer_window.hpp"
#include "platform/media_sessions.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "system.hpp"
#include "updates.hpp"
#include "usage.hpp"
#include "util/channel.hpp"
#include "volume.hpp"
#include "wallpaper.hpp"

namespace {

using namespace std::chrono_literals;
using Json = shell::Json;

// One emitted event as the sink received it: its name and payload.
struct Event {
    std::string name;
    Json payload;
};

class SurfaceTest : public ::testing::Test {
protected:
    // desk::EDITING is process-wide, so every test starts and ends with edit mode off. The sink
    // takes the lock because events may be emitted from other threads.
    SurfaceTest() {
        desk::EDITING = false;
        app.add_event_sink([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(events_mutex);
            events.push_back({name, payload});
        });
    }
    ~SurfaceTest() override { desk::EDITING = false; }

    // Dispatch answers through a callback, and these commands are expected to answer before
    // dispatch returns; no answer becomes an error instead of a hang. Every call comes from the
    // "desktop" window.
    util::Result<Json> call(const std::string& command, Json args = Json::object()) {
        std::optional<util::Result<Json>> answer;
        commands::dispatch(app, shell::Invocation{command, std::move(args), "desktop", {}},
                           [&](util::Result<Json> r) { answer.emplace(std::move(r)); });
        if (!answer) return util::Error{"no answer before dispatch returned"};
        return std::move(*answer);
    }

    // The rejection text, or a marker when the call was answered.
    std::string rejection(const std::string& command, Json args = Json::object()) {
        auto r = call(command, std::move(args));
        return r ? "answered " + r->dump() : r.error().text;
    }

    // Returns a copy taken under the lock, so the caller can read it while events keep arriving.
    std::vector<Event> recorded() {
        std::lock_guard lock(events_mutex);
        return events;
    }

    shell::App app;
    std::mutex events_mutex;
    std::vector<Event> events;
};

// ---- Names and states ----

TEST_F(SurfaceTest, NamesAreMatchedExactly) {
    // A mixer with no channel is enough for get_volume to answer.
    app.manage(std::make_shared<volume::Mixer>(nullptr, true));
    ASSERT_TRUE(call("get_volume"));
    // Changed case, surrounding spaces, an extra letter and a missing underscore are each rejected
    // as unknown names.
    for (const char* name : {"Get_Volume", "GET_VOLUME", "get_volume ", " get_volume", "get_volumes", "getvolume"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rejection(name), "There's no command named `" + std::string(name) + "`");
    }
}

TEST_F(SurfaceTest, MissingStateRejectsNamingKeyAndCommand) {
    struct Case {
        const char* command;
        const char* key;
        Json args;
    };
    // Each command gets well-formed arguments but no registered state, so the only possible
    // rejection names the state key it looked up.
    const Case cases[] = {
        {"get_usage", "poller", Json::object()},
        {"get_media", "media", Json::object()},
        {"get_volume", "mixer", Json::object()},
        {"set_volume", "mixer", {{"level", 5}}},
        {"set_mute", "mixer", {{"muted", true}}},
        {"get_system", "monitor", Json::object()},
        {"get_network", "lookout", Json::object()},
        {"focus_timer", "focus", {{"endsInMs", 1000}, {"minutes", 25}}},
        {"set_hit_regions", "hover", {{"regions", Json::array()}}},
        {"get_peek", "shortcut", Json::object()},
        {"get_displays", "store", Json::object()},
        {"get_updates", "updater", Json::object()},
        {"check_updates", "updater", Json::object()},
        {"install_update", "updater", Json::object()},
        {"wallpaper", "current", Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(rejection(c.command, c.args), shell::missing_state_text(c.key, c.command));
    }
}

TEST_F(SurfaceTest, StateIsLookedUpBeforeArgumentsAreRead) {
    // focus_timer fetches its state first, so a bad argument can't hide a missing state.
    EXPECT_EQ(rejection("focus_timer", {{"endsInMs", "soon"}}), shell::missing_state_text("focus", "focus_timer"));
}

// ---- Volume ----

class VolumeCommands : public SurfaceTest {
protected:
    VolumeCommands() { app.manage(mixer); }

    // Drains what the channel holds since the last poll, so each case sees only the requests it
    // caused.
    std::vector<volume::Request> sent() { return channel->poll().messages; }

    std::shared_ptr<util::Channel<volume::Request>> channel =
        std::make_shared<util::Channel<volume::Request>>(util::Keep::All);
    std::shared_ptr<volume::Mixer> mixer = std::make_shared<volume::Mixer>(channel, true);
};

TEST_F(VolumeCommands, SetVolumeRoundsAndClamps) {
    // Levels round half away from zero and then clamp to 0..100. For example, 55.5 gives 56, 0.5
    // gives 1, 49.4 gives 49, -0.4 gives 0, and 250 or 1e300 give 100.
    const std::pair<Json, int> cases[] = {{55.5, 56}, {-3, 0},    {250, 100}, {0.5, 1},     {-0.4, 0},
                                          {49.4, 49}, {100, 100}, {0, 0},     {1e300, 100}, {-1e300, 0}};
    for (const auto& [level, expected] : cases) {
        SCOPED_TRACE(level.dump());
        auto r = call("set_volume", {{"level", level}});
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, Json(nullptr));
        // Exactly one SetLevel request per call, carrying the rounded level as its byte.
        EXPECT_EQ(sent(),
                  (std::vector<volume::Request>{{volume::Request::SetLevel, static_cast<std::uint8_t>(expected)}}));
    }
}

TEST_F(VolumeCommands, UnreadableArgumentsSendNothing) {
    // Each rejection names the command and its argument, then the reason: wrong type, null, or
    // missing.
    EXPECT_EQ(rejection("set_volume", {{"level", "50"}}),
              "The command `set_volume` can't read its argument `level`: invalid type: a string, expected a number");
    EXPECT_EQ(rejection("set_volume", Json::object()),
              "The command `set_volume` can't read its argument `level`: it is missing");
    EXPECT_EQ(rejection("set_volume", {{"level", nullptr}}),
              "The command `set_volume` can't read its argument `level`: invalid type: null, expected a number");
    EXPECT_EQ(rejection("set_mute", {{"muted", "true"}}),
              "The command `set_mute` can't read its argument `muted`: invalid type: a string, expected a boolean");
    EXPECT_EQ(rejection("set_mute", {{"muted", 1}}),
              "The command `set_mute` can't read its argument `muted`: invalid type: an integer, expected a boolean");
    // No rejected call may reach the channel.
    EXPECT_TRUE(sent().empty());
}

TEST_F(VolumeCommands, SetMuteSendsKindTwo) {
    ASSERT_TRUE(call("set_mute", {{"muted", true}}));
    ASSERT_TRUE(call("set_mute", {{"muted", false}}));
    // SetMute carries 1 for muted and 0 for unmuted, in call order.
    EXPECT_EQ(sent(), (std::vector<volume::Request>{{volume::Request::SetMute, 1}, {volume::Request::SetMute, 0}}));
}

TEST_F(VolumeCommands, EndedVolumeThreadIsNoError) {
    // After the channel is closed, both commands still answer instead of failing.
    channel->close();
    auto r = call("set_volume", {{"level", 40}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_TRUE(call("set_mute", {{"muted", true}}));
}

TEST_F(VolumeCommands, GetVolumeAnswersTheHeldReading) {
    // Before any reading is stored, the mixer answers level 0, not muted, unavailable.
    EXPECT_EQ(call("get_volume")->dump(), R"({"level":0,"muted":false,"available":false})");
    // The held reading is written under the state's lock.
    mixer->state.lock()->volume = volume::Volume{37, true, true};
    EXPECT_EQ(call("get_volume")->dump(), R"({"level":37,"muted":true,"available":true})");
}

// ---- Media ----

class MediaCommands : public SurfaceTest {
protected:
    MediaCommands() { app.manage(media); }

    // Waits for the media thread's wake; false when none came in time.
    bool woken() {
        // Gives up after 10 s, so a lost wake fails the test instead of hanging it.
        auto r = wake->receive_until(std::chrono::steady_clock::now() + 10s);
        return r.wake == util::Channel<media::Wake>::Wake::Message;
    }

    std::shared_ptr<util::Channel<media::Wake>> wake =
        std::make_shared<util::Channel<media::Wake>>(util::Keep::Coalesce);
    std::shared_ptr<fakes::FakeMediaSessions> player = std::make_shared<fakes::FakeMediaSessions>();
    std::shared_ptr<media::Media> media = std::make_shared<media::Media>(wake, player, true);
};

TEST_F(MediaCommands, UnknownActionIsRejectedListingTheThree) {
    // Action names are exact and lower-case, and the rejection lists the three that are accepted.
    EXPECT_EQ(rejection("media_control", {{"action", "pause"}}),
              "The command `media_control` can't read its argument `action`: unknown variant `pause`, expected one of "
              "`previous`, `toggle`, `next`");
    EXPECT_EQ(rejection("media_control", {{"action", "Next"}}).find("unknown variant `Next`") != std::string::npos,
              true);
    EXPECT_EQ(
        rejection("media_control", {{"action", 2}}),
        "The command `media_control` can't read its argument `action`: invalid type: an integer, expected a string");
    // A rejected action presses nothing on the player.
    EXPECT_TRUE(player->presses().empty());
}

TEST_F(MediaCommands, AnswersBeforeThePlayerActs) {
    testing_support::DiagCapture diag;
    // With the fake player held, the command must still answer null while no wake has been sent
    // yet, which shows the press runs off the calling thread.
    player->hold();
    auto r = call("media_control", {{"action", "next"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_FALSE(wake->poll().wake == util::Channel<media::Wake>::Wake::Message);
    // Releasing lets the press finish. The wake follows, and a successful press logs nothing.
    player->release();
    ASSERT_TRUE(woken());
    EXPECT_EQ(player->presses(), std::vector<platform::MediaKey>{platform::MediaKey::Next});
    EXPECT_TRUE(diag.lines().empty());
}

TEST_F(MediaCommands, RefusalAndFailureAreLoggedAndStillWake) {
    struct Case {
        const char* action;
        util::Result<bool> answer;
        std::vector<std::string> lines;
    };
    // False from the player logs a turned-down line, an error logs the failure text, and true logs
    // nothing; every case still wakes.
    const Case cases[] = {
        {"previous", false, {"The player turned down Previous.\n"}},
        {"toggle", false, {"The player turned down Toggle.\n"}},
        {"next", util::Error{"the player went away"}, {"Next on the player failed: the player went away\n"}},
        {"toggle", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // A fresh capture for each case, so each expects only its own lines.
        testing_support::DiagCapture diag;
        player->answer(c.answer);
        ASSERT_TRUE(call("media_control", {{"action", c.action}}));
        ASSERT_TRUE(woken());
        // The line is written before the wake is sent.
        EXPECT_EQ(diag.lines(), c.lines);
    }
}

TEST_F(MediaCommands, StandInPlayerHasNoSession) {
    testing_support::DiagCapture diag;
    // Built on the platform's media sessions, which have no current session: control logs the
    // failure and still sends a wake.
    auto standin = std::make_shared<media::Media>(wake, platform::make_media_sessions(), true);
    media::control(standin, media::Action::Next);
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"Next on the player failed: there's no current media session\n"});
    EXPECT_TRUE(woken());
}

TEST_F(MediaCommands, GetMediaAnswersTheHeldTrackOrNull) {
    EXPECT_EQ(call("get_media")->dump(), "null");
    // A held track is answered field by field, with a missing cover written as null.
    media->state.lock()->track = media::Track{"Song", "", true, std::nullopt, 1200, 0, 1700000000000};
    EXPECT_EQ(
        call("get_media")->dump(),
        R"({"title":"Song","artist":"","playing":true,"cover":null,"positionMs":1200,"durationMs":0,"atMs":1700000000000})");
}

// ---- Focus timer ----

constexpr focus::FileTime day = 864'000'000'000;

class FocusCommand : public SurfaceTest {
protected:
    FocusCommand() { app.manage(timer); }
    std::shared_ptr<focus::Timer> timer = std::make_shared<focus::Timer>();
};

TEST_F(FocusCommand, ArmsFromTheSystemClock) {
    // before and after bracket the call, so the deadline must fall within one `day` of either. The
    // 90,000,000 ms asked for is longer than that, and the test expects it held to `day`.
    const auto before = focus::now(timer->clock->now());
    ASSERT_TRUE(call("focus_timer", {{"endsInMs", 90'000'000}, {"minutes", 3}}));
    const auto after = focus::now(timer->clock->now());
    const auto s = timer->state.lock();
    ASSERT_TRUE(s->armed);
    EXPECT_GE(s->armed->deadline, before + day);
    EXPECT_LE(s->armed->deadline, after + day);
    // Three minutes is expected to be raised to 5.
    EXPECT_EQ(s->armed->minutes, 5u);
}

TEST_F(FocusCommand, NullOrMissingEndDisarms) {
    // Each accepted call counts one generation, whether it arms or disarms, so four calls give
    // generation 4. A null endsInMs and a missing one both disarm.
    ASSERT_TRUE(call("focus_timer", {{"endsInMs", 60'000}, {"minutes", 25}}));
    ASSERT_TRUE(call("focus_timer", {{"endsInMs", nullptr}, {"minutes", 25}}));
    EXPECT_FALSE(timer->state.lock()->armed);
    ASSERT_TRUE(call("focus_timer", {{"endsInMs", 60'000}, {"minutes", 25}}));
    ASSERT_TRUE(call("focus_timer", {{"minutes", 25}}));
    EXPECT_FALSE(timer->state.lock()->armed);
    EXPECT_EQ(timer->state.lock()->generation, 4u);
}

TEST_F(FocusCommand, UnreadableArgumentsChangeNothing) {
    ASSERT_TRUE(call("focus_timer", {{"endsInMs", 60'000}, {"minutes", 25}}));
    // Even with endsInMs null, minutes is still required. Negative, fractional, text, boolean and
    // out-of-range values are refused with the reason and the accepted range.
    const std::pair<Json, std::string> cases[] = {
        {Json{{"endsInMs", nullptr}}, "The command `focus_timer` can't read its argument `minutes`: it is missing"},
        {Json{{"endsInMs", -1}, {"minutes", 25}},
         "The command `focus_timer` can't read its argument `endsInMs`: invalid value: -1, expected a whole number "
         "from 0 "
         "upwards, or null"},
        {Json{{"endsInMs", 1.5}, {"minutes", 25}},
         "The command `focus_timer` can't read its argument `endsInMs`: invalid type: a floating point number, "
         "expected a "
         "whole number from 0 upwards, or null"},
        {Json{{"endsInMs", "1000"}, {"minutes", 25}},
         "The command `focus_timer` can't read its argument `endsInMs`: invalid type: a string, expected a whole "
         "number from 0 "
         "upwards, or null"},
        {Json{{"endsInMs", 1000}, {"minutes", -5}},
         "The command `focus_timer` can't read its argument `minutes`: invalid value: -5, expected a whole number from "
         "0 to "
         "4294967295"},
        {Json{{"endsInMs", 1000}, {"minutes", 4294967296}},
         "The command `focus_timer` can't read its argument `minutes`: invalid value: 4294967296, expected a whole "
         "number "
         "from 0 to 4294967295"},
        {Json{{"endsInMs", 1000}, {"minutes", 25.0}},
         "The command `focus_timer` can't read its argument `minutes`: invalid type: a floating point number, expected "
         "a "
         "whole number from 0 to 4294967295"},
        {Json{{"endsInMs", 1000}, {"minutes", true}},
         "The command `focus_timer` can't read its argument `minutes`: invalid type: a boolean, expected a whole "
         "number "
         "from 0 to 4294967295"},
    };
    // The armed timer before the bad calls; each refusal must leave it and generation 1 untouched.
    const auto held = *timer->state.lock()->armed;
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(rejection("focus_timer", args), text);
        const auto s = timer->state.lock();
        EXPECT_EQ(s->generation, 1u);
        EXPECT_EQ(s->armed, held);
    }
}

TEST_F(FocusCommand, LargestWholeNumbersAreAccepted) {
    // The largest u64 end and the largest u32 minutes are read without error, and the test expects
    // minutes capped at 90.
    ASSERT_TRUE(
        call("focus_timer", {{"endsInMs", std::numeric_limits<std::uint64_t>::max()}, {"minutes", 4294967295u}}));
    EXPECT_EQ(timer->state.lock()->armed->minutes, 90u);
}

// ---- Hit regions ----

Json region(const std::string& id, Json x, Json y, Json width, Json height) {
    // Builds one region object; the numbers go in as given, so tests can pass fractions, text and
    // huge values.
    return Json{{"id", id}, {"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

class HitRegions : public SurfaceTest {
protected:
    HitRegions() { app.manage(hover); }

    util::Result<Json> send(Json regions) { return call("set_hit_regions", Json{{"regions", std::move(regions)}}); }
    std::vector<hover::Region> held() { return hover->state.lock()->regions; }
    std::uint64_t generation() { return hover->state.lock()->generation; }

    // A 1000 x 800 client area that every stored region is clipped to.
    std::shared_ptr<fakes::FakeLayerWindow> window = std::make_shared<fakes::FakeLayerWindow>(1000, 800);
    std::shared_ptr<hover::Hover> hover = std::make_shared<hover::Hover>(window, true);
};

TEST_F(HitRegions, ClipsRoundsAndDrops) {
    struct Case {
        const char* name;
        Json region;
        std::optional<hover::Region> stored;
    };
    // Stored regions hold left, top, right, bottom, clipped to the client area. For example, x 10,
    // y 20, width 30, height 40 is held as 10, 20, 40, 60, and 900 + 300 is cut to 1000.
    const Case cases[] = {
        {"inside", region("a", 10, 20, 30, 40), hover::Region{"a", 10, 20, 40, 60}},
        {"past the right and bottom edges", region("a", 900, 700, 300, 300), hover::Region{"a", 900, 700, 1000, 800}},
        {"past the left and top edges", region("a", -50, -60, 100, 100), hover::Region{"a", 0, 0, 50, 40}},
        {"wholly outside", region("a", 1000, 0, 10, 10), std::nullopt},
        {"wholly above", region("a", 0, -20, 10, 10), std::nullopt},
        {"zero width", region("a", 10, 10, 0, 10), std::nullopt},
        {"negative height", region("a", 10, 10, 10, -5), std::nullopt},
        {"halves away from zero", region("a", 10.5, 10.4, 20.5, 10.5), hover::Region{"a", 11, 10, 32, 21}},
        {"negative halves away from zero", region("a", -10.5, 0, 30, 10), hover::Region{"a", 0, 0, 19, 10}},
        {"saturates without wrapping", region("a", 1e12, 1e12, 1e12, 1e12), std::nullopt},
        {"huge size from inside", region("a", 5, 5, 1e12, 2147483647), hover::Region{"a", 5, 5, 1000, 800}},
        {"most negative corner", region("a", -1e12, -1e12, 1e12, 1e12), std::nullopt},
    };
    // Numbers round before they are added. 10.5 gives 11 and width 20.5 gives 21, so right is 32;
    // -10.5 gives -11, plus 30 gives 19, and the left edge is clipped to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sending a one-region list first means every case changes the held list and is stored
        // afresh.
        ASSERT_TRUE(send(Json::array({region("reset", 1, 1, 1, 1)})));
        auto r = send(Json::array({c.region}));
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, Json(nullptr));
        // At 1e12 each number saturates at 2147483647 and the right edge stays there instead of
        // wrapping, so the region lies outside. -1e12 plus 1e12 becomes -2147483648 plus
        // 2147483647, a right edge of -1, which is also dropped.
        EXPECT_EQ(held(), c.stored ? std::vector<hover::Region>{*c.stored} : std::vector<hover::Region>{});
    }
}

TEST(ReadHitRegions, NumbersRoundHalfAwayAndSaturate) {
    // Calls read_hit_regions on its own: each number rounds half away from zero and saturates to
    // the 32-bit range, with no clipping at this stage.
    const std::pair<Json, std::int32_t> cases[] = {
        {10.5, 11},
        {-10.5, -11},
        {10.49, 10},
        {-0.5, -1},
        {1e12, 2147483647},
        {-1e12, -2147483648},
        {2147483647.4, 2147483647},
        {-2147483648.6, -2147483648},
        {18446744073709551615u, 2147483647},
        {7, 7},
    };
    for (const auto& [number, expected] : cases) {
        SCOPED_TRACE(number.dump());
        const Json args{{"regions", Json::array({region("a", number, number, number, number)})}};
        auto regions = commands::read_hit_regions(shell::Invocation{"set_hit_regions", args, "desktop", {}}, "regions");
        ASSERT_TRUE(regions) << regions.error().text;
        // HitRegion keeps x, y, width and height as read, unlike the right and bottom edges stored
        // later.
        EXPECT_EQ(regions->at(0), (hover::HitRegion{"a", expected, expected, expected, expected}));
    }
}

TEST_F(HitRegions, KeepsTheFirstSixteenSurvivors) {
    Json list = Json::array();
    list.push_back(region("empty", 5, 5, 0, 0));  // dropped, so it doesn't count
    // Twenty regions at x = 10 i, each 5 wide. Only r0 to r15 are kept, with r15 spanning 150 to
    // 155.
    for (int i = 0; i < 20; ++i) list.push_back(region("r" + std::to_string(i), i * 10, 0, 5, 5));
    ASSERT_TRUE(send(list));
    const auto regions = held();
    ASSERT_EQ(regions.size(), 16u);
    EXPECT_EQ(regions.front(), (hover::Region{"r0", 0, 0, 5, 5}));
    EXPECT_EQ(regions.back(), (hover::Region{"r15", 150, 0, 155, 5}));
}

TEST_F(HitRegions, WakesOnlyForAChangedList) {
    const Json a = region("settings", 10, 10, 50, 50);
    const Json b = region("focus", 100, 10, 50, 50);
    ASSERT_TRUE(send(Json::array({a, b})));
    // generation counts changes to the held list, so the first list makes it 1.
    const auto first = generation();
    EXPECT_EQ(first, 1u);

    ASSERT_TRUE(send(Json::array({a, b})));
    EXPECT_EQ(generation(), first) << "the same list again must not wake the hover thread";
    // Same rectangles after clipping and rounding count as the same list too.
    ASSERT_TRUE(send(Json::array({region("settings", 10.2, 10, 50, 50), region("focus", 100, 10, 50, 49.6)})));
    // 10.2 rounds to 10 and 49.6 to 50, which gives the same rectangles as before.
    EXPECT_EQ(generation(), first);

    // Order and ids both count: swapping the two regions, or renaming one, is a change.
    ASSERT_TRUE(send(Json::array({b, a})));
    EXPECT_EQ(generation(), first + 1) << "another order";
    ASSERT_TRUE(send(Json::array({region("edit", 100, 10, 50, 50), a})));
    EXPECT_EQ(generation(), first + 2) << "another id";
    ASSERT_TRUE(send(Json::array()));
    EXPECT_EQ(generation(), first + 3) << "emptied";
    EXPECT_TRUE(held().empty());
    // A second empty list is no change.
    ASSERT_TRUE(send(Json::array()));
    EXPECT_EQ(generation(), first + 3);
}

TEST_F(HitRegions, NewListNotifiesTheHoverThread) {
    std::atomic<bool> seen{false};
    // If the list is set before the waiter takes the lock, the predicate is already true and the
    // wait returns at once, so the test holds in either order.
    std::thread waiter([&] {
        auto s = hover->state.lock();
        seen = hover->changed.wait_for(s.unique_lock(), 10s, [&] { return !s->regions.empty(); });
    });
    ASSERT_TRUE(send(Json::array({region("a", 1, 1, 5, 5)})));
    waiter.join();
    EXPECT_TRUE(seen);
}

TEST_F(HitRegions, UnreadableClientAreaEmptiesTheList) {
    ASSERT_TRUE(send(Json::array({region("a", 1, 1, 5, 5)})));
    // While the client area can't be read, any list is emptied, and that counts as a change:
    // generation 2.
    window->set_failing(true);
    ASSERT_TRUE(send(Json::array({region("a", 1, 1, 5, 5)})));
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(generation(), 2u);
    window->set_failing(false);
    window->set_rect({100, 100, 50, 50});  // a negative size counts as nothing
    ASSERT_TRUE(send(Json::array({region("a", 1, 1, 5, 5)})));
    EXPECT_TRUE(held().empty());
}

TEST_F(HitRegions, BadRegionsRefuseTheWholeListAndChangeNothing) {
    ASSERT_TRUE(send(Json::array({region("kept", 1, 1, 5, 5)})));
    const std::string prefix = "The command `set_hit_regions` can't read its argument `regions`: ";
    Json missing_height = region("a", 1, 1, 5, 5);
    missing_height.erase("height");
    // Every malformed shape refuses the whole list, naming the region's index and field. The held
    // list and generation 1 stay as the first call left them.
    const std::pair<Json, std::string> cases[] = {
        {Json{{"regions", Json::object()}}, prefix + "invalid type: a map, expected a list of hit regions"},
        {Json{{"regions", nullptr}}, prefix + "invalid type: null, expected a list of hit regions"},
        {Json::object(), prefix + "it is missing"},
        {Json{{"regions", Json::array({region("a", 1, 1, 5, 5), 7})}},
         prefix + "region 1: invalid type: an integer, expected a hit region object"},
        {Json{{"regions", Json::array({missing_height})}}, prefix + "region 0: missing field `height`"},
        {Json{{"regions", Json::array({region("a", "1", 1, 5, 5)})}},
         prefix + "region 0: field `x`: invalid type: a string, expected a number"},
        {Json{{"regions", Json::array({Json{{"id", 3}, {"x", 1}, {"y", 1}, {"width", 5}, {"height", 5}}})}},
         prefix + "region 0: field `id`: invalid type: an integer, expected a string"},
        {Json{{"regions", Json::array({Json{{"x", 1}, {"y", 1}, {"width", 5}, {"height", 5}}})}},
         prefix + "region 0: missing field `id`"},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(rejection("set_hit_regions", args), text);
        // The first call's 1, 1, 5, 5 is held as 1, 1, 6, 6.
        EXPECT_EQ(held(), (std::vector<hover::Region>{{"kept", 1, 1, 6, 6}}));
        EXPECT_EQ(generation(), 1u);
    }
}

TEST_F(HitRegions, OtherKeysAreIgnored) {
    Json r = region("a", 1, 2, 3, 4);
    r["colour"] = "red";
    ASSERT_TRUE(send(Json::array({r})));
    // Unknown keys are skipped, and 1, 2, 3, 4 is held as 1, 2, 4, 6.
    EXPECT_EQ(held(), (std::vector<hover::Region>{{"a", 1, 2, 4, 6}}));
}

// ---- Edit mode ----

class EditMode : public SurfaceTest {
protected:
    EditMode() { app.manage(hover); }

    // Only the editing events, in the order they were emitted.
    std::vector<Event> editing_events() {
        std::vector<Event> out;
        for (auto& e : recorded())
            if (e.name == "editing") out.push_back(e);
        return out;
    }

    // A 100 x 100 fake window; these tests look only at the hover state's editing and active
    // flags.
    std::shared_ptr<hover::Hover> hover =
        std::make_shared<hover::Hover>(std::make_shared<fakes::FakeLayerWindow>(100, 100), true);
};

// set_editing answers the resulting state. An event is emitted only when that state changes, so
// turning on twice gives one event with payload true.
TEST_F(EditMode, OnTwiceEmitsOnce) {
    EXPECT_EQ(*call("get_editing"), Json(false));
    EXPECT_EQ(*call("set_editing", {{"on", true}}), Json(true));
    EXPECT_EQ(*call("set_editing", {{"on", true}}), Json(true));
    EXPECT_EQ(*call("get_editing"), Json(true));
    const auto events = editing_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, Json(true));
    // Edit mode sets both editing and active in the hover state.
    const auto s = hover->state.lock();
    EXPECT_TRUE(s->editing);
    EXPECT_TRUE(s->active);
}

TEST_F(EditMode, OffWhileOffDoesNothing) {
    // Turning off while already off emits nothing and leaves the hover state inactive.
    EXPECT_EQ(*call("set_editing", {{"on", false}}), Json(false));
    EXPECT_TRUE(editing_events().empty());
    EXPECT_FALSE(hover->state.lock()->active);
}

TEST_F(EditMode, OffAfterOnEmitsFalse) {
    ASSERT_TRUE(call("set_editing", {{"on", true}}));
    EXPECT_EQ(*call("set_editing", {{"on", false}}), Json(false));
    const auto events = editing_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload, Json(false));
    EXPECT_FALSE(hover->state.lock()->editing);
    // The global flag follows the last change.
    EXPECT_FALSE(desk::EDITING);
}

TEST_F(EditMode, UnreadableOnChangesNothing) {
    EXPECT_EQ(rejection("set_editing", {{"on", "true"}}),
              "The command `set_editing` can't read its argument `on`: invalid type: a string, expected a boolean");
    // Arguments that aren't an object read as a missing `on`.
    EXPECT_EQ(rejection("set_editing", Json::array()),
              "The command `set_editing` can't read its argument `on`: it is missing");
    EXPECT_FALSE(desk::EDITING);
    EXPECT_TRUE(editing_events().empty());
}

TEST_F(EditMode, WorksWithoutHoverState) {
    shell::App bare;
    // With no hover state registered, set_edit_mode still answers the new state.
    EXPECT_TRUE(desk::set_edit_mode(bare, true));
    EXPECT_FALSE(desk::set_edit_mode(bare, false));
}

// ---- Displays ----

platform::Monitor monitor(std::string id, platform::Rect rect, bool primary) {
    // A monitor whose work area is the same as its bounds.
    return platform::Monitor{std::move(id), rect, rect, primary};
}

TEST(StandinDisplays, DescriptionFile) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "displays.json";
    {
        std::ofstream out(path);
        // The first monitor has no work area, the second has a name and a taskbar, and
        // namesFailure is read into the name table.
        out << R"({"monitors": [{"id": "L", "monitor": [-1280, 0, 0, 1024]},
                                {"id": "P", "name": "Main", "monitor": [0, 0, 2560, 1440],
                                 "work": [0, 0, 2560, 1400], "primary": true}],
                   "namesFailure": 31})";
    }
    const auto facility = platform::make_displays(path);
    const auto monitors = facility->monitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[1], (platform::Monitor{"P", {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, true}));
    // A monitor without `work` gets its bounds as the work area.
    EXPECT_EQ(monitors[0].work, monitors[0].monitor);
    EXPECT_EQ(desk::name_table(*facility).failure, 31u);
}

TEST(StandinDisplays, DamagedOrMissingDescriptionGivesOneDisplay) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "displays.json";
    {
        testing_support::DiagCapture diag;
        // A missing file falls back to one display without writing any diagnostic line.
        const auto facility = platform::make_displays(path);
        EXPECT_EQ(facility->monitors().size(), 1u);
        EXPECT_TRUE(diag.lines().empty());
    }
    {
        std::ofstream out(path);
        // A numeric id can't be parsed, so the file is ignored with one line and the fallback is a
        // single primary display.
        out << R"({"monitors": [{"id": 5}]})";
    }
    testing_support::DiagCapture diag;
    const auto facility = platform::make_displays(path);
    ASSERT_EQ(facility->monitors().size(), 1u);
    EXPECT_TRUE(facility->monitors()[0].primary);
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"Ignoring " + path.string() +
                                                     ": it can't be parsed (each monitor needs an id text).\n"});
}

TEST_F(SurfaceTest, GetDisplaysListsTheMonitorsAndTheSavedDisplay) {
    settings::Look look;
    look.settings.display = "\\\\?\\DISPLAY#OLD#1";
    // A Store whose settings hold only a saved display id.
    app.manage(std::make_shared<settings::Store>(nullptr, look, settings::Services{}));
    // Without the facility nothing is connected; the saved display is still listed.
    EXPECT_EQ(call("get_displays")->dump(),
              R"([{"id":"\\\\?\\DISPLAY#OLD#1","name":null,"width":0,"height":0,"primary":false,"position":"primary",)"
              R"("connected":false}])");

    // The fake lists B before A. The answer puts the primary A first, gives B, beside it, position
    // right, and appends the disconnected saved display last.
    auto facility = std::make_shared<fakes::FakeDisplays>();
    facility->list = {monitor("B", {1920, 0, 3840, 1080}, false), monitor("A", {0, 0, 1920, 1080}, true)};
    // The target "a" is expected to name monitor "A", with its name trimmed to "Desk".
    facility->targets = {{u"a", u" Desk "}};
    app.manage(std::shared_ptr<platform::Displays>(facility));
    EXPECT_EQ(
        call("get_displays")->dump(),
        R"([{"id":"A","name":"Desk","width":1920,"height":1080,"primary":true,"position":"primary","connected":true},)"
        R"({"id":"B","name":null,"width":1920,"height":1080,"primary":false,"position":"right","connected":true},)"
        R"({"id":"\\\\?\\DISPLAY#OLD#1","name":null,"width":0,"height":0,"primary":false,"position":"primary",)"
        R"("connected":false}])");
}

// ---- Usage, wallpaper, settings window ----

TEST(UsageView, JsonKeysInOrder) {
    // to_json writes keys in a fixed order, and a whole number in `week.used` is written as 3.0.
    usage::View view;
    view.state = usage::State::Ok;
    view.plan = "Claude Max";
    view.session = usage::Limit{42.5, "2026-12-13T20:00:00Z"};
    view.week = usage::Limit{3, std::nullopt};
    view.checkedAt = 1765650000000;
    view.source = usage::Source::StatusLine;
    view.costToday = 1.25;
    view.statusLine = hooks::InstallState::Installed;
    EXPECT_EQ(usage::to_json(view).dump(),
              R"({"state":"ok","plan":"Claude Max","session":{"used":42.5,"resetsAt":"2026-12-13T20:00:00Z"},)"
              R"("week":{"used":3.0,"resetsAt":null},"checkedAt":1765650000000,"source":"status-line",)"
              R"("costToday":1.25,"statusLine":"installed"})");
    // The off view is null everywhere except its state and the install state it was given.
    EXPECT_EQ(usage::to_json(usage::off_view(hooks::InstallState::Error)).dump(),
              R"({"state":"off","plan":null,"session":null,"week":null,"checkedAt":null,"source":null,)"
              R"("costToday":null,"statusLine":"error"})");
}

TEST_F(SurfaceTest, WallpaperAnswersTheHeldInfoOrNull) {
    auto current = std::make_shared<wallpaper::Current>();
    app.manage(current);
    // Without a held image the answer is null; afterwards it equals serialize of the image info,
    // so no image bytes are answered.
    EXPECT_EQ(call("wallpaper")->dump(), "null");
    wallpaper::Image image;
    image.info.url = "wallpaper://localhost/current?v=3";
    image.info.version = 3;
    image.info.background = "#102030";
    image.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF});
    current->set(image);
    EXPECT_EQ(*call("wallpaper"), wallpaper::serialize(image.info));
}

// Records what the shell asks of windows.
class RecordingBackend final : public shell::Backend {
public:
    // open_window succeeds with an empty handle, and window_op records label and operation under
    // the lock, in call order.
    util::Result<shell::NativeHandle> open_window(const shell::WindowSpec&) override { return shell::NativeHandle{}; }
    util::Result<void> window_op(const std::string& label, shell::WindowOp op) override {
        std::lock_guard lock(mutex);
        ops.emplace_back(label, op);
        return {};
    }
    util::Result<void> show_tray(const shell::TrayMenu&) override { return {}; }
    void close_window(const std::string&) override {}
    void remove_tray() override {}

    std::mutex mutex;
    std::vector<std::pair<std::string, shell::WindowOp>> ops;
};

TEST_F(SurfaceTest, ShowSettingsBringsTheWindowForward) {
    auto backend = std::make_shared<RecordingBackend>();
    app.set_backend(backend);
    shell::WindowSpec spec;
    spec.label = "settings";
    // The settings window is created first, through the recording backend.
    ASSERT_TRUE(app.create_window(spec));
    auto r = call("show_settings");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json(nullptr));
    std::lock_guard lock(backend->mutex);
    // show_settings asks for unminimize, show and focus, in that order.
    EXPECT_EQ(backend->ops,
              (std::vector<std::pair<std::string, shell::WindowOp>>{{"settings", shell::WindowOp::Unminimize},
                                                                    {"settings", shell::WindowOp::Show},
                                                                    {"settings", shell::WindowOp::Focus}}));
}

// ---- The states setup registers ----

class SetupSurface : public SurfaceTest {
protected:
    SetupSurface() {
        // The states start-up registers for these cards, as it makes them, without their threads
        // or a layer window: a layer of the primary display's work area.
        settings::Settings record;
        // Click-through is turned off so the test can check that the hover state took it from the
        // record.
        record.clickThrough = false;
        // Media and volume both take record.nowPlaying, and the network lookout needs both system
        // and systemNetwork.
        app.manage(std::make_shared<media::Media>(std::make_shared<util::Channel<media::Wake>>(util::Keep::Coalesce),
                                                  platform::make_media_sessions(), record.nowPlaying));
        app.manage(std::make_shared<volume::Mixer>(std::make_shared<util::Channel<volume::Request>>(util::Keep::All),
                                                   record.nowPlaying));
        app.manage(std::make_shared<sysload::Monitor>(app, std::make_shared<sysload::WakeChannel>(util::Keep::Coalesce),
                                                      record.system));
        app.manage(std::make_shared<network::Lookout>(app, std::make_shared<network::WakeChannel>(util::Keep::Coalesce),
                                                      record.system && record.systemNetwork));
        app.manage(std::make_shared<focus::Timer>(platform::make_clock()));
        app.manage(std::make_shared<updates::Updater>(app, std::string(app::version_text), updates::Services{}));
        app.manage(std::make_shared<hover::Hover>(platform::make_layer_window(1920, 1040), record.clickThrough));
        app.manage(std::make_shared<hotkey::Shortcut>());
    }
};

TEST_F(SetupSurface, CardsOfMissingModulesAnswerTheirOffState) {
    // get_updates and install_update both answer the idle status with the built version text.
    const std::string idle = R"({"version":")" + std::string(app::version_text) +
                             R"(","status":"idle","available":null,"checkedAt":null,"failed":null})";
    const std::pair<const char*, std::string> cases[] = {
        {"get_media", "null"},
        {"get_volume", R"({"level":0,"muted":false,"available":false})"},
        {"get_system", "null"},
        {"get_network", "null"},
        {"get_peek", R"({"status":"off"})"},
        {"get_editing", "false"},
        {"get_updates", idle},
        {"install_update", idle},
    };
    for (const auto& [command, answer] : cases) {
        SCOPED_TRACE(command);
        auto r = call(command);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->dump(), answer);
    }
    EXPECT_TRUE(recorded().empty()) << "getters of stand-ins emit nothing";
}

TEST_F(SetupSurface, CommandsReachTheRegisteredStates) {
    testing_support::DiagCapture diag;
    EXPECT_EQ(*call("set_volume", {{"level", 30}}), Json(nullptr));
    EXPECT_EQ(*call("set_mute", {{"muted", true}}), Json(nullptr));
    EXPECT_EQ(*call("focus_timer", {{"endsInMs", 1000}, {"minutes", 25}}), Json(nullptr));
    // Each command must reach its registered state instead of being rejected for a missing one.
    EXPECT_TRUE(app.try_state<focus::Timer>()->state.lock()->armed);
    EXPECT_EQ(*call("set_hit_regions", {{"regions", Json::array({region("settings", 10, 10, 40, 40)})}}),
              Json(nullptr));
    const auto hover = app.try_state<hover::Hover>();
    EXPECT_FALSE(hover->state.lock()->click_through) << "taken from the settings";
    EXPECT_EQ(hover->state.lock()->regions.size(), 1u) << "the stand-in layer has the primary's work area";
    EXPECT_EQ(*call("media_control", {{"action", "toggle"}}), Json(nullptr));
    // The stand-in player has no session: its line comes from the media-control thread.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (diag.lines().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The loop above polls for up to 10 s before this comparison, because the line appears later
    // than the answer.
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{"Toggle on the player failed: there's no current media session\n"});
}

}  // namespace
