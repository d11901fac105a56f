/*
 * Tests for the desk module: how the display list is built (names, positions relative to the
 * primary, order, JSON), which rectangle the layer window aims for, how the layer is kept below
 * applications in the window stack, full-screen detection, the two-tick visibility rule and its
 * flip hold, placement retries, peek and edit mode, and the desk thread's passes and nudges.
 * Several tests drive process-wide desk state (EDITING, SHOWN, OVER_APPS, DISPLAY, LAYER and the
 * channel), so each fixture clears it in both SetUp and TearDown. The fixtures build on one
 * another: DeskStackTest supplies a window stack and captured diagnostics, and the tick, channel,
 * loop and edit fixtures add layers and services on top. Time is passed in as fixed instants, so
 * only the thread test depends on the real clock.
 */
#include "desk.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/event_log.hpp"
#include "fakes/fake_displays.hpp"
#include "fakes/fake_window_stack.hpp"
#include "hover.hpp"
#include "platform/displays.hpp"
#include "platform/window_stack.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/result.hpp"

namespace {

using Displays = std::vector<desk::Display>;

// Builds a monitor whose work area is the whole monitor rectangle.
platform::Monitor monitor(std::string id, platform::Rect rect, bool primary) {
    return platform::Monitor{std::move(id), rect, rect, primary};
}

// Builds a monitor with its own work area, so that tests can tell the work area apart from the
// whole monitor.
platform::Monitor monitor(std::string id, platform::Rect rect, platform::Rect work, bool primary) {
    return platform::Monitor{std::move(id), rect, work, primary};
}

// A monitor whose one display device has no id to read.
platform::Monitor unnamed(platform::Rect rect, platform::Rect work, bool primary) {
    // An empty monitor id and an empty device id mean no id can be found for this monitor, so it
    // can only be picked by its rectangle or its primary flag.
    return platform::Monitor{"", rect, work, primary, {platform::DisplayDevice{"", true}}};
}

TEST(DisplayList, OneDisplay) {
    // Each DisplayInfo field follows the JSON key order: id, name, width, height, primary,
    // position, connected. Width and height come from the rectangle, so {0, 0, 1920, 1080} gives
    // 1920 by 1080, and the primary's own position is "primary".
    const auto list = desk::display_list(Displays({monitor("A", {0, 0, 1920, 1080}, true)}), {}, std::nullopt);
    EXPECT_EQ(list, (std::vector<desk::DisplayInfo>{{"A", std::nullopt, 1920, 1080, true, "primary", true}}));
}

TEST(DisplayList, PositionsRelativeToThePrimary) {
    struct Case {
        const char* name;
        platform::Rect rect;
        const char* position;
    };
    const platform::Rect primary{0, 0, 1920, 1080};
    // The position comes from the offset between the two rectangles' centres, and the larger
    // weighted offset wins. For "below and a little aside", the doubled offsets are dx = 2720 -
    // 1920 = 800 and dy = 3240 - 1080 = 2160. That gives 800 * 2160 against 2160 * 3840, so the
    // vertical offset wins and the display is "below". A same-centre display of another size has
    // dx = dy = 0, a tie that goes horizontal and counts as right. An identical rectangle is
    // reported as "primary".
    const Case cases[] = {
        {"left at the same height", {-1920, 0, 0, 1080}, "left"},
        {"right at the same height", {1920, 0, 3840, 1080}, "right"},
        {"straight above", {0, -1080, 1920, 0}, "above"},
        {"below and a little aside", {400, 1080, 2320, 2160}, "below"},
        {"centred, other size", {-40, -60, 1960, 1140}, "right"},
        {"above and a little aside", {300, -1080, 2220, 0}, "above"},
        {"same rectangle, not primary", {0, 0, 1920, 1080}, "primary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list =
            desk::display_list(Displays({monitor("P", primary, true), monitor("X", c.rect, false)}), {}, std::nullopt);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1].position, c.position);
        EXPECT_FALSE(list[1].primary);
    }
}

TEST(DisplayList, TieArithmetic) {
    // |dx| * (h + ph) == |dy| * (w + pw): 3000 * 2000 == 3000 * 2000 for equal sizes offset diagonally.
    const auto list = desk::display_list(
        Displays({monitor("P", {0, 0, 1000, 1000}, true), monitor("X", {-1500, 1500, -500, 2500}, false)}), {},
        std::nullopt);
    // Equal products are a tie that goes to the horizontal side, and dx is negative, so the answer
    // is "left" rather than "below".
    EXPECT_EQ(list[1].position, "left");
}

TEST(DisplayList, OrderIsPrimaryThenLeftThenTop) {
    // Expected order: the primary first, then by left edge (C at -100 before the others at 0),
    // then by top edge (A and D at 100 before B at 500). A and D share their left and top edges,
    // and the test expects A, the earlier of the two in the input.
    auto displays = Displays({monitor("B", {0, 500, 10, 510}, false), monitor("C", {-100, 0, 0, 10}, false),
                              monitor("A", {0, 100, 10, 110}, false), monitor("P", {500, 0, 510, 10}, true),
                              monitor("D", {0, 100, 20, 120}, false)});
    // display_order sorts the vector in place and returns nothing.
    desk::display_order(displays);
    std::vector<std::string> ids;
    for (const auto& d : displays) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"P", "C", "A", "D", "B"}));
}

TEST(DisplayList, FriendlyNames) {
    desk::NameTable names;
    // Matching on the device path ignores letter case, and the name is trimmed of surrounding
    // white space. A name that is only white space counts as no name. For a duplicated id the
    // first entry wins. The "abd" path differs by a letter, not by case, so it never matches.
    names.names = {{"\\\\?\\DISPLAY#ABC#1", "  Studio\xC2\xA0"},  // no-break space trimmed
                   {"b", " \t "},
                   {"c", "First"},
                   {"c", "Second"},
                   {"\\\\?\\display#abd#1", "Other"}};
    const auto list = desk::display_list(
        Displays({monitor("\\\\?\\display#abc#1", {0, 0, 10, 10}, true), monitor("b", {10, 0, 20, 10}, false),
                  monitor("c", {20, 0, 30, 10}, false), monitor("d", {30, 0, 40, 10}, false)}),
        names, std::nullopt);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "Studio") << "a path differing only in letter case still names it";
    EXPECT_EQ(list[1].name, std::nullopt) << "spaces only";
    EXPECT_EQ(list[2].name, "First");
    // "d" has no entry in the table, so its name stays empty.
    EXPECT_EQ(list[3].name, std::nullopt);
}

TEST(DisplayList, UnreadableNameTableIsOneLine) {
    testing_support::DiagCapture diag;
    desk::NameTable names;
    names.names = {{"A", "Named"}};
    // Once a failure code is set, every name in the table is ignored, even ones that would match.
    // The code appears in the single diagnostic line.
    names.failure = 87;
    const auto list = desk::display_list(Displays({monitor("A", {0, 0, 10, 10}, true)}), names, std::nullopt);
    EXPECT_EQ(list[0].name, std::nullopt);
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{"Reading the displays' names failed (error 87); they're listed unnamed.\n"});
}

TEST(DisplayList, SavedDisplayNotConnected) {
    const auto connected = Displays({monitor("A", {0, 0, 10, 10}, true)});
    // A chosen id that matches no connected display is appended as a placeholder: zero size, not
    // primary, position "primary", connected false.
    EXPECT_EQ(desk::display_list(connected, {}, std::string("Z")).back(),
              (desk::DisplayInfo{"Z", std::nullopt, 0, 0, false, "primary", false}));
    EXPECT_EQ(desk::display_list(connected, {}, std::nullopt).size(), 1u);
    EXPECT_EQ(desk::display_list(connected, {}, std::string("A")).size(), 1u);
    // The chosen id is compared exactly, so "a" does not match the connected "A" and a placeholder
    // is added.
    EXPECT_EQ(desk::display_list(connected, {}, std::string("a")).size(), 2u) << "letter case counts here";
    // With nothing connected, the chosen display is still listed as a placeholder, and with no
    // choice the list is empty.
    EXPECT_EQ(desk::display_list({}, {}, std::string("Z")).size(), 1u);
    EXPECT_TRUE(desk::display_list({}, {}, std::nullopt).empty());
}

