/*
 * Tests the volume module against a fake audio endpoint and a fake clock. read turns the
 * endpoint's scalar level into a whole-percent Volume and logs once per run of failures,
 * remembered in a failing flag the caller owns. The VolumeThread fixture drives volume::run with a
 * scripted wait function in place of a real channel wait. A test lists its wake-ups and checks the
 * waits asked for, the calls the device saw, and the "volume" events reaching the app's sink. The
 * last test runs the file-backed endpoint from platform::make_audio_endpoint.
 */
#include "volume.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_audio_endpoint.hpp"
#include "fakes/fake_clock.hpp"
#include "platform/audio_endpoint.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::DiagCapture;
using volume::Request;
using Channel = util::Channel<Request>;

TEST(VolumeRead, LevelsRoundToWholePercent) {
    // 0.124 gives 12 and 0.126 gives 13, so the level is rounded to the nearest percent rather
    // than cut off.
    const std::pair<float, int> cases[] = {{0.5f, 50}, {0.124f, 12}, {0.126f, 13}, {0.0f, 0}, {1.0f, 100}};
    for (const auto& [scalar, level] : cases) {
        SCOPED_TRACE(scalar);
        fakes::FakeAudioEndpoint device;
        device.set(scalar, true);
        // read sets this while readings fail and clears it on a success; a fresh false per case
        // keeps the cases apart.
        bool failing = false;
        EXPECT_EQ(volume::read(device, failing), (volume::Volume{level, true, true}));
    }
}

TEST(VolumeRead, OneLinePerRunOfFailuresAndAFreshLookupEachTime) {
    DiagCapture diag;
    fakes::FakeAudioEndpoint device;
    bool failing = false;
    device.fail("no output device");
    // An empty Volume is what read gives when there's nothing to show.
    EXPECT_EQ(volume::read(device, failing), volume::Volume{});
    EXPECT_EQ(volume::read(device, failing), volume::Volume{});
    // Two failed reads give two resets, so the device is looked up again on every read instead of
    // the failed one being kept.
    EXPECT_EQ(device.resets(), 2);
    device.fail(std::nullopt);
    device.set(0.3f, false);
    // A good reading ends the run of failures, so the next failure logs again; that makes two
    // lines where there were three failed reads.
    EXPECT_EQ(volume::read(device, failing), (volume::Volume{30, false, true}));
    device.fail("unplugged");
    volume::read(device, failing);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "No volume to show (no output device); the card says there's no output until it can be read.\n",
                  "No volume to show (unplugged); the card says there's no output until it can be read.\n"}));
}

class VolumeThread : public ::testing::Test {
protected:
    VolumeThread() {
        // Only "volume" events are kept, as their JSON text, so tests compare exact payloads.
        app.add_event_sink([this](const std::string& event, const util::json::Value& payload) {
            if (event == "volume") events.push_back(payload.dump());
        });
        app.manage(mixer);
    }

    // Runs the thread over a script of wake-ups, recording each wait asked for.
    std::vector<std::optional<util::monitor::Duration>> run(std::deque<Channel::Received> script) {
        std::vector<std::optional<util::monitor::Duration>> waits;
        // Each call records the wait run asked for and hands back the next scripted wake-up; once
        // the script is used up it answers Closed, which the tests expect to end run. waits
        // therefore holds one entry more than the script.
        volume::run(app, mixer, requests, device, clock, [&](Channel&, std::optional<util::monitor::Duration> wait) {
            waits.push_back(wait);
            if (script.empty()) return Channel::Received{Channel::Wake::Closed, {}};
            auto next = std::move(script.front());
            script.pop_front();
            return next;
        });
        return waits;
    }
    static Channel::Received message(std::vector<Request> requests) {
        return Channel::Received{Channel::Wake::Message, std::move(requests)};
    }

    shell::App app;
    std::vector<std::string> events;
    fakes::FakeAudioEndpoint device;
    fakes::FakeClock clock;
    std::shared_ptr<Channel> requests = std::make_shared<Channel>(util::Keep::All);
    std::shared_ptr<volume::Mixer> mixer = std::make_shared<volume::Mixer>(requests, true);
};

// The fake reads 50% and unmuted, which differs from the held empty Volume, so one event is
// published; the wait is measured from the fake clock and falls just under 500 ms.
TEST_F(VolumeThread, PollsEvery500msAndPublishesOnlyChanges) {
    const auto waits = run({Channel::Received{Channel::Wake::Timeout, {}}});
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_LE(*waits[0], 500ms);
    EXPECT_GT(*waits[0], 400ms);
    EXPECT_EQ(events, std::vector<std::string>{R"({"level":50,"muted":false,"available":true})"});
}

TEST_F(VolumeThread, SetsAreAppliedReadBackAndAlwaysPublished) {
    DiagCapture diag;
    // Turning polling off makes run wait without a timeout, so only the scripted messages drive
    // it.
    mixer->state.lock()->active = false;
    device.set(0.2f, false);
    // 150 is clamped to a scalar of 1.0, and a SetMute value of 3 sets muted. The four requests
    // give four reads back and four events, the repeated level 40 included.
    run({message({Request{Request::SetLevel, 150}}), message({Request{Request::SetLevel, 40}}),
         message({Request{Request::SetLevel, 40}, Request{Request::SetMute, 3}})});
    EXPECT_EQ(device.sets(), (std::vector<float>{1.0f, 0.4f, 0.4f}));
    EXPECT_EQ(device.mutes(), std::vector<bool>{true});
    // Off: nothing is polled, but each set is published, the same level twice included.
    EXPECT_EQ(device.reads(), 4);
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  R"({"level":100,"muted":false,"available":true})", R"({"level":40,"muted":false,"available":true})",
                  R"({"level":40,"muted":false,"available":true})", R"({"level":40,"muted":true,"available":true})"}));
    EXPECT_TRUE(diag.lines().empty());
}

