// The whole program: Claude Code's hook command posts with curl, and a page's get_agents
// over the loopback bridge shows the session.
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/socket.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

using testing_support::Page;
using testing_support::Program;

std::uint16_t free_port() {
    auto probe = platform::listen_loopback(0, 1);
    return probe ? probe->local_port().value() : 0;
}

TEST(AgentsEndToEnd, CurlPostThenGetAgentsShowsTheSession) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl isn't installed";
    testing_support::TempDir home;
    std::filesystem::create_directories(home.path() / "config" / "com.mirevane.app");
    std::filesystem::create_directories(home.path() / "claude");
    std::ofstream(home.path() / "config" / "com.mirevane.app" / "settings.json")
        << R"({"claudeAgents": true, "startWithWindows": false, "weather": false, "rates": false, "upNext": false})";

    const std::uint16_t hook_port = free_port();
    ASSERT_NE(hook_port, 0);
    Program program(home.path(),
                    {.args = {},
                     .env = {"MIREVANE_HOOK_PORT=" + std::to_string(hook_port),
                             "MIREVANE_WEATHER_URL=http://127.0.0.1:9", "MIREVANE_RATES_URL=http://127.0.0.1:9"}});
    ASSERT_TRUE(program.started());

    // The token file and the layer window's launch address appear once start-up is through.
    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch.has_value()) << "no launch address for the layer window\n" << program.stderr_text();
    const auto token_file = program.config_folder() / "hook-token";
    const auto token = util::read_file(token_file);
    ASSERT_TRUE(token);
    struct stat info {};
    ASSERT_EQ(::stat(token_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(testing_support::run_hook_command(
                  *token, hook_port,
                  R"({"session_id":"e2e","hook_event_name":"UserPromptSubmit","cwd":"/work/shop",)"
                  R"("prompt":"Add the basket"})"),
              "204");

    // A body is taken whenever the grammar allows it: a prompt cut inside an emoji, as a Node
    // writer leaves it, beside members of any size, depth and number that the program doesn't read.
    std::string pad = "[";
    for (int i = 0; i < 1'100'000; ++i) pad += i ? ",0" : "0";
    pad += "]";
    EXPECT_EQ(testing_support::run_hook_command(
                  *token, hook_port,
                  R"({"session_id":"old","session_id":"cut","hook_event_name":"UserPromptSubmit","cwd":"/work/cut",)"
                  R"("prompt":"Tidy \ud83d","n":1e400,"deep":)" +
                      std::string(10'000, '[') + std::string(10'000, ']') + R"(,"pad":)" + pad + "}"),
              "204");

    // Be the layer page: trade the launch address for the cookie, open the stream, call get_agents.
    Page page(*launch);
    ASSERT_TRUE(page.ready()) << program.stderr_text();
    const auto answer = page.call("get_agents");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true);
    const util::json::Value& agents = (*answer)["value"];
    EXPECT_EQ(agents["enabled"], true);
    EXPECT_EQ(agents["listening"], true);
    EXPECT_EQ(agents["hooks"], "not-installed");
    ASSERT_EQ(agents["sessions"].size(), 2u) << program.stderr_text();
    for (const auto& session : agents["sessions"]) {
        EXPECT_EQ(session["state"], "working");
        if (session["id"] == "e2e") {
            EXPECT_EQ(session["project"], "shop");
            EXPECT_EQ(session["doing"], "Add the basket");
        } else {
            EXPECT_EQ(session["id"], "cut");
            EXPECT_EQ(session["project"], "cut");
            EXPECT_EQ(session["doing"], "Tidy \xEF\xBF\xBD");
        }
    }
    EXPECT_EQ(program.quit(), 0);
}

}  // namespace
