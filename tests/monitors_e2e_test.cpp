// The real executable with every monitor on: a described player and output device shown to a
// page and driven by its keys and slider, processor and memory load from /proc, the network line
// against a loopback listener, and a focus period that ends in one recorded toast.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/socket.hpp"
#include "support/program.hpp"
#include "support/standin_home.hpp"
#include "support/test_support.hpp"
#include "util/feed_poller.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Page;
using testing_support::Program;
using testing_support::wait_for;
using Json = util::json::Value;

constexpr std::int64_t epoch_ticks = 116'444'736'000'000'000;

std::int64_t now_ms() { return static_cast<std::int64_t>(util::feed::unix_ms(std::chrono::system_clock::now())); }

// Calls `command` until its value satisfies `done`; answers the last value.
Json value_when(Page& page, const std::string& command, const std::function<bool(const Json&)>& done) {
    Json value;
    wait_for([&] {
        const auto answer = page.call(command);
        if (!answer || (*answer)["ok"] != true) return false;
        value = (*answer)["value"];
        return done(value);
    });
    return value;
}

std::function<bool(const Json&)> event_of(const std::string& name, const std::function<bool(const Json&)>& payload) {
    return [=](const Json& m) {
        return m.value("kind", "") == "event" && m.value("event", "") == name && payload(m["payload"]);
    };
}

// MemTotal from /proc/meminfo in 2^30 bytes with one decimal, as the System card shows it.
double total_gib() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key >> kib) {
        if (key == "MemTotal:") return std::round(static_cast<double>(kib) / (1024.0 * 1024.0) * 10) / 10;
        meminfo.ignore(64, '\n');
    }
    return -1;
}

std::size_t toast_count(const fs::path& folder) {
    std::error_code error;
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) n += entry.path().extension() == ".xml";
    return n;
}