TEST(DisplayList, JsonKeysInOrder) {
    const std::vector<desk::DisplayInfo> list{{"A", "Desk", 1920, 1080, true, "primary", true},
                                              {"Z", std::nullopt, 0, 0, false, "primary", false}};
    // The key order is fixed, and a missing name is written as JSON null, not left out.
    EXPECT_EQ(
        desk::to_json(list).dump(),
        R"([{"id":"A","name":"Desk","width":1920,"height":1080,"primary":true,"position":"primary","connected":true},)"
        R"({"id":"Z","name":null,"width":0,"height":0,"primary":false,"position":"primary","connected":false}])");
}

TEST(DisplayList, HugeRectanglesStillCompareExactly) {
    // |dy| * (w + pw) is about 2^64 here: a 64-bit product would wrap and answer "right".
    const auto list = desk::display_list(Displays({monitor("P", {0, 0, 2147483647, 1}, true),
                                                   monitor("X", {0, 2147483646, 2147483647, 2147483647}, false)}),
                                         {}, std::nullopt);
    EXPECT_EQ(list[1].position, "below");
}

TEST(DisplayRects, PicksTheChosenThenTheOriginThenThePrimary) {
    const platform::Rect left{-1920, 0, 0, 1080};
    const platform::Rect origin{0, 0, 2560, 1440};
    const platform::Rect origin_work{0, 0, 2560, 1400};
    const platform::Rect away{5000, 0, 6000, 1000};
    const platform::Rect away_work{5000, 40, 6000, 1000};
    struct Case {
        const char* name;
        Displays displays;
        std::optional<std::string> chosen;
        std::optional<desk::Rects> expected;
    };
    // Each case gives the monitors, the chosen id and the expected {monitor, work} pair. Lookup
    // goes: first display with the chosen id, then the display at the origin, then the primary,
    // else nothing. Matching on id is exact and uses the first match. A primary whose id can't be
    // read is still picked by its rectangle or its flag.
    const Case cases[] = {
        {"the chosen display",
         {monitor("L", left, false), monitor("O", origin, origin_work, true)},
         "L",
         desk::Rects{left, left}},
        {"the first of two with the chosen id",
         {monitor("L", left, false), monitor("L", origin, origin_work, true)},
         "L",
         desk::Rects{left, left}},
        {"letter case counts, so the origin's display",
         {monitor("L", left, false), monitor("O", origin, origin_work, true)},
         "l",
         desk::Rects{origin, origin_work}},
        {"no choice: the display at the origin, primary or not",
         {monitor("P", away, away_work, true), monitor("O", origin, origin_work, false)},
         std::nullopt,
         desk::Rects{origin, origin_work}},
        {"nothing at the origin: the primary",
         {monitor("L", left, false), monitor("P", away, away_work, true)},
         "gone",
         desk::Rects{away, away_work}},
        {"nothing at the origin and no primary", {monitor("L", left, false)}, std::nullopt, std::nullopt},
        {"a primary at the origin whose id can't be read",
         {monitor("L", left, false), unnamed(origin, origin_work, true)},
         "gone",
         desk::Rects{origin, origin_work}},
        {"nothing at the origin: a primary whose id can't be read",
         {monitor("L", left, false), unnamed(away, away_work, true)},
         std::nullopt,
         desk::Rects{away, away_work}},
        {"no displays", {}, "L", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rects compares as a pair of rectangles, and nullopt means there is no display to place
        // the layer on.
        EXPECT_EQ(desk::display_rects(c.displays, c.chosen), c.expected);
    }
}

TEST(DisplayRects, TargetIsTheWorkAreaNeverTheWholeMonitor) {
    // When the work area differs from the monitor it is used unchanged. When it equals the whole
    // monitor, the bottom is pulled up by one pixel (1440 becomes 1439, 880 becomes 879), so the
    // layer never exactly covers the monitor.
    EXPECT_EQ(desk::target({{0, 0, 2560, 1440}, {0, 0, 2560, 1400}}), (platform::Rect{0, 0, 2560, 1400}));
    EXPECT_EQ(desk::target({{0, 0, 2560, 1440}, {0, 0, 2560, 1440}}), (platform::Rect{0, 0, 2560, 1439}));
    EXPECT_EQ(desk::target({{-1920, -200, 0, 880}, {-1920, -200, 0, 880}}), (platform::Rect{-1920, -200, 0, 879}));
}

// WindowFacts fields in order: class name, title, extended style, visible, minimised, cloaked.
// This helper makes a plain, visible application window.
platform::WindowFacts app(std::string title = "Document") {
    return platform::WindowFacts{"Notepad", std::move(title), 0, true, false, false};
}

// A visible window with only a class name. Shell and system windows are recognised by their class.
platform::WindowFacts of_class(std::string class_name) {
    return platform::WindowFacts{std::move(class_name), "", 0, true, false, false};
}

// A desktop with the layer and the shell window in its stack; the process-wide desk flags
// start clear for each test.
class DeskStackTest : public ::testing::Test {
protected:
    fakes::FakeWindowStack stack;
    testing_support::DiagCapture diag;
    // Collects every nudge that the desk functions send, in order, so tests can check both count
    // and kind.
    std::vector<desk::Nudge> nudges;
    desk::Nudger nudge = [this](desk::Nudge n) { nudges.push_back(n); };
    // A fixed instant five hours past the clock's epoch, so that peek end times are exact sums
    // that can be compared.
    const std::chrono::steady_clock::time_point now{std::chrono::hours(5)};

    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Resets the process-wide desk flags and the stored peek end. Running this in both SetUp and
    // TearDown stops state leaking between tests in either direction.
    static void clear() {
        desk::EDITING = false;
        desk::SHOWN = false;
        desk::OVER_APPS.lock()->reset();
    }
    // The layer window is recognised by this class name. It is added visible with no extended
    // style.
    platform::WindowHandle add_layer() { return stack.add(platform::WindowFacts{"MirevaneLayer", "", 0, true}); }
    platform::WindowHandle add_shell() {
        // The stack must be told which window is the shell, because keep_below_apps walks down to
        // it.
        stack.shell = stack.add(of_class("Progman"));
        return stack.shell;
    }
};

TEST_F(DeskStackTest, WindowsThatAreNotApplicationsLeaveTheLayerWhereItIs) {
    struct Case {
        const char* name;
        platform::WindowFacts between;
    };
    // Each of these windows sits between the layer and the shell but doesn't count as an
    // application. The only application is already above the layer, so the layer is already below
    // the lowest application and must not be moved.
    const Case cases[] = {
        {"tool window", {"Notepad", "Tools", platform::ex_toolwindow, true, false, false}},
        {"non-activating window", {"Notepad", "Keys", platform::ex_noactivate, true, false, false}},
        {"cloaked window", {"Notepad", "Elsewhere", 0, true, false, true}},
        {"minimised window", {"Notepad", "Away", 0, true, true, false}},
        {"invisible window", {"Notepad", "Hidden", 0, false, false, false}},
        {"system overlay", {"Overlay", "Doderad iviviv", 0, true, false, false}},
        {"second taskbar", of_class("Shell_SecondaryTrayWnd")},
        {"desktop worker", of_class("WorkerW")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the stack for each case, so that insert counts and window order start fresh.
        stack = {};
        stack.add(app("above"));
        const auto layer = add_layer();
        stack.add(c.between);
        add_shell();
        const auto before = stack.order();
        desk::keep_below_apps(stack, layer);
        EXPECT_EQ(stack.order(), before);
        // Zero inserts shows the layer was left alone entirely, not moved back to the same place.
        EXPECT_EQ(stack.inserts, 0u);
    }
}

TEST_F(DeskStackTest, LayerGoesDirectlyBelowTheLowestApplication) {
    const auto layer = add_layer();
    const auto a = stack.add(app("a"));
    const auto tool = stack.add({"Notepad", "Tools", platform::ex_toolwindow, true, false, false});
    const auto b = stack.add(app("b"));
    const auto hidden = stack.add({"Notepad", "Away", 0, true, true, false});
    const auto shell = add_shell();
    desk::keep_below_apps(stack, layer);
    // Of the windows above the shell, only a and b count as applications. The layer goes directly
    // after b, the lowest of them, which leaves the minimised window between the layer and the
    // shell.
    EXPECT_EQ(stack.order(), (std::vector<platform::WindowHandle>{a, tool, b, layer, hidden, shell}));
}

TEST_F(DeskStackTest, LayerBelowTheDesktopGoesJustAboveIt) {
    const auto a = stack.add(app());
    const auto shell = add_shell();
    const auto layer = add_layer();
    desk::keep_below_apps(stack, layer);
    // A layer found below the shell window is lifted to just above it. Here that is also directly
    // below the only application.
    EXPECT_EQ(stack.order(), (std::vector<platform::WindowHandle>{a, layer, shell}));

    // With nothing above the shell window the layer goes to the top.
    stack = {};
    const auto only_shell = add_shell();
    const auto lowest = add_layer();
    desk::keep_below_apps(stack, lowest);
    EXPECT_EQ(stack.order(), (std::vector<platform::WindowHandle>{lowest, only_shell}));
}

TEST_F(DeskStackTest, EditModeOrPeekKeepsTheLayerOverTheApplications) {
    const auto layer = add_layer();
    stack.add(app());
    add_shell();
    const auto before = stack.order();
    // While EDITING is set the layer must stay over the applications, so keep_below_apps leaves
    // the order unchanged.
    desk::EDITING = true;
    desk::keep_below_apps(stack, layer);
    EXPECT_EQ(stack.order(), before);
    desk::EDITING = false;
    *desk::OVER_APPS.lock() = now + std::chrono::seconds(3);
    desk::keep_below_apps(stack, layer);
    EXPECT_EQ(stack.order(), before);
    EXPECT_EQ(stack.inserts, 0u);
}

TEST_F(DeskStackTest, WalksStopAfterAThousandWindows) {
    const auto layer = add_layer();
    // The tool windows aren't applications, so the walk for the lowest application finds none
    // before it hits its limit.
    for (int i = 0; i < 5000; ++i) stack.add({"Notepad", "Tools", platform::ex_toolwindow, true, false, false});
    const auto shell = add_shell();
    desk::keep_below_apps(stack, layer);
    // The walk never reached the shell window, so the layer goes just above it.
    EXPECT_LE(stack.reads, desk::walk_limit);
    EXPECT_EQ(stack.order()[stack.windows.size() - 2], layer);
    EXPECT_EQ(stack.order().back(), shell);

    // No shell window: nothing is walked or moved.
    stack.shell = platform::no_window;
    stack.reads = 0;
    desk::keep_below_apps(stack, layer);
    EXPECT_EQ(stack.reads, 0u);
    EXPECT_EQ(stack.inserts, 1u);
}

TEST_F(DeskStackTest, FullScreenTest) {
    const platform::Rect monitor{0, 0, 1920, 1080};
    const platform::Rect other{1920, 0, 3840, 1080};
    struct Case {
        const char* name;
        std::optional<int> notification;
        platform::WindowFacts front;
        std::optional<platform::Rect> front_rect;
        bool front_maximised;
        bool expected;
    };
    // Fields: the busy state the platform reports (nullopt when it reports none), the front
    // window, its rectangle, whether it is maximised, and the expected answer. With no reported
    // state, the front window must be an application that covers the whole monitor without being
    // maximised. Being bigger than the monitor is fine, but one pixel short is not. State 4 counts
    // as full screen whatever is in front. State 2 needs a window that fills the display. Other
    // states fall back to checking the front window.
    const Case cases[] = {
        {"borderless window covering the monitor", std::nullopt, app(), monitor, false, true},
        {"bigger than the monitor", std::nullopt, app(), platform::Rect{-8, -8, 1928, 1088}, false, true},
        {"maximised window", std::nullopt, app(), monitor, true, false},
        {"covering another display", std::nullopt, app(), other, false, false},
        {"one pixel short", std::nullopt, app(), platform::Rect{0, 0, 1920, 1079}, false, false},
        {"taskbar in front", std::nullopt, of_class("Shell_TrayWnd"), monitor, false, false},
        {"desktop in front", std::nullopt, of_class("WorkerW"), monitor, false, false},
        {"unreadable rectangle", std::nullopt, app(), std::nullopt, false, false},
        {"presentation mode with a small window", 4, app(), platform::Rect{0, 0, 10, 10}, false, true},
        {"busy with a small window and no filler", 2, app(), platform::Rect{0, 0, 10, 10}, false, false},
        {"other states fall back to the front window", 5, app(), monitor, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stack = {};
        stack.notification = c.notification;
        // add takes an optional rectangle and a maximised flag. A nullopt rectangle makes the
        // rectangle unreadable.
        stack.front = stack.add(c.front, c.front_rect, c.front_maximised);
        const auto layer = stack.add(platform::WindowFacts{"MirevaneLayer", "", 0, true}, monitor);
        EXPECT_EQ(desk::is_full_screen(stack, layer, monitor), c.expected);
    }
}

TEST_F(DeskStackTest, BusyStatesNeedAnApplicationFillingTheDisplay) {
    const platform::Rect monitor{0, 0, 1920, 1080};
    // In states 2 and 3 the small front window doesn't decide anything. A maximised window and a
    // tool window that cover the display don't count as filling it.
    for (const int state : {2, 3}) {
        SCOPED_TRACE(state);
        stack = {};
        stack.notification = state;
        stack.front = stack.add(app("small"), platform::Rect{0, 0, 100, 100});
        const auto layer = stack.add(platform::WindowFacts{"MirevaneLayer", "", 0, true}, monitor);
        stack.add(app("maximised"), monitor, true);
        stack.add({"Notepad", "tool", platform::ex_toolwindow, true, false, false}, monitor);
        EXPECT_FALSE(desk::is_full_screen(stack, layer, monitor));
        // A plain application window that covers the monitor, neither maximised nor a tool window,
        // is found as the filler and makes the answer true.
        const auto filler = stack.add(app("game"), monitor);
        EXPECT_TRUE(desk::is_full_screen(stack, layer, monitor));
        EXPECT_EQ(desk::find_filling_window(stack, layer, monitor), filler);
    }
}

TEST_F(DeskStackTest, HiddenLineDescribesWhatIsInFront) {
    const platform::Rect monitor{0, 0, 1920, 1080};
    stack.front = stack.add(of_class("Game"), platform::Rect{-10, 0, 1930, 1080});
    const auto layer = add_layer();
    // The line uses "at x,y WxH" with width = right - left, so -10 to 1930 gives 1940. When no
    // state is reported, -1 stands in the place of the state.
    EXPECT_EQ(desk::hidden_line(stack, layer, monitor),
              "Hidden: Windows says -1 (2 busy, 3 D3D, 4 presentation); in front: Game at -10,0 1940x1080; "
              "filling this display: Game at -10,0 1940x1080");

    stack = {};
    stack.notification = 4;
    stack.front = stack.add(of_class("Chrome"), monitor, true);
    EXPECT_EQ(desk::hidden_line(stack, layer, monitor),
              "Hidden: Windows says 4 (2 busy, 3 D3D, 4 presentation); in front: Chrome at 0,0 1920x1080, maximized; "
              "filling this display: none");
}

// Runs `ticks` decisions with the same input and answers the changes that weren't None.
std::vector<std::pair<std::uint64_t, desk::Change>> run(desk::Visibility& v, int ticks, bool full_screen,
                                                        bool editing = false) {
    // Each pair holds the tick number that decide left in v.tick and the change made on that tick.
    std::vector<std::pair<std::uint64_t, desk::Change>> out;
    for (int i = 0; i < ticks; ++i)
        if (const auto change = desk::decide(v, editing, full_screen); change != desk::Change::None)
            out.emplace_back(v.tick, change);
    return out;
}

using Changes = std::vector<std::pair<std::uint64_t, desk::Change>>;
constexpr auto Show = desk::Change::Show;
constexpr auto Hide = desk::Change::Hide;

TEST(DeskVisibility, ChangesNeedTwoTicksInARow) {
    desk::Visibility v;
    // Tick 1 sees "not full screen" once. Tick 2 sees it a second time in a row and shows the
    // layer. Ticks 3 to 5 change nothing.
    EXPECT_EQ(run(v, 5, false), (Changes{{2, Show}}));  // shown at the second tick after start
    // A one-tick blip changes nothing.
    EXPECT_EQ(run(v, 1, true), Changes{});
    // Tick 6 was full screen only once, so ticks 7 to 9 agree with the current state and nothing
    // changes.
    EXPECT_EQ(run(v, 3, false), Changes{});
    // Ticks 10 and 11 are both full screen, so the hide comes on tick 11. After four more
    // full-screen ticks (12 to 15), ticks 16 and 17 show it again.
    EXPECT_EQ(run(v, 2, true), (Changes{{11, Hide}}));
    EXPECT_EQ(run(v, 4, true), Changes{});
    EXPECT_EQ(run(v, 2, false), (Changes{{17, Show}}));
}

TEST(DeskVisibility, FlippingHoldsTheLayerHiddenForThreeHundredTicks) {
    testing_support::DiagCapture diag;
    desk::Visibility v;
    Changes seen;
    for (int round = 0; round < 5; ++round) {
        // Odd rounds are full screen, so the input flips every two ticks and each pair of ticks
        // makes one change.
        const auto part = run(v, 2, round % 2 == 1);
        seen.insert(seen.end(), part.begin(), part.end());
    }
    // The fifth change within 60 ticks, due on tick 10 as a Show, is reported as a Hide. The hold
    // starts there, and v.hold_until becomes 310.
    EXPECT_EQ(seen, (Changes{{2, Show}, {4, Hide}, {6, Show}, {8, Hide}, {10, Hide}}));
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{"Shown and hidden 5 times in 60 s; staying hidden for 300 s.\n"}));
    EXPECT_FALSE(v.shown);
    // The full-screen application is gone, but the hold runs until tick 310.
    EXPECT_EQ(run(v, 299, false), Changes{});
    // Ticks 310 and 311: the first Show comes on tick 311, after the hold ends.
    EXPECT_EQ(run(v, 2, false), (Changes{{311, Show}}));
}

TEST(DeskVisibility, ChangesOlderThanSixtyTicksDontCount) {
    testing_support::DiagCapture diag;
    desk::Visibility v;
    run(v, 2, false);  // 1: shown at 2
    run(v, 58, true);  // 2: hidden at 4
    run(v, 2, false);  // 3: shown at 62; the change at 2 is now 60 ticks old
    run(v, 2, true);   // 4
    // By tick 66 the changes on ticks 2 and 4 are more than 60 ticks old, so fewer than five
    // changes count, no hold starts and the show goes through.
    EXPECT_EQ(run(v, 2, false), (Changes{{66, Show}}));
    EXPECT_TRUE(diag.lines().empty());
}

TEST(DeskVisibility, EditModeShowsAtOnceEvenDuringTheHold) {
    desk::Visibility v;
    // A hold far in the future must not delay edit mode.
    v.hold_until = 300;
    // Edit mode shows on the very first tick, with no two-tick wait, even though the input says
    // full screen.
    EXPECT_EQ(run(v, 1, true, true), (Changes{{1, Show}}));
    EXPECT_TRUE(v.shown);
    // Showing because of edit mode adds nothing to the flip history, so it can't start a hold.
    EXPECT_TRUE(v.history.empty());
    EXPECT_EQ(run(v, 3, true, true), Changes{});
    // Leaving edit mode hides for full screen two ticks later.
    EXPECT_EQ(run(v, 2, true), (Changes{{6, Hide}}));
}

TEST(DeskPlacement, ThreeMovesOneLineThenOnlyCounting) {
    testing_support::DiagCapture diag;
    desk::Placement p;
    const platform::Rect target{0, 0, 1920, 1039};
    const platform::Rect away{100, 100, 500, 500};
    std::vector<bool> moves;
    // follow returns true when the window should be moved. The target and the current rectangle
    // differ, so the first three calls move it, and from the fourth it is left alone.
    for (int i = 0; i < 6; ++i) moves.push_back(desk::follow(p, away, target));
    EXPECT_EQ(moves, (std::vector<bool>{true, true, true, false, false, false}));
    // The diagnostic line is written once, when the limit is first reached, not on every later
    // call.
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"The window didn't stay on its display after 3 moves; leaving it "
                                                      "until the display or its layout changes.\n"}));
    // A new target gets three moves again; an unreadable rectangle counts as off target.
    const platform::Rect other{1920, 0, 3840, 1039};
    // A rectangle that can't be read counts as off target. A new target also starts a fresh count
    // of three moves.
    EXPECT_TRUE(desk::follow(p, std::nullopt, other));
    // Found on its target, the count starts over.
    EXPECT_FALSE(desk::follow(p, other, other));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(desk::follow(p, away, other));
    EXPECT_FALSE(desk::follow(p, away, other));
    // The second give-up writes a second line, one line for each time the limit is reached.
    EXPECT_EQ(diag.lines().size(), 2u);
}

