/*
 * Builds a temporary home laid out as the program expects, with its config and state folders made
 * up front. Also provides the JSON descriptions the end-to-end suites write into such a home:
 * quiet settings, desktop windows, two displays, wallpapers, a credentials file, and the
 * environment for a usage service.
 */
#include "support/standin_home.hpp"

#include <chrono>
#include <fstream>
#include <utility>

#include "support/fake_https.hpp"
#include "util/feed_poller.hpp"
#include "util/files.hpp"

namespace testing_support {

namespace fs = std::filesystem;
using util::json::Value;

StandInHome::StandInHome()
    : config_(dir_.path() / "config" / "com.mirevane.app"), state_(dir_.path() / "state" / "com.mirevane.app") {
    fs::create_directories(config_);
    fs::create_directories(state_);
}

// The temporary stream reports no write errors.
void StandInHome::write_settings_text(std::string_view text) const { std::ofstream(config_ / "settings.json") << text; }

bool StandInHome::describe(std::string_view file, const Value& description) const {
    // True only when save_atomic gave a value for the whole text.
    return util::save_atomic(state_ / file, description.dump()).has_value();
}

Value read_json(const fs::path& path) {
    const auto text = util::read_file(path);
    // A missing file and unparsable text both give a default-constructed Value.
    if (!text) return Value();
    const auto value = util::json::parse(*text);
    return value ? *value : Value();
}

Value quiet_settings() {
    return Value{
        {"startWithWindows", false}, {"autoUpdate", false}, {"weather", false}, {"rates", false}, {"upNext", false}};
}

Value desktop_window(int id, const char* class_name, Value rect) {
    return Value{{"id", id}, {"class", class_name}, {"title", ""}, {"rect", std::move(rect)}};
}

// Rects are left, top, right, bottom. The left display ends at 1920, where the right one begins,
// and its work area stops 40 pixels short of 1080.
Value two_displays(Value right_work) {
    return Value{{"monitors", Value::array({Value{{"devices", Value::array({Value{{"id", "left"}, {"active", true}}})},
                                                  {"monitor", Value::array({0, 0, 1920, 1080})},
                                                  {"work", Value::array({0, 0, 1920, 1040})},
                                                  {"primary", true}},
                                            Value{{"devices", Value::array({Value{{"id", "right"}, {"active", true}}})},
                                                  {"monitor", Value::array({1920, 0, 3840, 1080})},
                                                  {"work", std::move(right_work)}}})}};
}

Value left_wallpaper(const std::string& left, int background) {
    return Value{{"wallpapers", {{"left", left}, {"right", ""}}}, {"position", 2}, {"background", background}};
}

void sign_in(const fs::path& claude, const std::string& token) {
    fs::create_directories(claude);
    // expiresAt is the current Unix time in milliseconds plus 3,600,000, which is one hour. The
    // token is inserted into the JSON text exactly as given.
    std::ofstream(claude / ".credentials.json")
        << R"({"claudeAiOauth":{"accessToken":")" << token << R"(","expiresAt":)"
        << util::feed::unix_ms(std::chrono::system_clock::now()) + 3'600'000 << R"(,"refreshToken":"r"}})";
}

std::vector<std::string> usage_stand_in(const std::string& address) {
    // Meant for Program::Options::env; the second entry points the program at the test
    // certificates' CA file.
    return {"MIREVANE_USAGE_URL=" + address, "MIREVANE_USAGE_CA=" + test_certificates().ca_file.string()};
}

}  // namespace testing_support
