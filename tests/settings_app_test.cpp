// The settings at start-up, through the real executable with a temporary home.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/registry.hpp"
#include "settings.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program running in a home of its own; its standard error goes to a file.
class Program {
public:
    explicit Program(const fs::path& home) : home_(home) {
        for (const char* dir : {"config", "data", "state", "run"}) fs::create_directories(home_ / dir);
        fs::permissions(home_ / "run", fs::perms::owner_all);
        std::vector<std::string> env{
            "HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
            "CLAUDE_CONFIG_DIR=" + (home_ / "claude").string(),
            "TZ=UTC",
        };
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = MIREVANE_EXECUTABLE;
        char* argv[] = {exe.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    fs::path stderr_path() const { return home_ / "stderr.txt"; }
    std::string stderr_text() const {
        auto text = util::read_file(stderr_path());
        return text ? *text : std::string();
    }

    // Asks it to quit as the tray would (SIGTERM means Quit) and answers its exit code, or -1.
    int quit(std::chrono::seconds limit = 20s) {
        ::kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    fs::path home_;
    pid_t pid_ = -1;
};

bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

TEST(SettingsApp, DamagedFileIsSetAsideAndTheDefaultsAreSavedSoonAfter) {
    testing_support::TempDir home;
    const fs::path folder = home.path() / "config" / "com.mirevane.app";
    const fs::path file = folder / "settings.json";
    fs::create_directories(folder);
    std::ofstream(file) << "{\"theme\": \"dusk\",}";

    Program program(home.path());
    ASSERT_TRUE(program.started());
    // The damaged file is renamed away at once and a new one written about 300 ms later.
    ASSERT_TRUE(wait_for([&] {
        const auto text = util::read_file(file);
        return text && *text != "{\"theme\": \"dusk\",}";
    })) << program.stderr_text();

    settings::Settings expected;
    expected.startWithWindows = false;  // the file was damaged, so no entry is added
    EXPECT_EQ(*util::read_file(file), settings::file_text(expected));
    EXPECT_EQ(*util::read_file(folder / "settings.json.bad"), "{\"theme\": \"dusk\",}");
    EXPECT_EQ(program.quit(), 0);
    EXPECT_NE(program.stderr_text().find(file.string() + " can't be parsed (line 1, column 18); using the defaults. "
                                         "The file is kept as " + file.string() + ".bad.\n"),
              std::string::npos)
        << program.stderr_text();
}

TEST(SettingsApp, FirstStartAddsTheStartupEntryAndSavesTheRecord) {
    testing_support::TempDir home;
    const fs::path file = home.path() / "config" / "com.mirevane.app" / "settings.json";
    Program program(home.path());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for([&] { return fs::exists(file); })) << program.stderr_text();
    EXPECT_EQ(*util::read_file(file), settings::file_text(settings::Settings{}));
    EXPECT_EQ(program.quit(), 0);

    auto registry = platform::make_registry(home.path() / "state" / "com.mirevane.app" / "registry.json");
    const auto run = registry->get(settings::run_key, settings::entry_name);
    ASSERT_TRUE(run.has_value()) << run.error().text;
    EXPECT_EQ(*run, platform::RegValue::sz("\"" + fs::canonical(MIREVANE_EXECUTABLE).string() + "\""));
    EXPECT_EQ(program.stderr_text().find("settings"), std::string::npos) << program.stderr_text();
}

}  // namespace
