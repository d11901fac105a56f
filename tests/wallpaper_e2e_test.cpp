// The real executable over the stand-in desktop wallpaper: a pack chosen in settings.json is set
// at Fill on every display with the previous wallpaper saved, the page gets a small copy of it
// through the wallpaper scheme, and Your own puts the saved wallpaper back.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/program.hpp"
#include "support/standin_home.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Page;
using testing_support::Program;
using testing_support::read_json;
using testing_support::wait_for;
using util::json::Value;

TEST(WallpaperEndToEnd, APackReplacesTheOwnWallpaperAndYourOwnPutsItBack) {
    testing_support::StandInHome home;
    const fs::path config = home.config();
    const fs::path state = home.state();
    const fs::path packs = home.path() / "data" / "com.mirevane.app" / "wallpapers";
    Value record = testing_support::quiet_settings();
    record["theme"] = "dusk";
    record["wallpaper"] = "ridges";
    home.write_settings(record);
    ASSERT_TRUE(home.describe("displays.json", testing_support::two_displays(Value::array({1920, 0, 3840, 1080}))));
    const fs::path mine = home.path() / "mine.bmp";
    std::ofstream(mine) << "BM";
    ASSERT_TRUE(home.describe("wallpaper.json", testing_support::left_wallpaper(mine.string(), 255)));

    Program program(home.path(), {.args = {"--settings"}, .env = {}});
    ASSERT_TRUE(program.started());
    const std::string ridges = (packs / "ridges-dark.jpg").string();
    ASSERT_TRUE(wait_for([&] {
        const auto s = read_json(state / "wallpaper.json");
        return s.is_object() && s["wallpapers"]["left"] == ridges && s["wallpapers"]["right"] == ridges &&
               s["position"] == 4;
    })) << read_json(state / "wallpaper.json").dump()
        << "\n"
        << program.stderr_text();
    const auto own = read_json(config / "wallpaper-own.json");
    EXPECT_EQ(own, (Value{{"monitors", Value::array({Value{{"id", "left"}, {"path", mine.string()}},
                                                     Value{{"id", "right"}, {"path", ""}}})},
                          {"position", 2},
                          {"background", 255}}));

    // The layer page is told where the copy is, and the scheme serves it 1280 pixels wide.
    const auto launch = program.launch_address("settings");
    ASSERT_TRUE(launch);
    Page page(*launch);
    ASSERT_TRUE(page.ready());
    std::optional<Value> info;
    ASSERT_TRUE(wait_for([&] {
        info = page.call("wallpaper");
        return info && info->is_object() && (*info)["value"].is_object() && (*info)["value"]["fit"] == "fill";
    })) << (info ? info->dump() : "")
        << program.stderr_text();
    const Value current = (*info)["value"];
    EXPECT_EQ(current["fit"], "fill");
    EXPECT_EQ(current["background"], "#ff0000");
    EXPECT_EQ(current["area"], (Value{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
    EXPECT_NE(program.stderr_text().find("Wallpaper v"), std::string::npos) << program.stderr_text();

    // Your own: the saved wallpaper back on each display and the file gone.
    Value own_record = record;
    own_record["wallpaper"] = "own";
    const auto answer = page.call("set_settings", {{"settings", own_record}});
    ASSERT_TRUE(answer) << program.stderr_text();
    ASSERT_TRUE(wait_for([&] { return !fs::exists(config / "wallpaper-own.json"); })) << program.stderr_text();
    const auto back = read_json(state / "wallpaper.json");
    EXPECT_EQ(back["wallpapers"]["left"], mine.string());
    EXPECT_EQ(back["position"], 2);
    EXPECT_EQ(back["background"], 255);
    EXPECT_EQ(program.quit(), 0);
}

}  // namespace
