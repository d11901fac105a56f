#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"
#include "util/json.hpp"

// A home for the real program whose stand-ins the test describes, and the descriptions that
// several end-to-end suites share.
namespace testing_support {

class StandInHome {
public:
    StandInHome();

    const std::filesystem::path& path() const { return dir_.path(); }
    // The folder of settings.json.
    const std::filesystem::path& config() const { return config_; }
    // The folder of the stand-ins' description files (displays.json, desktop.json, wallpaper.json).
    const std::filesystem::path& state() const { return state_; }
    // Claude Code's folder, as Program names it.
    std::filesystem::path claude() const { return dir_.path() / "claude"; }

    // settings.json as written, or as `record` gives it.
    void write_settings_text(std::string_view text) const;
    void write_settings(const util::json::Value& record) const { write_settings_text(record.dump()); }
    // A description file in the state folder, saved whole; false when it couldn't be.
    [[nodiscard]] bool describe(std::string_view file, const util::json::Value& description) const;

private:
    TempDir dir_;
    std::filesystem::path config_;
    std::filesystem::path state_;
};

// The JSON a file holds; null when it can't be read or parsed.
util::json::Value read_json(const std::filesystem::path& path);

// Settings that keep the program to itself: no start-up entry, no update check, no web feed.
util::json::Value quiet_settings();

// An untitled window of the stand-in desktop.
util::json::Value desktop_window(int id, const char* class_name, util::json::Value rect);

// The displays "left" (the primary, its taskbar 40 pixels tall) and "right" beside it, each
// 1920 x 1080, the right one with the work area `right_work`.
util::json::Value two_displays(util::json::Value right_work);

// The stand-in's wallpapers: `left` on the left display, none on the right, filling the screen,
// over the colour `background`.
util::json::Value left_wallpaper(const std::string& left, int background);

// A signed-in Claude Code folder: `token`, valid for an hour.
void sign_in(const std::filesystem::path& claude, const std::string& token);

// The environment that points the program's usage poller at a stand-in service at `address`.
std::vector<std::string> usage_stand_in(const std::string& address);

}  // namespace testing_support
