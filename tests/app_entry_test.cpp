/*
 * Tests the start-up helpers. They cover recognising the settings flag, wording a start failure,
 * the alignment switch taken from the environment, and choosing the runtime folder. The last test
 * covers a second launch, which must bring up the settings window through a fake shell backend,
 * and a repeat launch, which must reuse that window rather than open another.
 */
#include "app/entry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fakes/fake_shell_backend.hpp"
#include "shell/app.hpp"

namespace {

using namespace std::chrono_literals;

// The first argument is the program path and never counts. Any later argument must equal the flag
// exactly: case, trailing characters and an embedded NUL (the 11-byte string) all make it differ.
// An empty list gives false.
TEST(SettingsFlag, OnlyAnExactArgumentAfterTheProgramPathCounts) {
    struct Case {
        std::vector<std::string> args;
        bool given;
    };
    const Case cases[] = {
        {{"mirevane"}, false},
        {{"mirevane", "--settings"}, true},
        {{"mirevane", "--other", "--settings"}, true},
        {{"mirevane", "--settings", "--other"}, true},
        {{"--settings"}, false},
        {{"--settings", "--Settings"}, false},
        {{"mirevane", "--SETTINGS"}, false},
        {{"mirevane", "--settings="}, false},
        {{"mirevane", "--settingsx"}, false},
        {{"mirevane", " --settings"}, false},
        {{"mirevane", "-settings"}, false},
        {{"mirevane", "settings"}, false},
        {{"mirevane", std::string("--settings\0", 11)}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += "[" + a + "]";
        SCOPED_TRACE(name);
        EXPECT_EQ(app::settings_flag_given(c.args), c.given);
    }
}

// Only a thread-start failure passes through unchanged. Any other text gets the program's prefix,
// even text that itself begins with "couldn't".
TEST(StartFailure, ThreadLinesStandAloneEverythingElseIsTheShellsReport) {
    EXPECT_EQ(app::start_failure_line("couldn't start the usage thread: Resource temporarily unavailable"),
              "couldn't start the usage thread: Resource temporarily unavailable");
    EXPECT_EQ(app::start_failure_line("a tray icon with id `main` already exists"),
              "Mirevane couldn't start: a tray icon with id `main` already exists");
    EXPECT_EQ(app::start_failure_line("couldn't listen on 127.0.0.1: Address already in use"),
              "Mirevane couldn't start: couldn't listen on 127.0.0.1: Address already in use");
}

// The variable is read once and the answer kept. Setting it to empty turns the mode on, and the
// later unset doesn't turn it off, so any earlier call in the same process would fix the answer
// first.
TEST(AlignMode, IsSetByTheVariableEvenWhenEmptyAndReadOnce) {
    ::setenv("MIREVANE_ALIGN", "", 1);
    EXPECT_TRUE(app::align_mode());
    ::unsetenv("MIREVANE_ALIGN");
    EXPECT_TRUE(app::align_mode());
}

// The runtime folder is used only when it is an absolute, non-empty path. Otherwise the temporary
// folder is used if absolute, else /tmp, with the user id appended so each user gets their own
// folder.
TEST(RuntimeFolderName, UsesTheRuntimeFolderElseAPrivateOneUnderTheTemporaryFolder) {
    EXPECT_EQ(app::runtime_folder_name("/run/user/1000", "/tmp", 1000), "/run/user/1000/com.mirevane.app");
    EXPECT_EQ(app::runtime_folder_name(std::nullopt, std::nullopt, 1000), "/tmp/com.mirevane.app-1000");
    EXPECT_EQ(app::runtime_folder_name("", "/var/tmp", 0), "/var/tmp/com.mirevane.app-0");
    EXPECT_EQ(app::runtime_folder_name("relative", "also-relative", 7), "/tmp/com.mirevane.app-7");
}

TEST(SecondInstance, BringsTheSettingsWindowWhateverTheArguments) {
    shell::App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    app::on_second_instance(app, {"mirevane", "--unknown"}, "/somewhere");
    // The window appears asynchronously, so the test polls for up to 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!app.has_window("settings") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(app.has_window("settings"));
    app::on_second_instance(app, {"mirevane", "--settings"}, "/");
    // The second launch finds the window already open: nothing new is opened, and only the three
    // window operations are recorded.
    EXPECT_EQ(backend->opened().size(), 1u);
    EXPECT_EQ(backend->ops().size(), 3u);  // unminimise, show, focus
}

}  // namespace