TEST_F(DeskStackTest, PeekPressPressPress) {
    const auto layer = add_layer();
    const auto a = stack.add(app());
    const auto shell = add_shell();
    desk::SHOWN = true;
    // The layer starts below the application, so a peek has a place to come forward from.
    desk::keep_below_apps(stack, layer);
    const std::vector<platform::WindowHandle> below{a, layer, shell};
    const std::vector<platform::WindowHandle> over{layer, a, shell};

    desk::peek_toggle(stack, layer, now, nudge);
    // A peek lasts eight seconds from the press. The layer comes over the application, and opening
    // a peek sends no nudge.
    EXPECT_EQ(*desk::OVER_APPS.lock(), now + std::chrono::seconds(8));
    EXPECT_EQ(stack.order(), over);
    EXPECT_TRUE(nudges.empty());

    // A press while a peek runs ends it, puts the layer back below and nudges Foreground so the
    // loop places it again.
    desk::peek_toggle(stack, layer, now + std::chrono::seconds(1), nudge);
    EXPECT_FALSE(desk::OVER_APPS.lock()->has_value());
    EXPECT_EQ(stack.order(), below);
    EXPECT_EQ(nudges, (std::vector<desk::Nudge>{desk::Nudge::Foreground}));

    desk::peek_toggle(stack, layer, now + std::chrono::seconds(2), nudge);
    // A third press, at +2 s, starts a fresh eight-second peek that ends at +10 s.
    EXPECT_EQ(*desk::OVER_APPS.lock(), now + std::chrono::seconds(10));
    EXPECT_EQ(stack.order(), over);

    // The tick ends it once its end has passed, not before.
    EXPECT_FALSE(desk::expire_peek(now + std::chrono::seconds(9)));
    EXPECT_TRUE(desk::expire_peek(now + std::chrono::seconds(10)));
    EXPECT_FALSE(desk::expire_peek(now + std::chrono::seconds(11)));
}

