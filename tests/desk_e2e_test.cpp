// The real executable over the stand-in desktop: the layer on the chosen one of two displays
// below an application, hidden for a full-screen window, and edit mode from the tray reaching
// both pages.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shell/loopback/instance.hpp"
#include "support/program.hpp"
#include "support/standin_home.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::desktop_window;
using testing_support::Page;
using testing_support::Program;
using testing_support::read_json;
using testing_support::wait_for;
using util::json::Value;

const char* const right_display = R"(\\?\DISPLAY#MRV0002#4&right&0&UID257#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7})";

// The layer's settings: on the right display, the program otherwise to itself.
Value on_the_right() {
    Value record = testing_support::quiet_settings();
    record["display"] = right_display;
    return record;
}

TEST(DeskEndToEnd, LayerOnTheChosenDisplayBelowAnAppHiddenForFullScreenAndEditedFromTheTray) {
    testing_support::StandInHome home;
    home.write_settings(on_the_right());
    // Two displays; the right one's first device is inactive, so its id is the second device's.
    const Value monitors =
        Value::array({Value{{"devices", Value::array({Value{{"id", "\\\\?\\DISPLAY#MRV0001#left"}, {"active", true}}})},
                            {"monitor", Value::array({0, 0, 1920, 1080})},
                            {"work", Value::array({0, 0, 1920, 1040})},
                            {"primary", true}},
                      Value{{"devices", Value::array({Value{{"id", "\\\\?\\DISPLAY#MRV0002#old"}, {"active", false}},
                                                      Value{{"id", right_display}, {"active", true}}})},
                            {"monitor", Value::array({1920, 0, 4480, 1440})},
                            {"work", Value::array({1920, 0, 4480, 1400})}}});
    ASSERT_TRUE(home.describe("displays.json", Value{{"monitors", monitors}}));
    const Value editor = desktop_window(100, "Notepad", Value::array({2000, 100, 2600, 700}));
    const Value desktop = desktop_window(101, "Progman", Value::array({0, 0, 4480, 1440}));
    ASSERT_TRUE(home.describe("desktop.json", Value{{"windows", Value::array({editor, desktop})}, {"shell", 101}}));

    Program program(home.path(), {.args = {"--settings"}, .env = {}});
    ASSERT_TRUE(program.started());
    const auto reported = [&] { return read_json(home.state() / "desktop-state.json"); };

    // Shown on the right display's work area, directly below the application.
    ASSERT_TRUE(wait_for([&] {
        const auto s = reported();
        return s.is_object() && s["shown"] == true && s["below"] == 100 &&
               s["rect"] == Value::array({1920, 0, 4480, 1400});
    })) << reported().dump()
        << "\n"
        << program.stderr_text();
    const auto layer = reported()["layer"];
    EXPECT_EQ(reported()["order"], Value::array({100, layer, 101}));

    // A borderless window covering the right display comes to the front: hidden two ticks later.
    const Value game = desktop_window(102, "GameWindow", Value::array({1920, 0, 4480, 1440}));
    ASSERT_TRUE(
        home.describe("desktop.json",
                      Value{{"windows", Value::array({game, editor, desktop})}, {"shell", 101}, {"foreground", 102}}));
    ASSERT_TRUE(wait_for([&] { return reported()["shown"] == false; })) << reported().dump() << program.stderr_text();
    EXPECT_NE(program.stderr_text().find("Hidden: Windows says -1 (2 busy, 3 D3D, 4 presentation); in front: "
                                         "GameWindow at 1920,0 2560x1440; filling this display: GameWindow at "
                                         "1920,0 2560x1440\n"),
              std::string::npos)
        << program.stderr_text();

    // The tray's Edit item: both pages hear edit mode turn on, and the layer shows over the apps.
    const auto layer_launch = program.launch_address("desktop");
    const auto settings_launch = program.launch_address("settings");
    ASSERT_TRUE(layer_launch && settings_launch) << program.stderr_text();
    Page layer_page(*layer_launch);
    Page settings_page(*settings_launch);
    ASSERT_TRUE(layer_page.ready() && settings_page.ready()) << program.stderr_text();
    for (Page* page : {&layer_page, &settings_page}) {
        const auto listening = page->call("plugin:event|listen", {{"event", "editing"}});
        ASSERT_TRUE(listening && (*listening)["ok"] == true);
    }
    const auto off = layer_page.call("get_editing");
    ASSERT_TRUE(off);
    EXPECT_EQ((*off)["value"], false);

    ASSERT_TRUE(
        shell::loopback::InstanceGuard::send(program.runtime_folder(), Value{{"kind", "tray"}, {"item", "edit"}}));
    const auto is_editing = [](const Value& m) {
        return m.value("kind", "") == "event" && m.value("event", "") == "editing" && m["payload"] == true;
    };
    EXPECT_TRUE(layer_page.next(is_editing)) << program.stderr_text();
    EXPECT_TRUE(settings_page.next(is_editing));
    ASSERT_TRUE(wait_for([&] {
        const auto s = reported();
        return s["shown"] == true && s["below"].is_null();
    })) << reported().dump();
    const auto on = settings_page.call("get_editing");
    ASSERT_TRUE(on);
    EXPECT_EQ((*on)["value"], true);

    // Done on the page while the full-screen window is still there: hidden again, the mouse
    // left to the desktop.
    const auto done = layer_page.call("set_editing", {{"on", false}});
    ASSERT_TRUE(done && (*done)["value"] == false) << (done ? done->dump() : "no answer");
    EXPECT_TRUE(wait_for([&] { return reported()["shown"] == false; })) << reported().dump();

    EXPECT_EQ(program.quit(), 0) << program.stderr_text();
}

