// The whole program with a Claude Code folder of its own (a token, the account file and a
// day of transcripts) against a local Claude service over HTTPS: a page's get_usage answers
// the service's windows and today's spend as the independent scan prices the same files,
// and the token goes to no other place and never into the log.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_https.hpp"
#include "support/paths.hpp"
#include "support/program.hpp"
#include "support/standin_home.hpp"
#include "support/test_support.hpp"
#include "util/feed_poller.hpp"
#include "util/json.hpp"
#include "zones.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeServer;
using testing_support::Page;
using testing_support::Program;
using testing_support::wait_for;
using Json = util::json::Value;

const std::string token = "sk-e2e-9f8e7d6c5b4a-never-logged";
const std::string service_reply =
    R"({"five_hour":{"utilization":42.5,"resets_at":"2026-03-05T15:00:00+00:00"},"seven_day":{"utilization":130,"resets_at":null}})";

std::int64_t now_ms() { return static_cast<std::int64_t>(util::feed::unix_ms(std::chrono::system_clock::now())); }

// Runs a command and answers what it printed; empty when it failed.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) out.clear();
    return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Only the usage card on, so no other service is asked, and Claude Code signed in on a Max plan.
void sign_in_on_max(const testing_support::StandInHome& home) {
    home.write_settings(testing_support::quiet_settings());
    testing_support::sign_in(home.claude(), token);
    std::ofstream(home.claude() / ".claude.json")
        << R"({"oauthAccount":{"organizationType":"claude_max","organizationRateLimitTier":"default_claude_max_20x"}})";
}

// Asks get_usage until `done` holds; answers the last view.
Json usage_when(Page& page, const std::function<bool(const Json&)>& done) {
    Json view;
    wait_for([&] {
        const auto answer = page.call("get_usage");
        if (!answer || (*answer)["ok"] != true) return false;
        view = (*answer)["value"];
        return done(view);
    });
    return view;
}

std::size_t authorized(const FakeServer& server) {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.headers.count("Authorization");
    return n;
}

TEST(UsageEndToEnd, PageGetsTheServicesWindowsAndTheSpendTheIndependentScanFinds) {
    FakeServer service(FakeServer::Tls::On);
    ASSERT_TRUE(service.running());
    service.on("/api/oauth/usage", testing_support::ok_reply(service_reply));

    testing_support::StandInHome home;
    sign_in_on_max(home);
    const fs::path claude = home.claude();
    // Claude Code's account file grows with its history past any size of our own files, and holds
    // what its writer leaves: a lone surrogate, deep nesting.
    {
        std::ofstream account(claude / ".claude.json", std::ios::trunc);
        account
            << R"({"projects":{"cut":"\ud83d","deep":)" << std::string(1000, '[') << std::string(1000, ']')
            << R"(,"history":")" << std::string(17 * 1024 * 1024, 'x') << R"("},)"
            << R"("oauthAccount":{"organizationType":"claude_max","organizationRateLimitTier":"default_claude_max_20x"}})";
    }
    // A small day of transcripts, some replies stamped yesterday, some repeated.
    const std::int64_t now = now_ms();
    const std::string generate = "node " + quoted(fs::path(MIREVANE_SOURCE_DIR) / "bench/spend/generate.mjs") +
                                 " --profile typical --scale 0.02 --seed 7 --now " + std::to_string(now) + " " +
                                 quoted(claude) + " && echo done";
    ASSERT_EQ(output_of(generate), "done\n");
    // A reply still being written: neither side counts it.
    std::ofstream(claude / "projects" / "project-0" / "open.jsonl")
        << R"({"type":"assistant","timestamp":"2026-03-05T10:00:00Z","requestId":"r","message":{"id":"m","model":"claude-opus-4","usage":{"output_tokens":1000}}})";

    const zones::Zone zone = zones::this_pc();
    const zones::Date today = zones::local_date(now, zone);
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02u-%02u", today.year, today.month, today.day);
    const std::string scan = "node " + quoted(fs::path(MIREVANE_SOURCE_DIR) / "bench/spend/scan.mjs") + " --today " +
                             day + " --zone " + zones::name_of(zone) + " " + quoted(claude);
    const auto reference = util::json::parse(output_of(scan));
    ASSERT_TRUE(reference.has_value());
    const double expected = (*reference)["total"].get<double>();
    ASSERT_GT((*reference)["counted"].get<int>(), 0);

    Program program(home.path(), {.args = {}, .env = testing_support::usage_stand_in(service.base())});
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.claude_folder(), claude);
    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch.has_value()) << program.stderr_text();
    {
        Page page(*launch);
        ASSERT_TRUE(page.ready()) << program.stderr_text();
        const Json view =
            usage_when(page, [](const Json& v) { return v["state"] == "ok" && !v["costToday"].is_null(); });
        EXPECT_EQ(view["state"], "ok") << view.dump();
        EXPECT_EQ(view["plan"], "Claude Max 20x");
        EXPECT_EQ(view["source"], "sign-in");
        EXPECT_EQ(view["session"].dump(), R"({"used":42.5,"resetsAt":"2026-03-05T15:00:00+00:00"})");
        EXPECT_EQ(view["week"].dump(), R"({"used":100.0,"resetsAt":null})");
        ASSERT_TRUE(view["costToday"].is_number()) << view.dump();
        EXPECT_NEAR(view["costToday"].get<double>(), expected, expected * 1e-12);
        EXPECT_EQ(program.quit(), 0);
    }

    // The service heard the token over TLS, with the headers it expects.
    const auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    const auto& first = requests.front();
    EXPECT_EQ(first.path, "/api/oauth/usage");
    ASSERT_EQ(first.headers.count("Authorization"), 1u);
    EXPECT_EQ(first.headers.find("Authorization")->second, "Bearer " + token);
    ASSERT_EQ(first.headers.count("anthropic-beta"), 1u);
    EXPECT_EQ(first.headers.find("anthropic-beta")->second, "oauth-2025-04-20");
    const std::string log = program.stderr_text();
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_EQ(log.find("Claude's usage"), std::string::npos) << log;
}

