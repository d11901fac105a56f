// Start-up of the real program: the stand-in tray (what it shows, its clicks, Quit), the two
// windows as windows.json lists them, and a tray that can't be shown ending start-up.
#include <filesystem>

#include <gtest/gtest.h>

#include "settings.hpp"
#include "support/instance_line.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Page;
using testing_support::Program;
using testing_support::send_line;
using testing_support::wait_for;

// A missing or unparsable tray.json gives JSON null instead of an error, so callers can poll and
// compare before the tray has written anything.
util::json::Value tray(const Program& program) {
    const auto text = util::read_file(program.runtime_folder() / "tray.json");
    if (!text) return nullptr;
    auto json = util::json::parse(*text);
    return json ? *json : util::json::Value(nullptr);
}

// One run checks what the tray shows, that a left click opens its menu, and that Quit from the
// menu still writes a settings change made moments before.
TEST(TrayApp, ShowsTheGlyphAndMenuOpensOnAClickAndQuitSavesAPendingChange) {
    testing_support::TempDir home;
    Program program(home.path());
    ASSERT_TRUE(program.started());
    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch) << program.stderr_text();

    // The tray is read once the desktop launch address is known and is expected to exist by then.
    const auto shown = tray(program);
    ASSERT_TRUE(shown.is_object()) << program.stderr_text();
    EXPECT_EQ(shown["tooltip"], "Mirevane");
    EXPECT_EQ(shown["menuOpen"], false);
    // With no displays.json in this home, the size is the 16-pixel bucket.
    EXPECT_EQ(shown["iconSize"], util::json::Value::array({16, 16}));  // the stand-in display is at 100 %
    // Five entries: settings, edit, update, a separator and quit, as the unit tests of build_tray
    // list them.
    EXPECT_EQ(shown["items"].size(), 5u);
    EXPECT_TRUE(fs::exists(program.runtime_folder() / "tray-icon.png"));

    // Each line written to instance.sock acts as a tray event in the running program.
    const auto socket = program.runtime_folder() / "instance.sock";
    ASSERT_TRUE(send_line(socket, R"({"kind":"tray-icon","button":"left"})"
                                  "\n"));
    EXPECT_TRUE(wait_for([&] { return tray(program)["menuOpen"] == true; }));

    // A change, then Quit from the menu well inside the writer's 300 ms.
    Page page(*launch);
    ASSERT_TRUE(page.ready()) << program.stderr_text();
    // get_look hands back the whole settings record. Only the theme is changed, so set_settings
    // receives every other field as it was.
    const auto look = page.call("get_look");
    ASSERT_TRUE(look && (*look)["ok"] == true);
    settings::Json record = (*look)["value"]["settings"];
    record["theme"] = "dusk";
    const auto answered = page.call("set_settings", {{"settings", record}});
    ASSERT_TRUE(answered && (*answered)["ok"] == true);
    // Quit follows set_settings at once, so the pending write is still waiting when the program is
    // asked to exit.
    ASSERT_TRUE(send_line(socket, R"({"kind":"tray","item":"quit"})"
                                  "\n"));
    // The program must exit by itself within 20 seconds, with code 0.
    EXPECT_EQ(program.quit_by_itself(std::chrono::seconds(20)), 0);

    const auto saved = util::read_file(program.config_folder() / "settings.json");
    ASSERT_TRUE(saved.has_value()) << program.stderr_text();
    // The search relies on the writer's spacing, one space after the colon.
    EXPECT_NE(saved->find("\"theme\": \"dusk\""), std::string::npos) << *saved;
    // The tray is gone with the program.
    EXPECT_FALSE(fs::exists(program.runtime_folder() / "tray.json"));
    // Both tray files are removed when the program exits.
    EXPECT_FALSE(fs::exists(program.runtime_folder() / "tray-icon.png"));
}

