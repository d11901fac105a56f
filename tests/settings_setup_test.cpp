// The settings steps of start-up, run against a temporary config folder.
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "fakes/fake_clock.hpp"
#include "platform/registry.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets a fresh temporary folder, a registry kept in a file inside it and a fake clock.
// Members are built in declaration order, so dir_ exists before registry_ uses its path. They are
// destroyed in reverse order, so app_ goes before the folder.
class SettingsSetup : public testing::Test {
protected:
    app::SetupContext context(bool with_folder) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
        app::SetupContext c{.app = app_, .args = {}, .getenv = [](const std::string&) { return std::nullopt; }};
#pragma GCC diagnostic pop
        // Without a folder, config_folder stays unset, which the third test uses to keep changes
        // in memory only.
        if (with_folder) c.config_folder = folder();
        c.registry = registry_;
        c.clock = clock_;
        return c;
    }
    fs::path folder() const { return dir_.path() / "config"; }
    fs::path file() const { return folder() / "settings.json"; }

    // Polls every 10 ms for at most 20 s, then asks once more, so a condition that turns true
    // right at the deadline still passes.
    static bool wait_for(const std::function<bool()>& ready) {
        const auto until = steady_clock::now() + 20s;
        while (steady_clock::now() < until && !ready()) std::this_thread::sleep_for(10ms);
        return ready();
    }

    testing_support::TempDir dir_;
    testing_support::DiagCapture diag_;
    std::shared_ptr<platform::Registry> registry_ = platform::make_registry(dir_.path() / "registry.json");
    std::shared_ptr<fakes::FakeClock> clock_ =
        std::make_shared<fakes::FakeClock>(sys_days{year{2026} / 3 / 20} + 12h, year{2026} / 3 / 20);
    shell::App app_;
};

TEST_F(SettingsSetup, FirstStartRegistersTheStoreAndSavesTheRecord) {
    auto c = context(true);
    ASSERT_TRUE(app::setup_settings(c).has_value());
    const auto store = app_.try_state<settings::Store>();
    ASSERT_TRUE(store);
    ASSERT_TRUE(c.record);
    EXPECT_EQ(*c.record, settings::Settings{});
    EXPECT_TRUE(settings::startup_active(*registry_));
    // The file is written by the writer thread rather than by setup_settings itself, so the test
    // waits for it instead of reading at once.
    ASSERT_TRUE(wait_for([&] { return fs::exists(file()); }));
    EXPECT_EQ(*util::read_file(file()), settings::file_text(settings::Settings{}));
    EXPECT_TRUE(diag_.lines().empty());
}

TEST_F(SettingsSetup, RestartSavesAChangeAtOnce) {
    auto c = context(true);
    ASSERT_TRUE(app::setup_settings(c).has_value());
    const auto store = app_.try_state<settings::Store>();
    settings::Settings s;
    s.theme = "dusk";
    store->set(s);
    app_.restart();  // no relauncher here: only the hooks run
    // Nothing is flushed or awaited first: reading right after restart expects the change to be on
    // disk already.
    EXPECT_EQ(*util::read_file(file()), settings::file_text(store->look().settings));
}

TEST_F(SettingsSetup, WithoutAFolderChangesStayInMemory) {
    auto c = context(false);
    ASSERT_TRUE(app::setup_settings(c).has_value());
    const auto store = app_.try_state<settings::Store>();
    settings::Settings s;
    s.theme = "dusk";
    EXPECT_EQ(store->set(s).settings.theme, "dusk");
    settings::flush_writer(*store);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(settings::startup_active(*registry_)) << "start_stated is true: nothing is added";
    EXPECT_TRUE(diag_.lines().empty());
}

TEST_F(SettingsSetup, TodaysPackIsRolledAndSaved) {
    fs::create_directories(folder());
    // A saved record with daily packs on and a wallpaperDay one day before the fake clock's today,
    // so setup_daily_pack has a roll to do.
    std::ofstream(file())
        << R"({"wallpaper":"tide","wallpaperDaily":true,"wallpaperDay":"2026-03-19","startWithWindows":false})";
    auto c = context(true);
    ASSERT_TRUE(app::setup_settings(c).has_value());
    app::setup_daily_pack(c);
    const auto store = app_.try_state<settings::Store>();
    // tide rolls on to dunes, and the day is stamped with the clock's today.
    EXPECT_EQ(store->look().settings.wallpaper, "dunes");
    EXPECT_EQ(store->look().settings.wallpaperDay, "2026-03-20");
    EXPECT_EQ(c.record->wallpaper, "tide") << "the snapshot is taken before the roll";
    // Flushing first makes the rolled record reach the file before it is read back.
    settings::flush_writer(*store);
    EXPECT_EQ(settings::parse(*util::read_file(file()))->wallpaper, "dunes");
}

}  // namespace