// A stand-in the token mustn't reach: a redirect to another port, or plain HTTP.
TEST(UsageEndToEnd, TokenReachesNoOtherPortAndNoPlainHttp) {
    FakeServer elsewhere(FakeServer::Tls::On);
    FakeServer plain(FakeServer::Tls::Off);
    FakeServer service(FakeServer::Tls::On);
    ASSERT_TRUE(elsewhere.running() && plain.running() && service.running());
    elsewhere.on("/api/oauth/usage", testing_support::ok_reply(service_reply));
    plain.on("/api/oauth/usage", testing_support::ok_reply(service_reply));
    service.on("/api/oauth/usage", testing_support::redirect_reply(307, elsewhere.base() + "/api/oauth/usage"));

    struct Case {
        std::string name;
        std::string address;
        std::string line;
    };
    const std::vector<Case> cases{
        {"redirected to another port", service.base(),
         "Couldn't get Claude's usage: it answered 307 Temporary Redirect\n"},
        {"plain http", plain.base(), "Couldn't get Claude's usage: the Claude service is reached only over https\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::StandInHome home;
        sign_in_on_max(home);
        Program program(home.path(), {.args = {}, .env = testing_support::usage_stand_in(c.address)});
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(wait_for([&] { return program.stderr_text().find(c.line) != std::string::npos; }))
            << program.stderr_text();
        const auto launch = program.launch_address("desktop");
        ASSERT_TRUE(launch.has_value()) << program.stderr_text();
        {
            Page page(*launch);
            ASSERT_TRUE(page.ready()) << program.stderr_text();
            const Json view = usage_when(page, [](const Json& v) { return v["state"] == "error"; });
            EXPECT_EQ(view["state"], "error") << view.dump();
            EXPECT_TRUE(view["session"].is_null());
            EXPECT_EQ(program.quit(), 0);
        }
        EXPECT_EQ(program.stderr_text().find(token), std::string::npos) << program.stderr_text();
    }
    EXPECT_EQ(authorized(elsewhere), 0u);
    EXPECT_TRUE(plain.requests().empty());
    // The first hop, to the service itself, carried it.
    EXPECT_GE(authorized(service), 1u);
}

}  // namespace
