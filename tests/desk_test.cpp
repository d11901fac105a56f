#include "desk.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/displays.hpp"
#include "support/test_support.hpp"

namespace {

using Displays = std::vector<desk::Display>;

platform::Monitor monitor(std::string id, platform::Rect rect, bool primary) {
    return platform::Monitor{std::move(id), rect, rect, primary};
}

platform::Monitor monitor(std::string id, platform::Rect rect, platform::Rect work, bool primary) {
    return platform::Monitor{std::move(id), rect, work, primary};
}

TEST(DisplayList, OneDisplay) {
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
    EXPECT_EQ(list[1].position, "left");
}

TEST(DisplayList, OrderIsPrimaryThenLeftThenTop) {
    auto displays = Displays({monitor("B", {0, 500, 10, 510}, false), monitor("C", {-100, 0, 0, 10}, false),
                              monitor("A", {0, 100, 10, 110}, false), monitor("P", {500, 0, 510, 10}, true),
                              monitor("D", {0, 100, 20, 120}, false)});
    desk::display_order(displays);
    std::vector<std::string> ids;
    for (const auto& d : displays) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"P", "C", "A", "D", "B"}));
}

TEST(DisplayList, FriendlyNames) {
    platform::NameTable names;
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
    EXPECT_EQ(list[3].name, std::nullopt);
}

TEST(DisplayList, UnreadableNameTableIsOneLine) {
    testing_support::DiagCapture diag;
    platform::NameTable names;
    names.names = {{"A", "Named"}};
    names.failure = 87;
    const auto list = desk::display_list(Displays({monitor("A", {0, 0, 10, 10}, true)}), names, std::nullopt);
    EXPECT_EQ(list[0].name, std::nullopt);
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{"Reading the displays' names failed (error 87); they're listed unnamed.\n"});
}

TEST(DisplayList, SavedDisplayNotConnected) {
    const auto connected = Displays({monitor("A", {0, 0, 10, 10}, true)});
    EXPECT_EQ(desk::display_list(connected, {}, std::string("Z")).back(),
              (desk::DisplayInfo{"Z", std::nullopt, 0, 0, false, "primary", false}));
    EXPECT_EQ(desk::display_list(connected, {}, std::nullopt).size(), 1u);
    EXPECT_EQ(desk::display_list(connected, {}, std::string("A")).size(), 1u);
    EXPECT_EQ(desk::display_list(connected, {}, std::string("a")).size(), 2u) << "letter case counts here";
    EXPECT_EQ(desk::display_list({}, {}, std::string("Z")).size(), 1u);
    EXPECT_TRUE(desk::display_list({}, {}, std::nullopt).empty());
}

TEST(DisplayList, JsonKeysInOrder) {
    const std::vector<desk::DisplayInfo> list{{"A", "Desk", 1920, 1080, true, "primary", true},
                                              {"Z", std::nullopt, 0, 0, false, "primary", false}};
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
        {"no displays", {}, "L", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desk::display_rects(c.displays, c.chosen), c.expected);
    }
}

TEST(DisplayRects, TargetIsTheWorkAreaNeverTheWholeMonitor) {
    EXPECT_EQ(desk::target({{0, 0, 2560, 1440}, {0, 0, 2560, 1400}}), (platform::Rect{0, 0, 2560, 1400}));
    EXPECT_EQ(desk::target({{0, 0, 2560, 1440}, {0, 0, 2560, 1440}}), (platform::Rect{0, 0, 2560, 1439}));
    EXPECT_EQ(desk::target({{-1920, -200, 0, 880}, {-1920, -200, 0, 880}}), (platform::Rect{-1920, -200, 0, 879}));
}

}  // namespace