TEST(MonitorsEndToEnd, PlayerVolumeLoadNetworkAndFocusReachThePage) {
    testing_support::StandInHome home;
    const fs::path state = home.state();
    Json record = testing_support::quiet_settings();
    for (const char* card : {"nowPlaying", "system", "systemNetwork", "focusNotify"}) record[card] = true;
    home.write_settings(record);
    testing_support::write_file(state / "cover.bin", "\x01\x02\x03");
    const Json player{{"title", "Night Drive"},
                      {"artist", "Band & <Friends>"},
                      {"status", 4},
                      {"timeline",
                       {{"position", 50'000'000},
                        {"start", 0},
                        {"end", 2'000'000'000},
                        {"lastUpdated", epoch_ticks + (now_ms() - 1000) * 10'000}}},
                      {"thumbnail", "cover.bin"},
                      {"keys", {{"next", false}}}};
    ASSERT_TRUE(util::save_atomic(state / "media.json", player.dump()));
    ASSERT_TRUE(util::save_atomic(state / "audio.json", Json{{"level", 0.42}, {"muted", false}}.dump()));
    // A listener that is never asked to accept: the probe's connect completes in its queue.
    auto listener = platform::listen_loopback(0, 8);
    ASSERT_TRUE(listener);
    const auto port = listener->local_port();
    ASSERT_TRUE(port);

    Program program(home.path(), {.args = {}, .env = {"MIREVANE_PROBE_TARGETS=127.0.0.1:" + std::to_string(*port)}});
    ASSERT_TRUE(program.started());
    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch) << program.stderr_text();
    Page page(*launch);
    ASSERT_TRUE(page.ready()) << program.stderr_text();
    for (const char* event : {"media", "volume"}) {
        const auto listening = page.call("plugin:event|listen", {{"event", event}});
        ASSERT_TRUE(listening && (*listening)["ok"] == true);
    }

    // The described track, its cover as a data URL.
    const Json track = value_when(page, "get_media", [](const Json& v) { return !v.is_null(); });
    ASSERT_TRUE(track.is_object()) << program.stderr_text();
    EXPECT_EQ(track["title"], "Night Drive");
    EXPECT_EQ(track["artist"], "Band & <Friends>");
    EXPECT_EQ(track["playing"], true);
    EXPECT_EQ(track["cover"], "data:image/png;base64,AQID");
    EXPECT_EQ(track["positionMs"], 5000);
    EXPECT_EQ(track["durationMs"], 200'000);
    const Json volume = value_when(page, "get_volume", [](const Json& v) { return v["available"] == true; });
    EXPECT_EQ(volume.dump(), R"({"level":42,"muted":false,"available":true})");

    // Play-pause reaches the player, which pauses; the page hears it at once.
    const auto toggled = page.call("media_control", {{"action", "toggle"}});
    ASSERT_TRUE(toggled && (*toggled)["ok"] == true);
    EXPECT_TRUE(page.next(event_of("media", [](const Json& p) { return p.is_object() && p["playing"] == false; })))
        << program.stderr_text();
    const auto next = page.call("media_control", {{"action", "next"}});
    ASSERT_TRUE(next && (*next)["ok"] == true);
    EXPECT_TRUE(wait_for([&] { return testing_support::read_text(state / "media-keys.txt") == "toggle\nnext\n"; }))
        << testing_support::read_text(state / "media-keys.txt");
    EXPECT_TRUE(wait_for([&] {
        return program.stderr_text().find("The player turned down Next.\n") != std::string::npos;
    })) << program.stderr_text();

    // The slider's level reaches the device and comes back as read.
    const auto set = page.call("set_volume", {{"level", 30}});
    ASSERT_TRUE(set && (*set)["ok"] == true);
    EXPECT_TRUE(page.next(event_of("volume", [](const Json& p) { return p["level"] == 30; }))) << program.stderr_text();
    const auto audio = util::json::parse(testing_support::read_text(state / "audio.json"));
    ASSERT_TRUE(audio && audio->contains("level"));
    EXPECT_NEAR((*audio)["level"].get<double>(), 0.3, 1e-6);

    // Load as /proc has it; no graphics counters on this machine.
    const Json load = value_when(page, "get_system", [](const Json& v) { return !v.is_null(); });
    ASSERT_TRUE(load.is_object()) << program.stderr_text();
    EXPECT_GE(load["cpu"].get<int>(), 0);
    EXPECT_LE(load["cpu"].get<int>(), 100);
    EXPECT_GT(load["ram"].get<int>(), 0);
    EXPECT_EQ(load["ramTotalGb"].get<double>(), total_gib());
    EXPECT_TRUE(load["gpu"].is_null());

    // Online against the loopback listener.
    const Json net = value_when(page, "get_network", [](const Json& v) { return !v.is_null(); });
    ASSERT_TRUE(net.is_object()) << program.stderr_text();
    EXPECT_EQ(net["online"], true);
    ASSERT_TRUE(net["latencyMs"].is_number_integer()) << net.dump();
    EXPECT_GE(net["latencyMs"].get<std::int64_t>(), 0);

    // A short focus period ends in one toast record.
    const auto armed = page.call("focus_timer", {{"endsInMs", 200}, {"minutes", 25}});
    ASSERT_TRUE(armed && (*armed)["ok"] == true);
    const fs::path toasts = state / "toasts";
    ASSERT_TRUE(wait_for([&] { return toast_count(toasts) > 0; })) << program.stderr_text();
    EXPECT_EQ(testing_support::read_text(toasts / "toast-1.xml"),
              "<!-- com.mirevane.app -->\n<toast><visual><binding template=\"ToastGeneric\"><text>Focus done</text>"
              "<text>25 minutes are up. Time for a break.</text></binding></visual></toast>\n");

    EXPECT_EQ(program.quit(), 0) << program.stderr_text();
    EXPECT_EQ(toast_count(toasts), 1u);
}

}  // namespace
