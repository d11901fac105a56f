// The settings at start-up, through the real executable with a temporary home.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/registry.hpp"
#include "settings.hpp"
#include "support/paths.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Page;
using testing_support::Program;
using testing_support::wait_for;

// Starts the real executable against a temporary home folder and checks, from outside the process,
// what the settings code does at start-up and shutdown. A damaged settings.json is renamed to a
// .bad copy and the defaults are written in its place. A first start writes the defaults and a
// startup registry entry. A change sent from one page reaches every page and then the disk, and a
// change made just before quitting is still saved. Program starts and quits the process and gives
// its stderr, Page drives one window through its launch address, and wait_for polls a condition
// until it holds.
TEST(SettingsApp, DamagedFileIsSetAsideAndTheDefaultsAreSavedSoonAfter) {
    testing_support::TempDir home;
    const fs::path folder = home.path() / "config" / "com.mirevane.app";
    const fs::path file = folder / "settings.json";
    fs::create_directories(folder);
    // The trailing comma makes this invalid JSON: counting characters, the closing brace after the
    // comma is column 18, which is the position the stderr message below reports.
    std::ofstream(file) << "{\"theme\": \"dusk\",}";

    Program program(home.path());
    ASSERT_TRUE(program.started());
    // The damaged file is renamed away at once and a new one written about 300 ms later.
    ASSERT_TRUE(wait_for([&] {
        // Between the rename and the new write the file can be missing for a while; a missing file
        // keeps the wait going instead of failing it.
        const auto text = util::read_file(file);
        return text && *text != "{\"theme\": \"dusk\",}";
    })) << program.stderr_text();

    settings::Settings expected;
    expected.startWithWindows = false;  // the file was damaged, so no entry is added
    // Comparing with file_text of a default record checks the exact bytes the writer produces,
    // formatting included, not just the parsed values.
    EXPECT_EQ(*util::read_file(file), settings::file_text(expected));
    // The .bad copy must hold the damaged bytes unchanged.
    EXPECT_EQ(*util::read_file(folder / "settings.json.bad"), "{\"theme\": \"dusk\",}");
    EXPECT_EQ(program.quit(), 0);
    // find is used so other stderr lines don't break the match; the message names the file, the
    // parse position and the .bad path.
    EXPECT_NE(program.stderr_text().find(file.string() +
                                         " can't be parsed (line 1, column 18); using the defaults. "
                                         "The file is kept as " +
                                         file.string() + ".bad.\n"),
              std::string::npos)
        << program.stderr_text();
}

TEST(SettingsApp, FirstStartAddsTheStartupEntryAndSavesTheRecord) {
    testing_support::TempDir home;
    const fs::path file = home.path() / "config" / "com.mirevane.app" / "settings.json";
    Program program(home.path());
    ASSERT_TRUE(program.started());
    // The first save comes some time after start-up, so the test waits for the file to exist
    // instead of reading it at once.
    ASSERT_TRUE(wait_for([&] { return fs::exists(file); })) << program.stderr_text();
    EXPECT_EQ(*util::read_file(file), settings::file_text(settings::Settings{}));
    EXPECT_EQ(program.quit(), 0);

    // The registry is kept as JSON in the state folder, so it can be opened here after the process
    // has quit.
    auto registry = platform::make_registry(home.path() / "state" / "com.mirevane.app" / "registry.json");
    const auto run = registry->get(settings::run_key, settings::entry_name);
    ASSERT_TRUE(run.has_value()) << run.error().text;
    // The Run value is a string value holding the canonical executable path in double quotes.
    EXPECT_EQ(*run, platform::RegValue::sz("\"" + fs::canonical(MIREVANE_EXECUTABLE).string() + "\""));
    // No stderr line mentioning settings means start-up reported no settings problem.
    EXPECT_EQ(program.stderr_text().find("settings"), std::string::npos) << program.stderr_text();
}