TEST_F(DeskStackTest, PeekDoesNothingWhileHiddenOrEditing) {
    const auto layer = add_layer();
    stack.add(app());
    add_shell();
    // SHOWN is false here, so there is nothing to peek at.
    desk::peek_toggle(stack, layer, now, nudge);
    desk::SHOWN = true;
    desk::EDITING = true;
    // Edit mode already keeps the layer on top, so a peek press does nothing while editing.
    desk::peek_toggle(stack, layer, now, nudge);
    EXPECT_FALSE(desk::OVER_APPS.lock()->has_value());
    EXPECT_EQ(stack.inserts, 0u);
    EXPECT_TRUE(nudges.empty());
}

TEST_F(DeskStackTest, PeekThatCantComeForwardStillRuns) {
    const auto layer = add_layer();
    add_shell();
    desk::SHOWN = true;
    stack.fail_insert = true;
    desk::peek_toggle(stack, layer, now, nudge);
    // The peek is still recorded even though the stack refused the move, and the refusal is
    // reported in a diagnostic line.
    EXPECT_TRUE(desk::OVER_APPS.lock()->has_value());
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{"Bringing the layer over the apps for a peek failed: access denied\n"}));
}

TEST_F(DeskStackTest, ForegroundChanges) {
    const auto layer = add_layer();
    const auto a = stack.add(app());
    const auto taskbar = stack.add(of_class("Shell_TrayWnd"));
    const auto shell = add_shell();
    const std::vector<platform::WindowHandle> below{a, layer, taskbar, shell};

    // Hidden: nothing, not even with a peek stored.
    *desk::OVER_APPS.lock() = now;
    desk::on_foreground(stack, layer, a, nudge);
    EXPECT_TRUE(desk::OVER_APPS.lock()->has_value());
    EXPECT_TRUE(nudges.empty());

    desk::SHOWN = true;
    // The taskbar during a peek keeps it and the layer stays over the applications.
    desk::on_foreground(stack, layer, taskbar, nudge);
    EXPECT_TRUE(desk::OVER_APPS.lock()->has_value());
    EXPECT_EQ(stack.order().front(), layer);
    EXPECT_EQ(nudges.size(), 1u);
    // An application ends it and the layer goes back below.
    desk::on_foreground(stack, layer, a, nudge);
    EXPECT_FALSE(desk::OVER_APPS.lock()->has_value());
    EXPECT_EQ(stack.order(), below);
    EXPECT_EQ(nudges.size(), 2u);
    // Without a peek an application in front changes nothing; the desktop re-places.
    desk::on_foreground(stack, layer, a, nudge);
    EXPECT_EQ(nudges.size(), 2u);
    // The shell coming forward sends Foreground so the layer is placed again. All three nudges so
    // far are Foreground.
    desk::on_foreground(stack, layer, shell, nudge);
    EXPECT_EQ(nudges, (std::vector<desk::Nudge>(3, desk::Nudge::Foreground)));
}

