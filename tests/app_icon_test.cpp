/*
 * Tests the compiled-in icon group and its PNG decoder. Images are taken from the group by size
 * and decoded to RGBA, and their size and transparent corners are checked. The default window
 * icon's size rules are tested next. Then damaged inputs are built (a cut or scrambled PNG, a
 * header whose checksum is recomputed after changing its size, and a patched group directory) to
 * pin the first words of each error.
 */
#include "app/icon.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns empty bytes when the group has no image of that size, so callers can ASSERT on
// emptiness.
Bytes image_bytes(int size) {
    const auto image = app::icon_image(app::embedded_icon(), size);
    if (!image) return {};
    return Bytes(image->begin(), image->end());
}

// Rows are stored one after another, 4 bytes a pixel, with alpha last. For example, (1, 0) in a
// 32-wide icon reads index 7.
std::uint8_t alpha_at(const app::Icon& icon, std::uint32_t x, std::uint32_t y) {
    return icon.rgba[(std::size_t(y) * icon.width + x) * 4 + 3];
}

// Writes v most significant byte first, as PNG stores integers.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// The checksum PNG chunks carry (CRC-32, reflected, polynomial 0xedb88320).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only then.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The final complement matches the all-ones start value.
    return ~crc;
}

// The PNG with its header's width and height replaced and the header's checksum made good again.
Bytes with_header_size(Bytes png, std::uint32_t width, std::uint32_t height) {
    // Signature (8), chunk length (4), "IHDR" (4), then width and height.
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    // The checksum covers the chunk type and its 13 data bytes: 17 bytes from offset 12. It is
    // stored right after them, at 12 + 4 + 13 = 29.
    put_be32(png, 29, std::uint32_t(crc32(png.data() + 12, 17)));
    return png;
}

TEST(IconGroup, EveryImageDecodesAtItsSizeWithTransparentCorners) {
    for (const int size : {16, 24, 32, 48, 64, 256}) {
        SCOPED_TRACE(size);
        const Bytes png = image_bytes(size);
        ASSERT_FALSE(png.empty());
        const auto icon = app::decode_png(png);
        ASSERT_TRUE(icon) << icon.error().text;
        EXPECT_EQ(icon->width, std::uint32_t(size));
        EXPECT_EQ(icon->height, std::uint32_t(size));
        ASSERT_EQ(icon->rgba.size(), std::size_t(size) * size * 4);
        // The tile has rounded corners on a margin: the corner shows through, the middle doesn't.
        EXPECT_EQ(alpha_at(*icon, 0, 0), 0);
        EXPECT_EQ(alpha_at(*icon, size - 1, size - 1), 0);
        // The middle pixel, at size / 2, must be fully opaque.
        EXPECT_EQ(alpha_at(*icon, size / 2, size / 2), 255);
    }
}

// A request of zero or less counts as 32. Any other request must be a size the group holds
// exactly, so 40 and 512 give nothing.
TEST(DefaultWindowIcon, TakesTheLargeIconSizeAndBelowOneCountsAs32) {
    struct Case {
        int requested;
        std::optional<std::uint32_t> side;
    };
    const Case cases[] = {{32, 32},   {0, 32},  {-7, 32},           {48, 48},
                          {256, 256}, {16, 16}, {40, std::nullopt}, {512, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        const auto icon = app::default_window_icon(c.requested);
        ASSERT_EQ(icon.has_value(), c.side.has_value());
        if (!icon) continue;
        EXPECT_EQ(icon->width, *c.side);
        EXPECT_EQ(icon->height, *c.side);
        EXPECT_EQ(icon->rgba.size(), std::size_t(*c.side) * *c.side * 4);
    }
}

TEST(DecodePng, BadImagesAnswerAClearError) {
    const Bytes good = image_bytes(32);
    ASSERT_FALSE(good.empty());
    Bytes corrupt = good;
    // Flips 30 bytes past the header, so the file still begins like a PNG but its data no longer
    // reads.
    for (std::size_t i = 60; i < 90 && i < corrupt.size(); ++i) corrupt[i] ^= 0x5a;
    struct Case {
        const char* name;
        Bytes png;
        std::string error;  // the start of the error text
    };
    const Case cases[] = {
        {"empty", {}, "the icon image isn't a PNG"},
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "the icon image isn't a PNG"},
        {"signature only", Bytes(good.begin(), good.begin() + 8), "the icon image can't be read: "},
        {"cut short", Bytes(good.begin(), good.begin() + good.size() / 2), "the icon image can't be read: "},
        {"damaged data", corrupt, "the icon image can't be read: "},
        {"too large", with_header_size(good, 100000, 100000),
         "the icon image is 100000 x 100000 px; an icon is at most 256 x 256 px"},
        {"one side too large", with_header_size(good, 32, 257),
         "the icon image is 32 x 257 px; an icon is at most 256 x 256 px"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto icon = app::decode_png(c.png);
        ASSERT_FALSE(icon);
        EXPECT_EQ(icon.error().text.substr(0, c.error.size()), c.error) << icon.error().text;
        // When the expected text ends in ": ", a reason must follow it.
        if (c.error.ends_with(": ")) {
            EXPECT_GT(icon.error().text.size(), c.error.size());
        }
    }
}

TEST(IconImage, ABrokenGroupAnswersAClearError) {
    const Bytes good(app::embedded_icon().begin(), app::embedded_icon().end());
    ASSERT_GE(good.size(), 22u);
    Bytes cursor = good;
    // Byte 2 holds the group's type; 2 makes it a cursor rather than an icon.
    cursor[2] = 2;
    Bytes outside = good;
    // The first entry (16 px) points past the end of the file.
    outside[6 + 12] = 0xff;
    outside[6 + 13] = 0xff;
    outside[6 + 14] = 0xff;
    outside[6 + 15] = 0x7f;
    struct Case {
        const char* name;
        Bytes ico;
        int size;
        const char* error;
    };
    // A count of zero is reported as a short directory. A 30-byte file is shorter than the 6 + 6 ×
    // 16 = 102 bytes six entries need. At 200 bytes, the directory survives but the last (256 px)
    // image is cut off.
    const Case cases[] = {
        {"empty", {}, 32, "the icon group isn't an .ico file"},
        {"a cursor", cursor, 32, "the icon group isn't an .ico file"},
        {"no images", Bytes{0, 0, 1, 0, 0, 0}, 32, "the icon group's directory is cut short"},
        {"directory cut short", Bytes(good.begin(), good.begin() + 30), 32, "the icon group's directory is cut short"},
        {"image outside the file", outside, 16, "the icon group's 16 px image lies outside the file"},
        {"images cut off", Bytes(good.begin(), good.begin() + 200), 256,
         "the icon group's 256 px image lies outside the file"},
        {"size it lacks", good, 40, "the icon group holds no 40 px image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = app::icon_image(c.ico, c.size);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().text, c.error);
    }
}

}  // namespace