TEST(SettingsApp, SetSettingsFromAPageIsSavedAndBothPagesGetTheLook) {
    testing_support::TempDir home;
    const fs::path file = home.path() / "config" / "com.mirevane.app" / "settings.json";
    // --settings opens the settings window next to the desktop layer, so there are two pages to
    // watch.
    Program program(home.path(), {.args = {"--settings"}, .env = {}});
    ASSERT_TRUE(program.started());

    // Both windows list their one-time launch addresses.
    const auto layer_launch = program.launch_address("desktop");
    const auto settings_launch = program.launch_address("settings");
    ASSERT_TRUE(layer_launch && settings_launch) << program.stderr_text();

    Page layer(*layer_launch);
    Page page(*settings_launch);
    ASSERT_TRUE(layer.ready() && page.ready()) << program.stderr_text();
    // Both pages listen for look before any change, so neither can miss the broadcast.
    ASSERT_TRUE(layer.invoke(1, "plugin:event|listen", {{"event", "look"}}));
    ASSERT_TRUE(page.invoke(1, "plugin:event|listen", {{"event", "look"}}));
    ASSERT_TRUE(layer.answer(1).has_value());
    ASSERT_TRUE(page.answer(1).has_value());

    // Each invoke has its own id, so its answer can be picked out of the page's stream of
    // messages.
    ASSERT_TRUE(page.invoke(2, "get_look"));
    const auto look = page.answer(2);
    ASSERT_TRUE(look && (*look)["ok"] == true) << (look ? look->dump() : "no answer");
    settings::Json record = (*look)["value"]["settings"];
    record["theme"] = "dusk";
    record["focusMinutes"] = 88;
    ASSERT_TRUE(page.invoke(3, "set_settings", {{"settings", record}}));
    // answer_at gets the answer's position in the page's stream, so it can be compared with the
    // event's position.
    std::size_t answer_at = 0;
    const auto answered = page.next(
        [](const settings::Json& m) { return m.value("kind", "") == "answer" && m.value("id", -1) == 3; }, &answer_at);
    ASSERT_TRUE(answered && (*answered)["ok"] == true) << (answered ? answered->dump() : "no answer");
    // 88 minutes comes back as 90: the answer holds the stored, adjusted record, not the one sent.
    EXPECT_EQ((*answered)["value"]["settings"]["focusMinutes"], 90);

    const auto is_dusk = [](const settings::Json& m) {
        return m.value("kind", "") == "event" && m.value("event", "") == "look" &&
               m["payload"]["settings"]["theme"] == "dusk";
    };
    std::size_t event_at = 0;
    const auto on_layer = layer.next(is_dusk);
    const auto on_page = page.next(is_dusk, &event_at);
    ASSERT_TRUE(on_layer.has_value());
    ASSERT_TRUE(on_page.has_value());
    // The look event must come before the answer to set_settings in the page's stream.
    EXPECT_LT(event_at, answer_at) << "the event was sent before the answer";
    // The layer's event payload is the same value the sending page was answered with.
    EXPECT_EQ((*on_layer)["payload"], (*answered)["value"]);

    // The save happens later than the answer, so the test polls until the new theme is on disk.
    ASSERT_TRUE(wait_for([&] {
        const auto text = util::read_file(file);
        return text && text->find("\"theme\": \"dusk\"") != std::string::npos;
    })) << program.stderr_text();
    const auto saved = settings::parse(*util::read_file(file));
    ASSERT_TRUE(saved.has_value());
    // Comparing the parsed file with the answered settings checks every field, the adjusted focus
    // minutes included.
    EXPECT_EQ(saved->to_value(), (*answered)["value"]["settings"]);
    EXPECT_EQ(program.quit(), 0);
}

}  // namespace

namespace {

// There is no wait for the file before quitting: quitting itself must write the pending save.
TEST(SettingsApp, AChangeJustBeforeQuitIsSaved) {
    testing_support::TempDir home;
    Program program(home.path());
    ASSERT_TRUE(program.started());
    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch) << program.stderr_text();
    Page page(*launch);
    ASSERT_TRUE(page.ready()) << program.stderr_text();
    const auto look = page.call("get_look");
    ASSERT_TRUE(look && (*look)["ok"] == true);
    settings::Json record = (*look)["value"]["settings"];
    record["theme"] = "dusk";
    const auto answered = page.call("set_settings", {{"settings", record}});
    ASSERT_TRUE(answered && (*answered)["ok"] == true);

    // Quit at once, well inside the writer's 300 ms.
    EXPECT_EQ(program.quit(), 0);
    // The file is read only after quit, so this is the content the process left behind.
    const auto saved = util::read_file(program.config_folder() / "settings.json");
    ASSERT_TRUE(saved.has_value()) << program.stderr_text();
    EXPECT_NE(saved->find("\"theme\": \"dusk\""), std::string::npos) << *saved;
}

}  // namespace