// The desk thread's tick on two displays, the chosen one to the right of the primary.
class DeskTickTest : public DeskStackTest {
protected:
    const platform::Rect primary{0, 0, 1920, 1080};
    const platform::Rect right{1920, 0, 4480, 1440};
    const platform::Rect right_work{1920, 0, 4480, 1400};
    // Members are set up in the order they are declared, so the stack order is front, layer,
    // shell. That is why windows[1] refers to the layer.
    platform::WindowHandle front = stack.add(app("front"), platform::Rect{100, 100, 600, 600});
    desk::Ticker ticker{add_layer(), {}, {}};
    platform::WindowHandle shell = add_shell();
    hover::Hover hover{nullptr, true};
    // Two monitors: the primary, and the chosen "R" to its right, whose work area is shorter than
    // the monitor. The last field turns hiding for full screen on.
    desk::TickInput input{{monitor("P", primary, true), monitor("R", right, right_work, false)}, "R", true};

    void ticks(int n) {
        // Every tick uses the same fixed instant, so only the tick count moves the visibility
        // logic forward.
        for (int i = 0; i < n; ++i) desk::tick(ticker, stack, &hover, input, now, nudge);
    }
    bool visible() { return stack.read(ticker.layer).visible; }
};

TEST_F(DeskTickTest, ShownOnTheChosenDisplayBelowTheApplications) {
    // Starting with the layer invisible shows that the tick itself makes it visible.
    stack.windows[1].facts.visible = false;
    // One tick isn't enough: a change needs two ticks in a row.
    ticks(1);
    EXPECT_FALSE(desk::SHOWN);
    EXPECT_FALSE(visible());
    ticks(1);
    EXPECT_TRUE(desk::SHOWN);
    EXPECT_TRUE(visible());
    EXPECT_TRUE(hover.state.lock()->active);
    // The work area of R differs from its monitor, so it is used whole, with no pixel trimmed.
    EXPECT_EQ(stack.rect(ticker.layer), right_work);
    EXPECT_EQ(stack.order(), (std::vector<platform::WindowHandle>{front, ticker.layer, shell}));

    // A display that isn't connected: the primary's work area, one pixel short.
    input.chosen = "gone";
    ticks(1);
    // With "gone", the display at the origin (the primary) is used. Its work area equals the
    // monitor, so the bottom is trimmed by one pixel to 1079.
    EXPECT_EQ(stack.rect(ticker.layer), (platform::Rect{0, 0, 1920, 1079}));
    // No display at all: the layer is left alone.
    input.monitors.clear();
    // Moving the layer away by hand and then ticking with no monitors shows that the tick leaves
    // the layer's rectangle alone.
    stack.windows[1].rect = platform::Rect{5, 5, 6, 6};
    ticks(3);
    EXPECT_EQ(stack.rect(ticker.layer), (platform::Rect{5, 5, 6, 6}));
}

TEST_F(DeskTickTest, FullScreenOnTheLayersDisplayHidesIt) {
    ticks(2);
    // Covering the other display changes nothing.
    stack.windows[0].rect = primary;
    stack.front = front;
    ticks(3);
    EXPECT_TRUE(desk::SHOWN);
    // Covering the chosen one hides it two ticks later, ending a peek first.
    stack.windows[0].rect = right;
    *desk::OVER_APPS.lock() = now + std::chrono::seconds(5);
    (void)stack.insert_after(ticker.layer, platform::no_window);
    ticks(1);
    // The first full-screen tick only counts; the hide comes on the next one.
    EXPECT_TRUE(desk::SHOWN);
    ticks(1);
    EXPECT_FALSE(desk::SHOWN);
    EXPECT_FALSE(visible());
    EXPECT_FALSE(desk::OVER_APPS.lock()->has_value());
    EXPECT_EQ(stack.order(), (std::vector<platform::WindowHandle>{front, ticker.layer, shell}));
    // The hover state is deactivated while the layer is hidden.
    EXPECT_FALSE(hover.state.lock()->active);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{"Hidden: Windows says -1 (2 busy, 3 D3D, 4 presentation); in front: "
                                        "Notepad at 1920,0 2560x1440; filling this display: Notepad at "
                                        "1920,0 2560x1440\n"}));

    // Edit mode shows it at the next tick, full screen or not.
    desk::EDITING = true;
    ticks(1);
    EXPECT_TRUE(desk::SHOWN);
    EXPECT_TRUE(visible());

    // With hideFullscreen off it's never hidden.
    desk::EDITING = false;
    input.hide_fullscreen = false;
    // With hide_fullscreen off, the window covering R never hides the layer, however many ticks
    // pass.
    ticks(5);
    EXPECT_TRUE(desk::SHOWN);
}

