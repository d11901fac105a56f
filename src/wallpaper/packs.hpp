#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desk.hpp"
#include "platform/desktop_wallpaper.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace settings {
struct Look;
}

namespace wallpaper {

// The pack table's names in their stored order: each scene dark, then light.
inline constexpr std::array<std::string_view, 10> pack_names = {
    "ridges-dark.jpg", "ridges-light.jpg",   "tide-dark.jpg",       "tide-light.jpg",  "dunes-dark.jpg",
    "dunes-light.jpg", "pine-lake-dark.jpg", "pine-lake-light.jpg", "sakura-dark.jpg", "sakura-light.jpg"};

struct PackImage {
    std::string_view name;
    std::span<const std::uint8_t> bytes;
};

// One display whose wallpaper is remembered: its id and the image it showed (empty for none).
struct Monitor {
    std::string id;
    std::string path;
    bool operator==(const Monitor&) const = default;
};

// The user's own wallpaper, the content of wallpaper-own.json.
struct Own {
    std::vector<Monitor> monitors;
    std::int32_t position = 0;
    std::uint32_t background = 0;
    bool operator==(const Own&) const = default;
};

// Two-space indented JSON, keys in the order monitors, position, background.
std::string own_text(const Own& own);

// Reads wallpaper-own.json's text: the three keys in any order, others ignored; a missing or
// repeated key or a wrong type fails, and `where` tells where reading stopped.
util::Result<Own> load_own(std::string_view text, util::json::Position* where = nullptr);

// Writes the text to `<path>.tmp`, flushes it and renames it over `path`, making the folder first.
util::Result<void> save_own(const std::filesystem::path& path, const Own& own);

// wallpaper-own.json in the config folder; `config` carries the shell's error when there is none.
util::Result<std::filesystem::path> own_path(const util::Result<std::filesystem::path>& config);

// Writes `bytes` as `name` in `folder` unless the file there holds exactly those bytes; a
// damaged or changed file, or a link in its place, is replaced through a temporary file. The
// folder, or one above it, may be a link.
util::Result<std::filesystem::path> write_once(const std::filesystem::path& folder, std::string_view name,
                                               std::span<const std::uint8_t> bytes);

// The monitor's image lies directly in the pack folder, compared component by component
// ignoring case, without resolving anything.
bool in_pack_folder(const std::filesystem::path& pack_folder, const Monitor& monitor);

// What applying needs: the pack table, the two folders (or the shell's error for each) and
// the maker of the system's wallpaper object.
struct Facilities {
    std::vector<PackImage> packs;
    util::Result<std::filesystem::path> local_data = util::Error{"not set"};
    util::Result<std::filesystem::path> config = util::Error{"not set"};
    platform::MakeDesktopWallpaper make;
};

// Sets the wanted pack image on every display at Fill, saving the user's own wallpaper first
// unless `last` (the pack image set earlier in this run) is there; with none wanted puts the
// own wallpaper back. Answers the new last pack image of this run. Desk thread.
std::optional<std::string> apply(const Facilities& facilities, const std::optional<std::string>& last,
                                 const std::optional<std::string>& wanted);

}  // namespace wallpaper

namespace desk {

// The pack-image request: held only to compare or copy.
struct WallpaperRequest {
    std::optional<std::string> wanted;
    std::optional<std::string> applied;
    std::optional<std::chrono::steady_clock::time_point> since;
};
inline util::Guarded<WallpaperRequest> WALLPAPER;

inline constexpr std::chrono::milliseconds wallpaper_settle{300};

// The pack image a look asks for: the setting's pack in the resolved theme, none for "own"
// or a name that isn't a pack.
std::optional<std::string> wanted_image(const settings::Look& look);

// Records the wanted image; the desk thread is nudged only when nothing was pending.
void want_wallpaper(const settings::Look& look, std::chrono::steady_clock::time_point now, const Nudger& nudge);

// The settle step: the request to apply now, when it is 300 ms old and not applied yet
// (then marked applied), and when a request still pending falls due.
struct Settle {
    std::optional<std::optional<std::string>> apply;
    std::optional<std::chrono::steady_clock::time_point> due;
};
Settle settle(util::Guarded<WallpaperRequest>& request, std::chrono::steady_clock::time_point now);

}  // namespace desk
