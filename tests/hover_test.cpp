/*
 * Tests for the hover logic. clip turns hit regions into edge rectangles, region_at picks the
 * region under a point, and sample moves a Tracker forward one sample at a time, reporting a
 * region at once or only after a dwell. The desktop fixtures give look and set_click_through a
 * fake window stack and a fake pointer. The thread fixture runs hover::run against them, feeds
 * regions through the Hover state under its lock, and checks the events the app hears. Each
 * fixture initializer uses members declared above it, so their order matters.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/event_log.hpp"
#include "fakes/fake_window_stack.hpp"
#include "hover.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/program.hpp"

namespace {

// Edge sums saturate instead of wrapping. If x and width are both the int maximum, the right edge
// stays at the maximum, so a region starting at the far edge of a maximum-wide area is empty. Two
// minimum values stay at the minimum and also leave nothing. A right or bottom that saturates is
// kept at the int maximum.
TEST(HoverClip, EdgeSumsDoNotWrap) {
    const hover::HitRegion r{"a", 2147483647, 0, 2147483647, 10};
    EXPECT_TRUE(hover::clip(std::span(&r, 1), 2147483647, 100).empty());
    const hover::HitRegion n{"a", -2147483647 - 1, 0, -2147483647 - 1, 10};
    EXPECT_TRUE(hover::clip(std::span(&n, 1), 100, 100).empty());
    const hover::HitRegion saturated{"a", 10, 10, 2147483647, 2147483647};
    EXPECT_EQ(hover::clip(std::span(&saturated, 1), 2147483647, 2147483647),
              (std::vector<hover::Region>{{"a", 10, 10, 2147483647, 2147483647}}));
}

TEST(HoverClip, KeepsOrderAndIds) {
    // HitRegion is an id with x, y, width and height. Region is an id with left, top, right and
    // bottom, so {50,50,10,10} becomes right and bottom 60. Duplicates and input order are kept,
    // and a zero or negative area clips everything away.
    const std::vector<hover::HitRegion> regions{{"b", 50, 50, 10, 10}, {"a", 0, 0, 10, 10}, {"b", 50, 50, 10, 10}};
    EXPECT_EQ(hover::clip(regions, 100, 100),
              (std::vector<hover::Region>{{"b", 50, 50, 60, 60}, {"a", 0, 0, 10, 10}, {"b", 50, 50, 60, 60}}));
    EXPECT_TRUE(hover::clip(regions, 0, 100).empty());
    EXPECT_TRUE(hover::clip(regions, -5, -5).empty());
}

using namespace std::chrono_literals;
using Id = std::optional<std::string>;

TEST(HoverRegionAt, FirstRegionWinsAndFarEdgesAreOutside) {
    // The two regions overlap from 50 to 100. region_at returns the first listed region that
    // contains the point. Right and bottom edges are exclusive, so 100,60 falls past a's edge into
    // b, and 200,100 lies outside both.
    const std::vector<hover::Region> regions{{"a", 0, 0, 100, 100}, {"b", 50, 50, 200, 200}};
    struct Case {
        hover::Point at;
        const char* expected;  // null: no region
    };
    const Case cases[] = {
        {{0, 0}, "a"},     {{99, 99}, "a"},       {{60, 60}, "a"},       {{100, 60}, "b"},   {{60, 100}, "b"},
        {{199, 199}, "b"}, {{200, 100}, nullptr}, {{100, 200}, nullptr}, {{-1, 0}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        const auto* found = hover::region_at(regions, c.at);
        // Both sides become optional ids, so a miss compares as nullopt and a hit compares by its
        // id string.
        EXPECT_EQ(found ? Id(found->id) : Id(), c.expected ? Id(c.expected) : Id());
    }
}

// The hover thread's samples, driven by hand on a fake clock.
class HoverSampleTest : public ::testing::Test {
protected:
    // Two regions side by side in client pixels: a spans 0..100 and b spans 200..300 along x.
    std::vector<hover::Region> regions{{"a", 0, 0, 100, 100}, {"b", 200, 0, 300, 100}};
    hover::Tracker tracker;
    bool click_through = true;
    bool editing = false;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

    // Builds a sample with the pointer at p over the layer and not eager. The Sample fields are
    // down, pointer, eager and over_layer, in that order.
    static hover::Sample over(hover::Point p, bool down = false) { return {down, p, false, true}; }

    // One sample at the current time, then the clock moves on by one period.
    hover::Report step(const hover::Sample& seen) {
        // Each step passes the fixture's current click_through and editing, so a test can flip
        // them between steps.
        auto report = hover::sample(tracker, regions, click_through, editing, seen, now);
        now += hover::sample_period;
        return report;
    }
    // Samples `seen` until `span` has passed and answers the reports made.
    std::vector<Id> rest(const hover::Sample& seen, std::chrono::milliseconds span) {
        std::vector<Id> out;
        const auto end = now + span;
        // Steps until now reaches end. The last sample is taken before end, so a span that is a
        // whole number of periods stops exactly on it.
        while (now < end)
            if (auto r = step(seen)) out.push_back(*r);
        return out;
    }
};

// With click-through on, a region is reported only after the pointer rests in it for the dwell. A
// sample over no region (500,500) resets the dwell, so the later run starts from zero.
TEST_F(HoverSampleTest, DwellOfFourHundredMilliseconds) {
    // Samples at 0..350 ms: 390 ms of rest is not enough.
    EXPECT_TRUE(rest(over({10, 10}), 390ms).empty());
    EXPECT_TRUE(rest(over({500, 500}), 100ms).empty());
    // Samples at 0..400 ms: taken at the ninth.
    const auto start = now;
    EXPECT_EQ(rest(over({10, 10}), 450ms), (std::vector<Id>{"a"}));
    EXPECT_EQ(tracker.hovered, Id("a"));
    // rest stopped on the period boundary equal to its 450 ms span.
    EXPECT_EQ(now - start, 450ms);
}

// With click-through off, the first sample reports the region without waiting. The same holds in
// edit mode for an eager sample that isn't over the layer.
TEST_F(HoverSampleTest, WithoutClickThroughOrInEditModeTakenAtOnce) {
    click_through = false;
    EXPECT_EQ(step(over({10, 10})), hover::Report(Id("a")));
    tracker = {};
    click_through = true;
    editing = true;
    EXPECT_EQ(step({false, hover::Point{10, 10}, true, false}), hover::Report(Id("a")));
}

// Moving from a to b restarts the dwell. 300 ms in a plus 350 ms in b is not enough, and the next
// 100 ms completes b's dwell.
TEST_F(HoverSampleTest, MovingToAnotherRegionRestartsTheDwell) {
    EXPECT_TRUE(rest(over({10, 10}), 300ms).empty());
    EXPECT_TRUE(rest(over({210, 10}), 350ms).empty());
    EXPECT_EQ(rest(over({210, 10}), 100ms), (std::vector<Id>{"b"}));
    // Hovered, another counted region is taken without a dwell.
    EXPECT_EQ(step(over({10, 10})), hover::Report(Id("a")));
}

// Holding the button down clears the candidate. After release, 400 ms of samples still reports
// nothing, and the sample after them does.
TEST_F(HoverSampleTest, APressBeforeTheDwellRestartsItAfterRelease) {
    EXPECT_TRUE(rest(over({10, 10}), 300ms).empty());
    EXPECT_TRUE(rest(over({10, 10}, true), 200ms).empty());
    EXPECT_FALSE(tracker.candidate);
    EXPECT_TRUE(rest(over({10, 10}), 400ms).empty());
    EXPECT_EQ(step(over({10, 10})), hover::Report(Id("a")));
}

// Once a region is hovered, a held button keeps it through samples far outside and through samples
// with no readable pointer. Only the release outside gives it up, reported as an empty id.
TEST_F(HoverSampleTest, ADragKeepsTheRegionUntilRelease) {
    click_through = false;
    step(over({10, 10}));
    EXPECT_TRUE(rest(over({10, 10}, true), 100ms).empty());
    EXPECT_TRUE(rest({true, hover::Point{5000, -40}, false, false}, 500ms).empty());
    EXPECT_TRUE(rest({true, std::nullopt, false, false}, 100ms).empty());
    EXPECT_EQ(tracker.hovered, Id("a"));
    EXPECT_EQ(step({false, hover::Point{5000, -40}, false, false}), hover::Report(Id()));
}

TEST_F(HoverSampleTest, ApplicationWindowOverARegion) {
    // A sample that is neither eager nor over the layer never starts a dwell, however long it
    // lasts.
    const hover::Sample covered{false, hover::Point{10, 10}, false, false};
    EXPECT_TRUE(rest(covered, 1000ms).empty());
    // During a peek the region counts, after the dwell.
    hover::Sample peek = covered;
    peek.eager = true;
    EXPECT_TRUE(rest(peek, 390ms).empty());
    EXPECT_EQ(rest(peek, 50ms), (std::vector<Id>{"a"}));
    // Covered again outside the peek: given up.
    EXPECT_EQ(step(covered), hover::Report(Id()));
    // An unreadable pointer gives a region up as well.
    click_through = false;
    step(over({10, 10}));
    // A pointer that can't be read gives up the hovered region.
    EXPECT_EQ(step({false, std::nullopt, false, true}), hover::Report(Id()));
}

TEST_F(HoverSampleTest, GoingInactiveGivesUpAndForgetsTheCandidate) {
    click_through = false;
    step(over({10, 10}));
    // go_inactive reports an empty id when a region was hovered, and no report at all when nothing
    // was.
    EXPECT_EQ(hover::go_inactive(tracker), hover::Report(Id()));
    EXPECT_EQ(hover::go_inactive(tracker), hover::Report());

    // A candidate left over from before an inactive spell needs a fresh dwell.
    click_through = true;
    EXPECT_TRUE(rest(over({10, 10}), 300ms).empty());
    // This call reports nothing because nothing is hovered, yet it drops the 300 ms candidate.
    // After a second away, the dwell starts again from zero.
    EXPECT_EQ(hover::go_inactive(tracker), hover::Report());
    now += 1s;
    EXPECT_TRUE(rest(over({10, 10}), 390ms).empty());
    EXPECT_EQ(rest(over({10, 10}), 50ms), (std::vector<Id>{"a"}));
}

// Turning it on adds 0x80000 and 0x20 to the style. Turning it off removes exactly those two bits
// and leaves 0x100 as it was.
TEST(HoverClickThrough, StyleBits) {
    EXPECT_EQ(hover::click_through_style(0x100, true), 0x100u | 0x80000u | 0x20u);
    EXPECT_EQ(hover::click_through_style(0x100 | 0x80000 | 0x20, false), 0x100u);
}

// The hover thread's view of the desktop: the layer at 100,50 over the desktop, an application
// window over part of it.
class HoverDesktopTest : public ::testing::Test {
protected:
    // The stack answers window queries and the pointer gives the position and button state; both
    // are shared with facilities below.
    std::shared_ptr<fakes::FakeWindowStack> stack = std::make_shared<fakes::FakeWindowStack>();
    std::shared_ptr<fakes::FakePointer> pointer = std::make_shared<fakes::FakePointer>();
    // Windows are added topmost first. This application window covers the right part of the layer,
    // and the desktop window spans far past the layer behind it.
    platform::WindowHandle other =
        stack->add(platform::WindowFacts{"Notepad", "", 0, true, false, false}, platform::Rect{500, 0, 800, 400});
    platform::WindowHandle layer = stack->add(platform::WindowFacts{"MirevaneLayer", "", 0, true, false, false},
                                              platform::Rect{100, 50, 1000, 700});
    platform::WindowHandle desktop = stack->add(platform::WindowFacts{"Progman", "", 0, true, false, false},
                                                platform::Rect{-5000, -5000, 5000, 5000});
    // facilities holds the stack, the pointer and the layer handle, so it must be declared after
    // all three.
    hover::Facilities facilities{stack, pointer, layer};
};

TEST_F(HoverDesktopTest, LookReadsThePointerInClientPixelsAndWhatLiesUnderIt) {
    struct Case {
        const char* name;
        std::optional<platform::Point> at;
        bool layer_visible;
        std::optional<hover::Point> client;
        bool over_layer;
    };
    // Client pixels are screen pixels minus the layer's 100,50 origin, saturated at the int
    // limits. In the far-off case x stays at the minimum and y becomes -50. A position under the
    // application window is not over the layer.
    const Case cases[] = {
        {"on the layer", platform::Point{110, 60}, true, hover::Point{10, 10}, true},
        {"under another application", platform::Point{600, 60}, true, hover::Point{500, 10}, false},
        {"the desktop, the layer hidden", platform::Point{110, 60}, false, hover::Point{10, 10}, true},
        {"far off, saturated", platform::Point{-2147483647 - 1, 0}, true, hover::Point{-2147483647 - 1, -50}, false},
        {"nowhere readable", std::nullopt, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pointer->at = c.at;
        // windows[1] is the layer, the second window added.
        stack->windows[1].facts.visible = c.layer_visible;
        const auto seen = hover::look(facilities, false);
        ASSERT_EQ(seen.pointer.has_value(), c.client.has_value());
        if (c.client) {
            EXPECT_EQ(seen.pointer->x, c.client->x);
            EXPECT_EQ(seen.pointer->y, c.client->y);
        }
        EXPECT_EQ(seen.over_layer, c.over_layer);
    }
    // look's second argument becomes eager, and down follows the fake pointer's button.
    pointer->down = true;
    EXPECT_TRUE(hover::look(facilities, true).down);
    EXPECT_TRUE(hover::look(facilities, true).eager);
}

TEST_F(HoverDesktopTest, ClickThroughChangesOnlyTheTwoBits) {
    // An unrelated tool-window bit must survive both directions, since only the layered and
    // transparent bits may change.
    stack->windows[1].facts.ex_style = platform::ex_toolwindow;
    hover::set_click_through(*stack, layer, true);
    EXPECT_EQ(stack->read(layer).ex_style, platform::ex_toolwindow | platform::ex_layered | platform::ex_transparent);
    hover::set_click_through(*stack, layer, false);
    EXPECT_EQ(stack->read(layer).ex_style, platform::ex_toolwindow);
}

// The hover thread over the fake desktop, with the app that hears what it reports.
class HoverThreadTest : public HoverDesktopTest {
protected:
    // Members are destroyed in reverse order, so app outlives events and hover.
    shell::App app;
    fakes::EventLog events{app};
    std::shared_ptr<hover::Hover> hover = std::make_shared<hover::Hover>(nullptr, false);
    std::thread thread;

    void SetUp() override { app.manage(hover); }
    // TearDown always stops and joins the thread. Otherwise a failed ASSERT could return early and
    // leave a joinable std::thread to be destroyed, which terminates the program.
    void TearDown() override { finish(); }
    void start() {
        thread = std::thread([this] { hover::run(app, *hover, facilities); });
    }
    // Shows the layer with `region` as its only one and wakes the thread.
    void show(hover::Region region) {
        {
            // The lock is released at the end of the block, before notify_all, so the woken thread
            // can take it at once.
            auto held = hover->state.lock();
            held->regions = {std::move(region)};
            held->active = true;
        }
        hover->changed.notify_all();
    }
    void finish() {
        hover::stop(*hover);
        // stop comes before join so the loop in run can end. joinable covers tests that never
        // started the thread and a second call from TearDown.
        if (thread.joinable()) thread.join();
    }
};

TEST_F(HoverThreadTest, TheThreadTakesARegionAndGivesItUpWhenTheLayerHides) {
    // Screen 110,60 is client 10,10, inside the clock region {0,0,50,50}.
    pointer->at = platform::Point{110, 60};
    start();
    // Nothing is sampled until the layer is shown with regions.
    show({"clock", 0, 0, 50, 50});
    ASSERT_TRUE(events.wait_for(1));
    // Hiding the layer makes the thread give up the region, heard as a second event with a null
    // id.
    hover::set_active(*hover, false);
    ASSERT_TRUE(events.wait_for(2));
    finish();
    EXPECT_EQ(events.all(), (std::vector<std::string>{R"(hover "clock")", "hover null"}));
}

TEST_F(HoverThreadTest, ThePeekHandedInLetsTheThreadTakeARegionUnderAnotherWindow) {
    // Under Notepad: only a peek (or edit mode) makes the region count.
    pointer->at = platform::Point{600, 60};
    // set_peeking hands in a function that the thread asks whether it is peeking; answering true
    // makes every look eager.
    hover::set_peeking(*hover, [] { return true; });
    start();
    // Screen 600,60 is client 500,10, which is under the application window and inside 490..540.
    show({"clock", 490, 0, 540, 50});
    ASSERT_TRUE(events.wait_for(1));
    finish();
    EXPECT_EQ(events.all(), (std::vector<std::string>{R"(hover "clock")"}));
}

TEST(HoverSettings, ClickThroughIsStoredWithoutWaking) {
    shell::App app;
    auto hover = std::make_shared<hover::Hover>(nullptr, true);
    app.manage(hover);
    settings::Settings record = settings::Settings::defaults();
    record.clickThrough = false;
    // settings_changed writes the new clickThrough into the Hover state, which the test reads back
    // under its lock.
    hover::settings_changed(app, record, record);
    EXPECT_FALSE(hover->state.lock()->click_through);
}

}  // namespace