// The displays change while the program runs: a display plugged in takes the layer it was
// chosen for, the primary's scale moving from 100 % to 150 % swaps the 16-pixel tray image for
// the 24-pixel one, and unplugging it sends the layer back to the primary.
TEST(DeskEndToEnd, DisplaysThatChangeReachPlacementAndTheTrayIcon) {
    testing_support::StandInHome home;
    home.write_settings(on_the_right());
    const auto primary = [](int dpi) {
        return Value{{"id", "\\\\?\\DISPLAY#MRV0001#left"},
                     {"monitor", Value::array({0, 0, 1920, 1080})},
                     {"work", Value::array({0, 0, 1920, 1040})},
                     {"primary", true},
                     {"dpi", dpi}};
    };
    const Value right{{"id", right_display},
                      {"monitor", Value::array({1920, 0, 4480, 1440})},
                      {"work", Value::array({1920, 0, 4480, 1400})}};
    const auto describe = [&](const Value& monitors) {
        return home.describe("displays.json", Value{{"monitors", monitors}});
    };
    ASSERT_TRUE(describe(Value::array({primary(96)})));
    ASSERT_TRUE(home.describe(
        "desktop.json",
        Value{{"windows", Value::array({desktop_window(101, "Progman", Value::array({0, 0, 4480, 1440}))})},
              {"shell", 101}}));

    Program program(home.path(), {.args = {}, .env = {}});
    ASSERT_TRUE(program.started());
    const auto reported = [&] { return read_json(home.state() / "desktop-state.json"); };
    const auto tray_size = [&] {
        const auto text = util::read_file(program.runtime_folder() / "tray.json");
        if (!text) return Value();
        const auto v = util::json::parse(*text);
        return v && v->is_object() ? v->value("iconSize", Value()) : Value();
    };
    // The chosen display isn't connected: the primary's work area.
    ASSERT_TRUE(wait_for([&] {
        return reported()["shown"] == true && reported()["rect"] == Value::array({0, 0, 1920, 1040});
    })) << reported().dump()
        << program.stderr_text();
    ASSERT_TRUE(wait_for([&] { return tray_size() == Value::array({16, 16}); })) << tray_size().dump();

    ASSERT_TRUE(describe(Value::array({primary(144), right})));
    EXPECT_TRUE(wait_for([&] {
        return reported()["rect"] == Value::array({1920, 0, 4480, 1400});
    })) << reported().dump()
        << program.stderr_text();
    EXPECT_TRUE(wait_for([&] { return tray_size() == Value::array({24, 24}); })) << tray_size().dump();

    ASSERT_TRUE(describe(Value::array({primary(144)})));
    EXPECT_TRUE(wait_for([&] {
        return reported()["rect"] == Value::array({0, 0, 1920, 1040});
    })) << reported().dump()
        << program.stderr_text();

    EXPECT_EQ(program.quit(), 0) << program.stderr_text();
}

}  // namespace
