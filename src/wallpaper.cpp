/*
 * Turns the wallpaper description into its JSON and display forms, keeps the current image under a
 * lock, and answers the `wallpaper` scheme from it. `serve` takes the image's shared bytes from
 * Current and names their media type from their first bytes.
 */
#include "wallpaper.hpp"

namespace wallpaper {

std::string_view to_json(Fit fit) {
    switch (fit) {
        case Fit::Fill: return "fill";
        case Fit::Fit: return "fit";
        case Fit::Stretch: return "stretch";
        case Fit::Tile: return "tile";
        case Fit::Center: return "center";
        case Fit::Span: return "span";
    }
    // Reached only for a value outside the named enumerators, which then reads as fill.
    return "fill";
}

std::string_view fmt(Fit fit) {
    switch (fit) {
        case Fit::Fill: return "Fill";
        case Fit::Fit: return "Fit";
        case Fit::Stretch: return "Stretch";
        case Fit::Tile: return "Tile";
        case Fit::Center: return "Center";
        case Fit::Span: return "Span";
    }
    return "Fill";
}

// An absent Info becomes JSON null, and the area is written as a nested object.
util::json::Value serialize(const std::optional<Info>& info) {
    if (!info) return nullptr;
    util::json::Value out = util::json::Value::object();
    out["url"] = info->url;
    out["version"] = info->version;
    out["fit"] = std::string(to_json(info->fit));
    out["background"] = info->background;
    util::json::Value area = util::json::Value::object();
    area["x"] = info->area.x;
    area["y"] = info->area.y;
    area["width"] = info->area.width;
    area["height"] = info->area.height;
    out["area"] = std::move(area);
    return out;
}

void Current::set(std::optional<Image> image) {
    std::optional<Image> previous;
    {
        auto held = image_.lock();
        previous = std::exchange(*held, std::move(image));
    }
    // The old bytes go when their last user lets go, outside the lock.
}

// Copies the optional under the lock; the bytes pointer is shared, not the image data.
std::optional<Image> Current::get() { return *image_.lock(); }

std::string_view content_type_of(std::span<const std::uint8_t> bytes) {
    const auto starts = [&](std::size_t at, std::string_view magic) {
        // The length check comes first, so a two-byte buffer is never read past its end. WEBP is
        // looked for at offset 8, after RIFF.
        if (bytes.size() < at + magic.size()) return false;
        for (std::size_t i = 0; i < magic.size(); ++i)
            if (bytes[at + i] != static_cast<std::uint8_t>(magic[i])) return false;
        return true;
    };
    if (starts(0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts(0, "\x89PNG")) return "image/png";
    if (starts(0, "BM")) return "image/bmp";
    if (starts(0, "RIFF") && starts(8, "WEBP")) return "image/webp";
    return "application/octet-stream";
}

shell::SchemeResponse serve(shell::App& app, const shell::SchemeRequest& request) {
    shell::SchemeResponse response;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    if (request.path == "/current") {
        if (const auto current = app.try_state<Current>()) {
            if (auto image = current->get()) bytes = image->bytes;
        }
    }
    // A path other than /current, no Current state, or no image all give 404 with no-store, so the
    // miss isn't cached.
    if (!bytes) {
        response.status = 404;
        response.headers = {{"Cache-Control", "no-store"}};
        return response;
    }
    response.status = 200;
    response.headers = {{"Content-Type", std::string(content_type_of(*bytes))},
                        {"Cache-Control", "max-age=31536000, immutable"}};
    // The body is a copy of the shared bytes.
    response.body.assign(bytes->begin(), bytes->end());
    return response;
}

}  // namespace wallpaper
