#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_wallpaper.hpp"
#include "platform/rect.hpp"
#include "shell/app.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace wallpaper {

// How the desktop lays the wallpaper out.
enum class Fit { Fill, Fit, Stretch, Tile, Center, Span };

std::string_view to_json(Fit fit);  // "fill", "fit", ...
std::string_view fmt(Fit fit);      // "Fill", "Fit", ...

struct Area {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Area&) const = default;
};

// The wallpaper as the layer page sees it.
struct Info {
    std::string url;
    std::uint64_t version = 0;
    Fit fit = Fit::Fill;
    std::string background;  // "#rrggbb"
    Area area;
    bool operator==(const Info&) const = default;
};

// The Info as JSON (keys in order), or null for none.
util::json::Value serialize(const std::optional<Info>& info);

struct Image {
    Info info;
    // Shared and never changed once stored, so a request can keep them while a newer image arrives.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// Managed state (key "current"): none, or the image the scheme serves.
class Current {
public:
    void set(std::optional<Image> image);
    std::optional<Image> get();

    // The scheme's base address, as the shell serves it; set once before the desk starts.
    void set_address(std::string address) { *address_.lock() = std::move(address); }
    std::string address() { return *address_.lock(); }

private:
    util::Guarded<std::optional<Image>> image_;
    util::Guarded<std::string> address_;
};

inline constexpr std::string_view event = "wallpaper";

// A wallpaper file larger than this isn't shown.
inline constexpr std::uint64_t file_limit = 67108864;
// The served copy fits a square of this side.
inline constexpr std::uint32_t copy_limit = 1280;

// What was last published: the image's description or the error's text.
struct Described {
    std::string path;
    std::uint64_t size = 0;
    std::filesystem::file_time_type written{};
    Fit fit = Fit::Fill;
    std::uint32_t colour = 0;
    Area area;
    bool operator==(const Described&) const = default;
};

// The desk thread's memory of the wallpaper read across ticks.
struct ReadState {
    std::unique_ptr<platform::DesktopWallpaper> desktop;  // made on first use
    std::optional<Described> image;                       // the last published image
    std::optional<std::string> error;                     // or the last published error
    std::uint64_t counter = 0;                            // starts at the thread's start in Unix ms
    std::uint64_t version = 0;                            // the last published version
};

struct ReadServices {
    platform::MakeDesktopWallpaper make;
    bool align = false;  // serve the file itself, for the alignment check
    std::shared_ptr<Current> current;
    std::function<util::Result<void>(const util::json::Value& payload)> emit;
};

// One tick's read of the wallpaper of the display whose monitor rectangle is `monitor`, with
// the layer at `target`: publishes the image (or the error) when its description changed.
void read(ReadState& state, const ReadServices& services, const platform::Rect& monitor, const platform::Rect& target);

// The media type told by an image's first bytes.
std::string_view content_type_of(std::span<const std::uint8_t> bytes);

// The `wallpaper` scheme: "/current" answers the current image; anything else, or no image, 404.
shell::SchemeResponse serve(shell::App& app, const shell::SchemeRequest& request);

}  // namespace wallpaper
