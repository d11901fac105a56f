/*
 * Gives tests a scripted desktop wallpaper service. A WallpaperDesk record holds the displays,
 * images, position, colour and failure switches, and its maker() hands out FakeDesktopWallpaper
 * objects that all read and write that one record. Every interface method except virtual_screen
 * first asks fail(), which counts the call and answers "denied" when the method's name is in
 * `failing`. Setters change the shared record, so a later getter, or a second object from the same
 * maker, sees the change. The record must outlive every object made from it.
 */
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop_wallpaper.hpp"

namespace fakes {

// The system's wallpaper as a test sets it up: displays (an id with its rectangle, or none
// for one that isn't attached), each display's image, the position and the colour; a method
// named in `failing` fails with "denied", and `made` counts the objects created.
struct WallpaperDesk {
    struct Display {
        std::optional<std::string> id;  // none: an id that isn't text
        std::optional<platform::Rect> rect;
    };
    std::vector<Display> displays;
    std::map<std::string, std::string> images;
    std::int32_t position = 4;
    std::uint32_t background = 0;
    std::set<std::string> failing;  // "create", "count", "id", "rect", "get", "position", ...
    int made = 0;
    int calls = 0;

    platform::MakeDesktopWallpaper maker();
};

class FakeDesktopWallpaper final : public platform::DesktopWallpaper {
public:
    explicit FakeDesktopWallpaper(std::shared_ptr<WallpaperDesk> desk) : desk_(std::move(desk)) {}

    util::Result<std::uint32_t> monitor_count() override {
        if (auto f = fail("count")) return *f;
        return static_cast<std::uint32_t>(desk_->displays.size());
    }
    util::Result<std::optional<std::string>> monitor_id(std::uint32_t index) override {
        if (auto f = fail("id")) return *f;
        if (index >= desk_->displays.size()) return util::Error{"out of range"};
        return desk_->displays[index].id;
    }
    util::Result<platform::Rect> monitor_rect(const std::string& id) override {
        if (auto f = fail("rect")) return *f;
        // A display whose id matches but which has no rectangle counts as not attached, the same
        // as an unknown id.
        for (const auto& d : desk_->displays)
            if (d.id == id && d.rect) return *d.rect;
        return util::Error{"not attached"};
    }
    util::Result<std::string> wallpaper(const std::string& id) override {
        if (auto f = fail("get")) return *f;
        const auto it = desk_->images.find(id);
        // An id with no stored image answers an empty path rather than an error.
        return it == desk_->images.end() ? std::string() : it->second;
    }
    util::Result<std::int32_t> position() override {
        if (auto f = fail("position")) return *f;
        return desk_->position;
    }
    util::Result<std::uint32_t> background() override {
        if (auto f = fail("background")) return *f;
        return desk_->background;
    }
    util::Result<void> set_wallpaper(const std::optional<std::string>& id, const std::string& path) override {
        if (auto f = fail("set")) return *f;
        // No id means every attached display, and a display without an id or a rectangle is never
        // written. With displays "A" (attached) and "B" (no rect), set_wallpaper(nullopt, p) sets
        // only images["A"].
        for (const auto& d : desk_->displays)
            if (d.id && d.rect && (!id || *id == *d.id)) desk_->images[*d.id] = path;
        return {};
    }
    util::Result<void> set_position(std::int32_t position) override {
        if (auto f = fail("setPosition")) return *f;
        desk_->position = position;
        return {};
    }
    util::Result<void> set_background(std::uint32_t colour) override {
        if (auto f = fail("setBackground")) return *f;
        desk_->background = colour;
        return {};
    }
    util::Result<void> clear_wallpaper() override {
        if (auto f = fail("clear")) return *f;
        // Keys stay, so a cleared display still answers, with an empty path.
        for (auto& [id, path] : desk_->images) path.clear();
        return {};
    }
    platform::Rect virtual_screen() override {
        platform::Rect r{};
        bool first = true;
        for (const auto& d : desk_->displays) {
            if (!d.rect) continue;
            // The first rectangle seeds the union, so a desk with no rectangles answers a
            // value-initialised Rect. Displays {0,0,1920,1080} and {-1280,0,0,1024} give
            // {-1280,0,1920,1080}.
            if (first) r = *d.rect;
            first = false;
            r.left = std::min(r.left, d.rect->left);
            r.top = std::min(r.top, d.rect->top);
            r.right = std::max(r.right, d.rect->right);
            r.bottom = std::max(r.bottom, d.rect->bottom);
        }
        return r;
    }

private:
    std::optional<util::Error> fail(const std::string& method) {
        // Counted before the check, so `calls` includes failed calls.
        ++desk_->calls;
        if (desk_->failing.contains(method)) return util::Error{"denied"};
        return std::nullopt;
    }
    std::shared_ptr<WallpaperDesk> desk_;
};

inline platform::MakeDesktopWallpaper WallpaperDesk::maker() {
    return [this]() -> util::Result<std::unique_ptr<platform::DesktopWallpaper>> {
        // A "create" failure leaves `made` unchanged.
        if (failing.contains("create")) return util::Error{"class not registered"};
        ++made;
        // The fake shares this record; the test keeps it alive longer than any object.
        return std::unique_ptr<platform::DesktopWallpaper>(
            std::make_unique<FakeDesktopWallpaper>(std::shared_ptr<WallpaperDesk>(this, [](WallpaperDesk*) {})));
    };
}

}  // namespace fakes
