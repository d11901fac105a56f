/*
 * Checks the wallpaper packs built into the app. They must match wallpaper::pack_names in number
 * and order, and each must be a 3840 by 1648 progressive JPEG. One of them must shrink to the
 * 1280-wide copy the page gets. TurboJPEG reads only the headers, while frame_marker walks the
 * segments to find the start-of-frame marker.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "app/pack_images.hpp"
#include "wallpaper/packs.hpp"
#include "wallpaper/shrink.hpp"

namespace {

// The frame marker that starts a JPEG's image description, walking the segments from the start.
int frame_marker(std::span<const std::uint8_t> jpeg) {
    // Starts past the two-byte start-of-image marker. Each segment is 0xFF, a marker byte and a
    // big-endian length that counts itself but not the marker, so at + 4 must fit in the buffer
    // before the length is read.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        if (jpeg[at] != 0xFF) return -1;
        const int marker = jpeg[at + 1];
        // 0xC0 to 0xCF are frame markers except 0xC4, 0xC8 and 0xCC, which mark other segments;
        // 0xC2 is the progressive frame.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
        at += 2 + ((std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]);
    }
    return -1;
}

TEST(WallpaperImages, TenProgressivePacksAtFullSizeInTableOrder) {
    const auto packs = app::embedded_packs();
    ASSERT_EQ(packs.size(), wallpaper::pack_names.size());
    tjhandle tj = tjInitDecompress();
    for (std::size_t i = 0; i < packs.size(); ++i) {
        SCOPED_TRACE(packs[i].name);
        EXPECT_EQ(packs[i].name, wallpaper::pack_names[i]);
        int width = 0, height = 0, subsamp = 0, colorspace = 0;
        ASSERT_EQ(tjDecompressHeader3(tj, packs[i].bytes.data(), packs[i].bytes.size(), &width, &height, &subsamp,
                                      &colorspace),
                  0);
        EXPECT_EQ(width, 3840);
        EXPECT_EQ(height, 1648);
        EXPECT_EQ(frame_marker(packs[i].bytes), 0xC2) << "progressive";
    }
    tjDestroy(tj);
    // The whole picture decodes: the page gets its 1280-wide copy.
    const auto copy = wallpaper::shrink(packs[3].bytes, 1280);
    ASSERT_TRUE(copy) << copy.error().text;
    // shrink's result holds an optional, and both layers must hold a value for the copy to exist.
    ASSERT_TRUE(copy->has_value());
}

}  // namespace