// Gives the windows.json entry whose label matches, or null when the file, its "windows" key or
// the label is missing.
util::json::Value listed_window(const Program& program, const std::string& label) {
    const auto text = util::read_file(program.runtime_folder() / "windows.json");
    if (!text) return nullptr;
    const auto json = util::json::parse(*text);
    if (!json || !json->contains("windows")) return nullptr;
    for (const auto& w : (*json)["windows"])
        if (w["label"] == label) return w;
    return nullptr;
}

TEST(StartupApp, SettingsFlagOpensTheSettingsWindowSizedForThePrimaryDisplay) {
    testing_support::TempDir home;
    const auto state = home.path() / "state" / "com.mirevane.app";
    fs::create_directories(state);
    // 1280 x 752 of work area at 125 %: 1024 x 601.6 logical, so 960 x 600.
    ASSERT_TRUE(util::save_atomic(state / "displays.json", R"({"monitors": [{"id": "a", "monitor": [0, 0, 1280, 800],
        "work": [0, 0, 1280, 752], "primary": true, "dpi": 120}]})"));
    // --settings opens the settings window beside the desktop layer. Its launch address showing up
    // means both are listed.
    Program program(home.path(), {.args = {"--settings"}, .env = {}});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.launch_address("settings")) << program.stderr_text();

    const auto settings = listed_window(program, "settings")["options"];
    EXPECT_EQ(settings["title"], "Mirevane settings");
    // The size is compared as floating-point numbers, as the logical size is worked out in
    // fractions.
    EXPECT_EQ(settings["innerSize"], util::json::Value::array({960.0, 600.0}));
    EXPECT_EQ(settings["minInnerSize"], util::json::Value::array({640.0, 600.0}));
    EXPECT_EQ(settings["background"], util::json::Value::array({14, 14, 18, 255}));
    EXPECT_EQ(settings["darkTheme"], true);
    EXPECT_EQ(settings["centered"], true);

    const auto layer = listed_window(program, "desktop")["options"];
    EXPECT_EQ(layer["title"], "Mirevane");
    EXPECT_EQ(layer["page"], "index.html");
    // The layer window starts hidden, without frame or shadow, and cannot be resized, minimized,
    // maximized or focused.
    for (const char* off : {"visible", "decorations", "resizable", "minimizable", "maximizable", "focusable", "shadow"})
        EXPECT_EQ(layer[off], false) << off;
    for (const char* on : {"transparent", "skipTaskbar", "ignoreCursorEvents"}) EXPECT_EQ(layer[on], true) << on;
    EXPECT_EQ(layer["initScript"], "");  // not in align mode
    // The tray was there before either window.
    EXPECT_TRUE(tray(program).is_object());
    // 120 DPI falls in the 105 to 128 band of tray_icon_size_for_dpi, so 20 pixels.
    EXPECT_EQ(tray(program)["iconSize"], util::json::Value::array({20, 20}));  // 120 DPI
    EXPECT_EQ(program.quit(), 0);
}

// A tray that fails to show must end the program with exit code 101 and "couldn't start" on
// stderr, before any window exists.
TEST(TrayApp, ATrayThatCantBeShownEndsStartUpWith101) {
    testing_support::TempDir home;
    const auto runtime = home.path() / "run" / "com.mirevane.app";
    // A folder in the place of tray.json makes writing the tray file fail.
    fs::create_directories(runtime / "tray.json");  // where the tray must write, a folder stands
    fs::permissions(runtime, fs::perms::owner_all);
    Program program(home.path());
    ASSERT_TRUE(program.started());
    // 101 is the exit code a failed start-up is expected to give.
    EXPECT_EQ(program.quit_by_itself(std::chrono::seconds(20)), 101);
    const auto err = program.stderr_text();
    EXPECT_NE(err.find("Mirevane couldn't start: "), std::string::npos) << err;
    // Nothing after the tray: no layer window was listed.
    const auto windows = util::read_file(runtime / "windows.json");
    // Either windows.json was never written, or it does not name the desktop layer.
    EXPECT_TRUE(!windows || windows->find("desktop") == std::string::npos);
}

}  // namespace
