/*
 * Tests how known folders are found from XDG base-directory variables and HOME, using an
 * environment given as a map. It then checks how the program's settings, cache and local data
 * folders are built on top of those folders. A resolved folder is only computed, never created,
 * and writes no diagnostic line. An unresolved one writes one line naming the variables it needed.
 */
#include "app/folders.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/test_support.hpp"

namespace {

// The map is captured by value, so the lambda stays valid after the argument is gone. A name
// missing from the map gives nullopt, which is kept distinct from an empty value.
platform::Getenv env(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// A variable counts only when it is an absolute path; otherwise the HOME-based default is used.
// Runtime has no HOME fallback, and a relative HOME resolves nothing.
TEST(KnownFolders, FollowTheXdgBaseDirectories) {
    using platform::KnownFolder;
    struct Case {
        const char* name;
        std::map<std::string, std::string> vars;
        KnownFolder folder;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"config from its variable", {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, KnownFolder::RoamingAppData, "/c"},
        {"config under home", {{"HOME", "/h"}}, KnownFolder::RoamingAppData, "/h/.config"},
        {"relative variable ignored",
         {{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}},
         KnownFolder::RoamingAppData,
         "/h/.config"},
        {"empty variable ignored",
         {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}},
         KnownFolder::LocalAppData,
         "/h/.local/share"},
        {"data from its variable", {{"XDG_DATA_HOME", "/d"}}, KnownFolder::LocalAppData, "/d"},
        {"state under home", {{"HOME", "/h"}}, KnownFolder::State, "/h/.local/state"},
        {"runtime from its variable", {{"XDG_RUNTIME_DIR", "/run/user/1"}}, KnownFolder::Runtime, "/run/user/1"},
        {"runtime never under home", {{"HOME", "/h"}}, KnownFolder::Runtime, std::nullopt},
        {"nothing set", {}, KnownFolder::RoamingAppData, std::nullopt},
        {"relative home", {{"HOME", "h"}}, KnownFolder::LocalAppData, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folders = platform::make_known_folders(env(c.vars));
        const auto got = folders->get(c.folder);
        ASSERT_EQ(got.has_value(), c.path.has_value());
        if (c.path) {
            EXPECT_EQ(got->string(), *c.path);
        }
    }
}

TEST(ProgramFolders, AreTheKnownFoldersJoinedWithTheIdentifier) {
    // DiagCapture collects diagnostic lines so the test can show none were written.
    testing_support::DiagCapture diag;
    const auto folders = platform::make_known_folders(env({{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}));
    EXPECT_EQ(app::config_folder(*folders), std::filesystem::path("/c/com.mirevane.app"));
    // Caches and local data share the data folder.
    EXPECT_EQ(app::caches_folder(*folders), std::filesystem::path("/d/com.mirevane.app"));
    EXPECT_EQ(app::local_data_folder(*folders), std::filesystem::path("/d/com.mirevane.app"));
    EXPECT_TRUE(diag.lines().empty());
    // The folders are only computed, never created on disk.
    EXPECT_FALSE(std::filesystem::exists("/c/com.mirevane.app"));
}

TEST(ProgramFolders, AnUnresolvableFolderWritesItsLineAndIsAbsent) {
    testing_support::DiagCapture diag;
    const auto folders = platform::make_known_folders(env({}));
    EXPECT_FALSE(app::config_folder(*folders));
    EXPECT_FALSE(app::caches_folder(*folders));
    EXPECT_FALSE(app::local_data_folder(*folders));
    // Each unresolved folder writes one line, in the order of the calls, naming the variables it
    // would have used.
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "No folder for settings.json (neither XDG_CONFIG_HOME nor HOME is set to an absolute path); "
                  "changes last until Quit.\n",
                  "No folder for the usage, weather, rates and Up next caches (neither XDG_DATA_HOME nor HOME is set "
                  "to an absolute path).\n",
                  "No local data folder for the notification icon (neither XDG_DATA_HOME nor HOME is set to an "
                  "absolute path).\n"}));
}

}  // namespace