TEST_F(VolumeThread, ARefusedSetIsLoggedAndTheTruthPublished) {
    DiagCapture diag;
    mixer->state.lock()->active = false;
    // The refused set logs its reason; the read-back still shows the fake's 50%, which is
    // published as the truth.
    device.fail_sets("access denied");
    run({message({Request{Request::SetLevel, 10}})});
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"Changing the volume failed: access denied\n"});
    EXPECT_EQ(events, std::vector<std::string>{R"({"level":50,"muted":false,"available":true})"});
}

TEST_F(VolumeThread, RefreshWhileOffReadsNothing) {
    mixer->state.lock()->active = false;
    const auto waits = run({message({Request{Request::Refresh, 0}})});
    // Off means no timeout on either wait, and a Refresh while off leaves the device unread and
    // publishes nothing.
    EXPECT_EQ(waits, (std::vector<std::optional<util::monitor::Duration>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(device.reads(), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(VolumeThread, AMissingDeviceAtStartLogsOnceAndPublishesNothing) {
    DiagCapture diag;
    device.fail("no output device");
    clock.advance(1s);
    run({Channel::Received{Channel::Wake::Timeout, {}}, message({Request{Request::Refresh, 0}})});
    // Two failing reads, one on the timeout and one on the refresh, make a single line because
    // they belong to one run of failures.
    EXPECT_EQ(diag.lines().size(), 1u);
    // The reading equals the held {0, false, false}: no event; get_volume answers it.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(mixer->state.lock()->volume, volume::Volume{});
}

TEST_F(VolumeThread, SettingsStepSwitchesPollingAndAsksForAReading) {
    settings::Settings on = settings::Settings::defaults(), off = on;
    off.nowPlaying = false;
    // Turning nowPlaying off clears active and leaves nothing queued; turning it back on sets
    // active and queues one Refresh. Neither step reads or publishes anything itself.
    volume::settings_changed(app, on, off);
    EXPECT_FALSE(mixer->state.lock()->active);
    EXPECT_EQ(requests->poll().wake, Channel::Wake::Timeout);
    volume::settings_changed(app, off, on);
    EXPECT_TRUE(mixer->state.lock()->active);
    const auto sent = requests->poll();
    EXPECT_EQ(sent.messages, (std::vector<Request>{Request{Request::Refresh, 0}}));
    EXPECT_TRUE(events.empty());
}

TEST(VolumeStandin, KeepsWhatIsSetInItsFileWithNoDeviceAndFailuresFromOutside) {
    testing_support::TempDir dir;
    auto device = platform::make_audio_endpoint(dir.path());
    bool failing = false;
    // With no audio.json yet, the endpoint reads as 50% and unmuted; sets are then written to the
    // file.
    EXPECT_EQ(volume::read(*device, failing), (volume::Volume{50, false, true}));
    ASSERT_TRUE(device->set_level(0.3f));
    ASSERT_TRUE(device->set_mute(true));
    EXPECT_EQ(volume::read(*device, failing), (volume::Volume{30, true, true}));
    // What was set is in the file, where a test can read it.
    const auto file = util::json::parse(testing_support::read_text(dir.path() / "audio.json"));
    ASSERT_TRUE(file);
    EXPECT_NEAR((*file)["level"].get<double>(), 0.3, 1e-6);
    EXPECT_EQ((*file)["muted"], true);

    DiagCapture diag;
    testing_support::write_file(dir.path() / "audio.json", R"({"level": 0.8, "device": false})");
    // "device": false reads as no device and refuses sets with the matching text.
    EXPECT_EQ(volume::read(*device, failing), volume::Volume{});
    EXPECT_EQ(device->set_level(1.0f).error().text, "there's no output device");
    testing_support::write_file(dir.path() / "audio.json", R"({"level": 0.8, "fail": {"set": "refused"}})");
    // A set failure described in the file refuses sets but not reads; this good reading also ends
    // the run of failures, so the next failure logs again.
    EXPECT_EQ(volume::read(*device, failing), (volume::Volume{80, false, true}));
    EXPECT_EQ(device->set_mute(true).error().text, "refused");
    testing_support::write_file(dir.path() / "audio.json", R"({"level": 2})");
    EXPECT_EQ(volume::read(*device, failing), volume::Volume{});
    testing_support::write_file(dir.path() / "audio.json", R"({"level": 0.25, "fail": {"read": "gone"}})");
    // This failure follows the out-of-range level in the same run, so it adds no line; that is why
    // only two lines are expected.
    EXPECT_EQ(volume::read(*device, failing), volume::Volume{});
    EXPECT_EQ(
        diag.lines(),
        testing_support::diag_lines(
            {"No volume to show (there's no output device); the card says there's no output until it can be read.",
             "No volume to show (the described level isn't between 0 and 1); the card says there's no output "
             "until it can be read."}));

    // Without a folder the device keeps its own level and mute.
    auto kept = platform::make_audio_endpoint();
    // With no folder the endpoint keeps the level in memory and reads it back.
    ASSERT_TRUE(kept->set_level(0.75f));
    EXPECT_EQ(volume::read(*kept, failing), (volume::Volume{75, false, true}));
}

}  // namespace
