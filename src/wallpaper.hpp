#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

private:
    util::Guarded<std::optional<Image>> image_;
};

// The media type told by an image's first bytes.
std::string_view content_type_of(std::span<const std::uint8_t> bytes);

// The `wallpaper` scheme: "/current" answers the current image; anything else, or no image, 404.
shell::SchemeResponse serve(shell::App& app, const shell::SchemeRequest& request);

}  // namespace wallpaper
