/*
 * Tests the wallpaper scheme handler, the content sniffing behind it and the JSON form of the
 * wallpaper info. serve looks up a wallpaper::Current managed by the shell::App. It answers an
 * empty 404 with a no-store header when no image is set or the path is not exactly /current. With
 * an image it answers the bytes with a long immutable cache header, whatever the query.
 * content_type_of picks a type from the leading bytes, and serialize writes Info keys in
 * declaration order, or null.
 */
#include "wallpaper.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::literals;

// Copies a string's bytes into the byte vector that the image and sniffing APIs take; with the sv
// literal, embedded NUL bytes survive.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(WallpaperScheme, NothingToShowWhileCurrentIsEmpty) {
    shell::App app;
    app.manage(std::make_shared<wallpaper::Current>());
    // Every path, the root included, gets the same empty 404 while no image is set, so a query
    // string alone never selects content.
    for (const char* path : {"/current", "/", "/other"}) {
        SCOPED_TRACE(path);
        const auto response = wallpaper::serve(app, {path, "v=5"});
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
        EXPECT_TRUE(response.body.empty());
    }
    // An App that manages no Current at all must also answer 404 rather than fail.
    shell::App without_state;
    EXPECT_EQ(wallpaper::serve(without_state, {"/current", ""}).status, 404);
}

TEST(WallpaperScheme, ServesTheCurrentImageWhateverTheQuery) {
    shell::App app;
    auto current = std::make_shared<wallpaper::Current>();
    app.manage(current);
    const auto image = bytes("\xFF\xD8\xFF\xE0 jpeg");
    current->set(wallpaper::Image{{}, std::make_shared<const std::vector<std::uint8_t>>(image)});
    const auto response = wallpaper::serve(app, {"/current", "v=5"});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, std::string(image.begin(), image.end()));
    EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{
                                    {"Content-Type", "image/jpeg"}, {"Cache-Control", "max-age=31536000, immutable"}}));
    // A trailing slash makes a different path, so it is not found even with an image set.
    EXPECT_EQ(wallpaper::serve(app, {"/current/", ""}).status, 404);
    // Clearing the image returns the scheme to its empty 404.
    current->set(std::nullopt);
    EXPECT_EQ(wallpaper::serve(app, {"/current", ""}).status, 404);
}

TEST(WallpaperScheme, ContentTypeFromTheFirstBytes) {
    struct Case {
        std::string_view head;
        const char* type;
    };
    // Each signature needs all of its listed leading bytes. A prefix one byte short, another RIFF
    // subtype, an unlisted format or no bytes at all fall back to application/octet-stream.
    const Case cases[] = {
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"\xFF\xD8", "application/octet-stream"},
        {"\x89PNG\r\n", "image/png"},
        {"\x89PN", "application/octet-stream"},
        {"BM....", "image/bmp"},
        {"RIFF\x10\0\0\0WEBPVP8 "sv, "image/webp"},
        {"RIFF\x10\0\0\0WAVE"sv, "application/octet-stream"},
        {"GIF89a", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto b = bytes(c.head);
        EXPECT_EQ(wallpaper::content_type_of(b), c.type);
    }
}

TEST(WallpaperInfo, SerialisesItsKeysInOrderOrNull) {
    EXPECT_TRUE(wallpaper::serialize(std::nullopt).is_null());
    const wallpaper::Info info{"http://wallpaper.mirevane.localhost:1/current?v=3",
                               3,
                               wallpaper::Fit::Span,
                               "#0a0b0c",
                               {-1920, -40, 3840, 1080}};
    EXPECT_EQ(wallpaper::serialize(info).dump(),
              R"({"url":"http://wallpaper.mirevane.localhost:1/current?v=3","version":3,"fit":"span",)"
              R"("background":"#0a0b0c","area":{"x":-1920,"y":-40,"width":3840,"height":1080}})");
    EXPECT_EQ(wallpaper::fmt(wallpaper::Fit::Center), "Center");
    EXPECT_EQ(wallpaper::to_json(wallpaper::Fit::Tile), "tile");
}

}  // namespace