TEST_F(DeskTickTest, ExpiredPeekGoesBackBelowTheApplications) {
    ticks(2);
    *desk::OVER_APPS.lock() = now;
    (void)stack.insert_after(ticker.layer, platform::no_window);
    ticks(1);
    EXPECT_FALSE(desk::OVER_APPS.lock()->has_value());
    EXPECT_EQ(stack.order(), (std::vector<platform::WindowHandle>{front, ticker.layer, shell}));
    // Ending the peek in the tick puts the layer below and sends one Foreground nudge.
    EXPECT_EQ(nudges, (std::vector<desk::Nudge>{desk::Nudge::Foreground}));
}

TEST_F(DeskTickTest, ALayerThatWontStayIsMovedThreeTimes) {
    ticks(3);  // the third tick finds it on its target
    // Once the stack is drifting, a moved window doesn't end up where it was sent.
    stack.drifting = true;
    stack.windows[1].rect = platform::Rect{0, 0, 10, 10};
    const auto before = stack.positions;
    ticks(10);
    // Each move tries twice, as the window didn't land.
    EXPECT_EQ(stack.positions - before, 6u);
    EXPECT_EQ(diag.lines().size(), 1u);
}

TEST(DeskDisplays, IdFromTheDevices) {
    using Devices = std::vector<platform::DisplayDevice>;
    struct Case {
        const char* name;
        Devices devices;
        std::optional<std::string> id;
    };
    // The first active device with a non-empty id wins. If none exists, the first non-empty id is
    // used whether or not it is active. An empty id is never returned, so no ids or no devices
    // give nullopt.
    const Case cases[] = {
        {"inactive first, active second", {{"first", false}, {"second", true}}, "second"},
        {"all inactive: the first with an id", {{"", false}, {"b", false}, {"c", false}}, "b"},
        {"an empty active id is passed over", {{"", true}, {"b", false}}, "b"},
        {"no ids at all", {{"", true}, {"", false}}, std::nullopt},
        {"no devices", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desk::device_id(c.devices), c.id);
    }
}

TEST(DeskDisplays, MonitorsInOrderAndThoseWithoutAnIdLeftOut) {
    std::vector<platform::Monitor> raw(3);
    // Setting the rectangles by hand leaves the monitor's id empty, so its id comes from its
    // devices: the active "right" over the inactive one.
    raw[0].monitor = raw[0].work = {1920, 0, 3840, 1080};
    raw[0].devices = {{"inactive", false}, {"right", true}};
    raw[1].monitor = {0, 0, 1920, 1080};
    raw[1].work = {0, 0, 1920, 1040};
    raw[1].primary = true;
    raw[1].devices = {{"primary", true}};
    // This monitor has only an empty device id, so it is dropped from the list.
    raw[2].devices = {{"", true}};
    const auto list = desk::displays(raw);
    ASSERT_EQ(list.size(), 2u);
    // The input order is kept, not the primary-first order, so the right-hand monitor stays first.
    EXPECT_EQ(list[0], (desk::Display{"right", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, false}));
    EXPECT_EQ(list[1], (desk::Display{"primary", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}));
}

// The desk's channel and chosen display, cleared for each test.
class DeskChannelTest : public DeskStackTest {
protected:
    // A fresh channel for each test, polled through sent().
    std::shared_ptr<desk::Channel> channel = std::make_shared<desk::Channel>();
    void SetUp() override {
        DeskStackTest::SetUp();
        desk::clear_channel();
        desk::DISPLAY.lock()->reset();
    }
    void TearDown() override {
        desk::clear_channel();
        desk::DISPLAY.lock()->reset();
        // LAYER is also process-wide, and tests on this fixture can set it, so it is reset here.
        desk::LAYER = platform::no_window;
        DeskStackTest::TearDown();
    }
    // poll takes the queued messages, so each call returns only what was sent since the last one.
    std::vector<desk::Nudge> sent() { return channel->poll().messages; }
};

TEST_F(DeskChannelTest, SetDisplayNudgesOnlyForAnotherId) {
    // Before the desk starts the id is only stored.
    desk::set_display("A");
    EXPECT_EQ(*desk::DISPLAY.lock(), "A");
    desk::set_channel(channel);
    // Setting the id it already has changes nothing, so no nudge is sent.
    desk::set_display("A");
    EXPECT_TRUE(sent().empty());
    desk::set_display("B");
    desk::set_display(std::nullopt);
    desk::set_display(std::nullopt);
    // B differs from A and nullopt differs from B, so there are two Tick nudges. The second
    // nullopt repeats the current value and sends nothing.
    EXPECT_EQ(sent(), (std::vector<desk::Nudge>{desk::Nudge::Tick, desk::Nudge::Tick}));
    // A second channel doesn't replace the first.
    auto other = std::make_shared<desk::Channel>();
    // Once a channel is set, later ones are ignored, so nudges still go to the first.
    desk::set_channel(other);
    desk::nudge(desk::Nudge::Wallpaper);
    EXPECT_EQ(sent(), (std::vector<desk::Nudge>{desk::Nudge::Wallpaper}));
    EXPECT_TRUE(other->poll().messages.empty());
}

TEST_F(DeskChannelTest, SettingsChangeStoresTheFullScreenSwitchAndMovesToTheDisplay) {
    shell::App application;
    desk::set_channel(channel);
    settings::Settings record = settings::Settings::defaults();
    record.hideFullscreen = false;
    record.display = "R";
    // The same record is passed as both old and new, so these calls read the new values without
    // comparing them to the old ones.
    desk::fullscreen_changed(application, record, record);
    desk::display_changed(application, record, record);
    // The second display_changed brings the same id, so only the first one sends a Tick.
    desk::display_changed(application, record, record);
    EXPECT_FALSE(desk::HIDE_FULLSCREEN);
    EXPECT_EQ(*desk::DISPLAY.lock(), "R");
    EXPECT_EQ(sent(), (std::vector<desk::Nudge>{desk::Nudge::Tick}));
    // HIDE_FULLSCREEN is not reset by the fixture, so the test puts back the default itself.
    desk::HIDE_FULLSCREEN = true;
}

// The desk thread's passes over a fake desktop with chosen instants.
class DeskLoopTest : public DeskChannelTest {
protected:
    using Time = std::chrono::steady_clock::time_point;
    platform::WindowHandle front = stack.add(app("front"), platform::Rect{100, 100, 600, 600});
    platform::WindowHandle layer = add_layer();
    platform::WindowHandle shell = add_shell();
    std::shared_ptr<fakes::FakeDisplays> displays = std::make_shared<fakes::FakeDisplays>();
    // An empty deleter, because the stack belongs to the fixture. The shared pointer must never
    // delete it.
    std::shared_ptr<fakes::FakeWindowStack> windows{&stack, [](auto*) {}};
    std::vector<std::string> duties;
    bool light = true;
    desk::Services services;
    // The loop starts at now, so its first tick is due at once.
    desk::Loop loop = desk::make_loop(layer, true, now);

    void SetUp() override {
        DeskChannelTest::SetUp();
        // One primary whose work area (1040 high) differs from the monitor, so the layer's
        // rectangle is the work area unchanged.
        displays->list = {monitor("P", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true)};
        services.windows = windows;
        services.displays = displays;
        auto& d = services.duties;
        // Each duty records its name, so tests can check which duties ran on a pass and in what
        // order.
        d.read_wallpaper = [this](const platform::Rect&) { duties.push_back("wallpaper"); };
        d.read_app_mode = [this] { return light; };
        d.follow_app_mode = [this](bool l) { duties.push_back(l ? "light" : "dark"); };
        d.follow_sun = [this] { duties.push_back("sun"); };
        d.refresh_tray = [this] { duties.push_back("tray"); };
        d.emit_agents = [this] { duties.push_back("agents"); };
        d.check_day = [this] { duties.push_back("day"); };
    }
    Time at(std::chrono::milliseconds ms) const { return now + ms; }
};

TEST_F(DeskLoopTest, TicksOncePerSecondWithItsDutiesInOrder) {
    using namespace std::chrono_literals;
    // The first pass ticks at once, runs wallpaper, tray and agents, and returns the instant of
    // the next tick, one second later. It does not follow the app mode.
    EXPECT_EQ(desk::pass(loop, services, now), at(1000ms));
    EXPECT_EQ(duties, (std::vector<std::string>{"wallpaper", "tray", "agents"}));
    // Nothing is due before the next tick.
    EXPECT_EQ(desk::pass(loop, services, at(400ms)), at(1000ms));
    EXPECT_EQ(duties.size(), 3u);
    // The second tick shows the layer.
    desk::pass(loop, services, at(1000ms));
    EXPECT_TRUE(desk::SHOWN);
    EXPECT_EQ(stack.rect(layer), (platform::Rect{0, 0, 1920, 1040}));
    // The app mode is followed only when it changes; the sun and the day every 60 s.
    duties.clear();
    light = false;
    desk::pass(loop, services, at(2000ms));
    desk::pass(loop, services, at(3000ms));
    desk::pass(loop, services, at(60000ms));
    // At 2000 ms the app mode changed to dark, so "dark" follows the wallpaper. At 3000 ms it
    // hasn't changed, so nothing is followed. At 60000 ms, 60 s from the start, the sun and the
    // day are due too.
    EXPECT_EQ(duties, (std::vector<std::string>{"wallpaper", "dark", "tray", "agents", "wallpaper", "tray", "agents",
                                                "wallpaper", "sun", "tray", "agents", "day"}));
}

TEST_F(DeskLoopTest, StartTellsTheHoverThreadWhetherAPeekRuns) {
    shell::App application;
    const auto hover = std::make_shared<hover::Hover>(nullptr, true);
    services.hover = hover;
    // A spawner that always fails, so start returns false without any thread running.
    const desk::Spawn refuse = [](const std::string&, std::function<void()>) -> util::Result<std::jthread> {
        return util::Error{"no threads here"};
    };
    EXPECT_FALSE(desk::start(application, layer, services, true, refuse));
    // Even when start fails, the hover state gets a peeking callback that reads the stored peek
    // end.
    const auto peeking = hover->state.lock()->peeking;
    ASSERT_TRUE(peeking);
    EXPECT_FALSE(peeking());
    *desk::OVER_APPS.lock() = now + desk::peek_length;
    EXPECT_TRUE(peeking());
}

TEST_F(DeskLoopTest, WithoutDisplaysOnlyTheOtherDutiesRun) {
    displays->list.clear();
    desk::pass(loop, services, now);
    // Wallpaper needs a display rectangle, so without displays it is skipped and the layer is
    // never positioned. Tray and agents still run.
    EXPECT_EQ(duties, (std::vector<std::string>{"tray", "agents"}));
    EXPECT_EQ(stack.positions, 0u);
}

TEST_F(DeskLoopTest, APrimaryWhoseIdCantBeReadStillTakesTheLayer) {
    using namespace std::chrono_literals;
    displays->list = {unnamed({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true)};
    desk::pass(loop, services, now);
    desk::pass(loop, services, at(1000ms));
    EXPECT_TRUE(desk::SHOWN);
    // The unnamed primary is still picked, and both passes run the wallpaper duty on it.
    EXPECT_EQ(stack.rect(layer), (platform::Rect{0, 0, 1920, 1040}));
    EXPECT_EQ(duties, (std::vector<std::string>{"wallpaper", "tray", "agents", "wallpaper", "tray", "agents"}));
}

TEST_F(DeskLoopTest, APendingPackImageShortensTheWait) {
    using namespace std::chrono_literals;
    std::optional<Time> due = at(300ms);
    // apply_wallpaper can return an instant at which it wants to run again. An earlier instant
    // than the next tick shortens the wait.
    services.duties.apply_wallpaper = [&](Time) { return due; };
    EXPECT_EQ(desk::pass(loop, services, now), at(300ms));
    due.reset();
    // Once it has nothing pending, the wait goes back to the regular tick at 1000 ms.
    EXPECT_EQ(desk::pass(loop, services, at(300ms)), at(1000ms));
}

TEST_F(DeskLoopTest, NudgesTickNowAndRePlaceAfterTheForegroundChanged) {
    using namespace std::chrono_literals;
    desk::pass(loop, services, now);
    desk::pass(loop, services, at(1000ms));
    ASSERT_TRUE(desk::SHOWN);
    const std::vector<platform::WindowHandle> below{front, layer, shell};
    ASSERT_EQ(stack.order(), below);

    // The display changed: the next pass ticks at once.
    desk::handle(loop, services, desk::Nudge::Tick, at(1200ms));
    // A Tick nudge moves the next tick to the moment it was handled, so the pass at 1200 ms ticks
    // and the one after is due at 2200 ms.
    EXPECT_EQ(loop.next_tick, at(1200ms));
    EXPECT_EQ(desk::pass(loop, services, at(1200ms)), at(2200ms));

    // The desktop came to the front: looked at again 100 ms and 300 ms later.
    desk::handle(loop, services, desk::Nudge::Foreground, at(1300ms));
    // A Foreground nudge schedules placing the layer again 100 ms and 300 ms later (1400 and 1600
    // ms), which come before the 2200 ms tick.
    EXPECT_EQ(desk::pass(loop, services, at(1300ms)), at(1400ms));
    (void)stack.insert_after(layer, platform::no_window);
    EXPECT_EQ(desk::pass(loop, services, at(1400ms)), at(1600ms));
    EXPECT_EQ(stack.order(), below);
    (void)stack.insert_after(layer, platform::no_window);
    // With no more placements scheduled, the wait goes back to the tick at 2200 ms.
    EXPECT_EQ(desk::pass(loop, services, at(1600ms)), at(2200ms));
    EXPECT_EQ(stack.order(), below);

    // While hidden a foreground nudge schedules nothing.
    desk::SHOWN = false;
    desk::handle(loop, services, desk::Nudge::Foreground, at(1700ms));
    // While the layer is hidden, a Foreground nudge leaves replace_at empty.
    EXPECT_TRUE(loop.replace_at.empty());
}

TEST_F(DeskLoopTest, AnExpiredPeekIsPutBackAndNudgesItsOwnWait) {
    using namespace std::chrono_literals;
    desk::pass(loop, services, now);
    desk::pass(loop, services, at(1000ms));
    *desk::OVER_APPS.lock() = at(1500ms);
    // The peek ended at 1500 ms, so the tick at 2000 ms clears it and queues a Foreground nudge on
    // the loop itself, not on the channel.
    desk::pass(loop, services, at(2000ms));
    EXPECT_FALSE(desk::OVER_APPS.lock()->has_value());
    EXPECT_EQ(loop.queued, (std::deque<desk::Nudge>{desk::Nudge::Foreground}));
}

// The desk thread's passes with edit mode turned on and off through the application.
class DeskLoopEditTest : public DeskLoopTest {
protected:
    shell::App application;
    std::shared_ptr<hover::Hover> hover = std::make_shared<hover::Hover>(nullptr, true);

    void SetUp() override {
        DeskLoopTest::SetUp();
        // The application manages the Desk and the hover state, which set_edit_mode reaches
        // through it.
        application.manage(std::make_shared<desk::Desk>(windows));
        application.manage(hover);
        services.hover = hover;
        desk::LAYER = layer;
        desk::set_channel(channel);
    }
    bool visible() const { return stack.read(layer).visible; }
    bool taking() const { return hover->state.lock()->active; }
};

// Edit mode turned on and off between two ticks while a full-screen window hides the layer.
TEST_F(DeskLoopEditTest, WithinOneTickAHiddenLayerStaysHidden) {
    using namespace std::chrono_literals;

    desk::pass(loop, services, now);
    desk::pass(loop, services, at(1000ms));
    ASSERT_TRUE(desk::SHOWN && visible() && taking());
    // The front window, windows[0], now covers the whole primary and is at the front.
    stack.windows.front().rect = platform::Rect{0, 0, 1920, 1080};
    stack.front = front;
    desk::pass(loop, services, at(2000ms));
    // The second full-screen tick hides the layer and the hover state.
    desk::pass(loop, services, at(3000ms));
    ASSERT_FALSE(desk::SHOWN || visible() || taking());

    // Entering edit mode shows the layer and activates the hover state at once, without waiting
    // for a tick.
    EXPECT_TRUE(desk::set_edit_mode(application, true));
    EXPECT_TRUE(visible() && taking());
    // set_edit_mode returns the mode now in force, so false here.
    EXPECT_FALSE(desk::set_edit_mode(application, false));
    // The nudge of leaving edit mode wakes the thread before its next tick.
    ASSERT_EQ(sent(), (std::vector<desk::Nudge>{desk::Nudge::Foreground}));
    // A pass at 3100 ms handles that nudge. The full-screen window is still there, so the layer
    // goes back to hidden.
    desk::pass(loop, services, at(3100ms));
    EXPECT_FALSE(visible() || taking());
    EXPECT_FALSE(desk::SHOWN);
    // It stays so while the window stays, and shows again two ticks after it has gone.
    desk::pass(loop, services, at(4000ms));
    EXPECT_FALSE(visible() || taking());
    // Clearing the front window ends full screen, so ticks 5000 and 6000 show the layer again.
    stack.front = platform::no_window;
    desk::pass(loop, services, at(5000ms));
    desk::pass(loop, services, at(6000ms));
    EXPECT_TRUE(desk::SHOWN && visible() && taking());
}

// Two seconds in edit mode: the ticks showed the layer, and leaving lets them hide it again.
TEST_F(DeskLoopEditTest, AcrossTicksTheLayerIsHandedBackToTheTicks) {
    using namespace std::chrono_literals;
    // The front window covers the primary from the start, so the first two ticks never show the
    // layer.
    stack.windows.front().rect = platform::Rect{0, 0, 1920, 1080};
    stack.front = front;
    desk::pass(loop, services, now);
    desk::pass(loop, services, at(1000ms));
    ASSERT_FALSE(desk::SHOWN);

    desk::set_edit_mode(application, true);
    // The tick at 2000 ms, in edit mode, shows the layer, which sets SHOWN and records the change.
    desk::pass(loop, services, at(2000ms));
    EXPECT_TRUE(desk::SHOWN);
    desk::pass(loop, services, at(3000ms));
    desk::set_edit_mode(application, false);
    // Just after leaving edit mode the layer is still visible, because hiding again needs two
    // full-screen ticks.
    desk::pass(loop, services, at(3100ms));
    EXPECT_TRUE(visible());
    desk::pass(loop, services, at(4000ms));
    desk::pass(loop, services, at(5000ms));
    // The ticks at 4000 and 5000 ms are both full screen, so the layer and the hover state are
    // hidden again.
    EXPECT_FALSE(desk::SHOWN || visible() || taking());
}

TEST_F(DeskLoopTest, TheThreadTicksAtOnceAndEndsWhenItsChannelCloses) {
    std::thread thread(
        [this] { desk::run(desk::make_loop(layer, true, std::chrono::steady_clock::now()), services, channel); });
    // wait_for polls until the layer is shown, which takes two ticks of the loop.
    ASSERT_TRUE(testing_support::wait_for([&] { return desk::SHOWN.load(); }));
    channel->close();
    thread.join();
    // The layer was placed on the primary's work area before the thread ended.
    EXPECT_EQ(stack.rect(layer), (platform::Rect{0, 0, 1920, 1040}));
}

// Edit mode through the application, with the desk's windows and the hover state registered.
class DeskEditTest : public DeskChannelTest {
protected:
    platform::WindowHandle front = stack.add(app("front"), platform::Rect{100, 100, 600, 600});
    platform::WindowHandle layer = add_layer();
    platform::WindowHandle shell = add_shell();
    shell::App application;
    // Records the events the application emits, such as "editing true", so tests can count them.
    fakes::EventLog events{application};
    std::shared_ptr<hover::Hover> hover = std::make_shared<hover::Hover>(nullptr, true);

    void SetUp() override {
        DeskChannelTest::SetUp();
        // An empty deleter again, because the stack belongs to the fixture.
        application.manage(std::make_shared<desk::Desk>(std::shared_ptr<platform::WindowStack>(&stack, [](auto*) {})));
        application.manage(hover);
        desk::LAYER = layer;
        desk::set_channel(channel);
    }
};

TEST_F(DeskEditTest, OnTwiceRaisesTwiceAndEmitsOnce) {
    EXPECT_TRUE(desk::set_edit_mode(application, true));
    // Edit mode brings the layer to the top and sets both editing and active on the hover state.
    EXPECT_EQ(stack.order().front(), layer);
    EXPECT_TRUE(hover->state.lock()->editing);
    EXPECT_TRUE(hover->state.lock()->active);
    // Something else came forward; the second call raises the layer again, ending a peek.
    (void)stack.insert_after(layer, front);
    *desk::OVER_APPS.lock() = now;
    // A second "on" raises the layer again and ends a stored peek, but emits no second event.
    EXPECT_TRUE(desk::set_edit_mode(application, true));
    EXPECT_EQ(stack.order().front(), layer);
    EXPECT_FALSE(desk::OVER_APPS.lock()->has_value());
    EXPECT_EQ(events.all(), (std::vector<std::string>{"editing true"}));
    // The layer stays over the applications while editing.
    desk::keep_below_apps(stack, layer);
    EXPECT_EQ(stack.order().front(), layer);

    EXPECT_FALSE(desk::set_edit_mode(application, false));
    // Leaving edit mode puts the layer back below the application and sends one Foreground nudge.
    EXPECT_EQ(stack.order(), (std::vector<platform::WindowHandle>{front, layer, shell}));
    EXPECT_EQ(sent(), (std::vector<desk::Nudge>{desk::Nudge::Foreground}));
    EXPECT_EQ(events.all(), (std::vector<std::string>{"editing true", "editing false"}));
}

TEST_F(DeskEditTest, OffWhileOffDoesNothing) {
    (void)stack.insert_after(layer, platform::no_window);
    const auto inserts = stack.inserts;
    EXPECT_FALSE(desk::set_edit_mode(application, false));
    // Switching off while already off doesn't touch the stack, sends no nudge and emits no event.
    EXPECT_EQ(stack.inserts, inserts);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(events.all().empty());
}

TEST_F(DeskEditTest, ALayerThatCantComeForwardIsStillInEditMode) {
    stack.fail_insert = true;
    // Edit mode is entered even though the stack refused to move the layer. The refusal goes to a
    // diagnostic line and the event is still emitted.
    EXPECT_TRUE(desk::set_edit_mode(application, true));
    EXPECT_TRUE(desk::EDITING);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{"Bringing the layer over the apps for edit mode failed: access denied\n"}));
    EXPECT_EQ(events.all(), (std::vector<std::string>{"editing true"}));
}

}  // namespace
