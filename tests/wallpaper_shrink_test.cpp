#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/paths.hpp"
#include "wallpaper/shrink.hpp"

namespace {

using namespace std::literals;
using Bytes = std::vector<std::uint8_t>;

// --- Fixtures, made by the same encoders the program reads ---------------------------------

// A fixture that can't be made stops its test: the splices after it would write past its end.
[[noreturn]] void cannot_make(const std::string& why) { throw std::runtime_error("bad fixture: " + why); }

// RGB pixels with the top-left quarter-by-quarter block red and the rest dark blue, so a turn
// or a mirror shows in where the red lands.
Bytes marked_rgb(int width, int height) {
    Bytes rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool mark = x < width / 4 && y < height / 4;
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = mark ? 230 : 10;
            p[1] = mark ? 20 : 20;
            p[2] = mark ? 20 : 90;
        }
    }
    return rgb;
}

Bytes jpeg(const Bytes& pixels, int width, int height, bool grey = false, int flags = 0) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, pixels.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB, &out, &size,
                               grey ? TJSAMP_GRAY : TJSAMP_420, 85, flags);
    tjDestroy(tj);
    if (rc != 0) cannot_make("the JPEG encoder failed");
    Bytes bytes(out, out + size);
    tjFree(out);
    return bytes;
}

// An APP1 Exif segment holding only the orientation, in either byte order.
Bytes exif_segment(int orientation, bool little) {
    Bytes tiff = little ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0} : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8};
    const auto u16 = [&](unsigned v) {
        if (little)
            tiff.insert(tiff.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else
            tiff.insert(tiff.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    u16(1);                    // one entry
    u16(0x0112), u16(3);       // orientation, SHORT
    u16(1), u16(0);            // count 1
    u16(orientation), u16(0);  // the value, held in place
    u16(0), u16(0);            // no next directory
    Bytes segment{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    const std::size_t length = segment.size() - 2;
    segment[2] = std::uint8_t(length >> 8);
    segment[3] = std::uint8_t(length);
    return segment;
}

Bytes with_segment_after_soi(Bytes file, const Bytes& segment) {
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    return file;
}

// A TEM marker (no length of its own), then fill bytes, before the file's first segment.
Bytes with_tem_after_soi(const Bytes& file) { return with_segment_after_soi(file, {0xFF, 0x01, 0xFF, 0xFF}); }

// The frame header's size replaced, the segments before it walked by their lengths.
Bytes with_frame_size(Bytes file, int width, int height) {
    for (std::size_t at = 2; at + 9 < file.size();) {
        const std::uint8_t marker = file[at + 1];
        if (marker == 0xC0 || marker == 0xC2) {
            file[at + 5] = std::uint8_t(height >> 8), file[at + 6] = std::uint8_t(height);
            file[at + 7] = std::uint8_t(width >> 8), file[at + 8] = std::uint8_t(width);
            return file;
        }
        at += 2 + (std::size_t(file[at + 2]) << 8 | file[at + 3]);
    }
    cannot_make("no frame header to give a size");
}

// An 8 x 8 progressive grey JPEG with `scans` scans in all: after the encoder's own, scans that
// send coefficients 1 to 63 again with one end-of-band run (a table of that one code first),
// each as valid as the encoder's.
Bytes progressive_with_scans(int scans) {
    Bytes file = jpeg(Bytes(64, 128), 8, 8, true, TJFLAG_PROGRESSIVE);
    int made = 0;
    for (std::size_t at = 2; at + 4 <= file.size(); ++at)
        if (file[at] == 0xFF && file[at + 1] == 0xDA) ++made;
    file.resize(file.size() - 2);  // the end marker, put back below
    // AC table 0: the one code "0" for a run of 2^14 + 14 bits' worth of blocks.
    const Bytes table{0xFF, 0xC4, 0, 20, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0};
    file.insert(file.end(), table.begin(), table.end());
    const Bytes scan{0xFF, 0xDA, 0, 8, 1, 1, 0x00, 1, 63, 0x00, 0x7F, 0xFF, 0x00};
    for (; made < scans; ++made) file.insert(file.end(), scan.begin(), scan.end());
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

// Bytes the decoder never reads put between the last scan's data and the end marker.
Bytes with_stray_bytes_before_end(Bytes file) {
    file.insert(file.end() - 2, {0x12, 0x34, 0x56});
    return file;
}

// A PNG through libpng's simplified writer: 8 or 16 bits (16-bit samples given as 8-bit x 257).
Bytes png(const Bytes& pixels, int width, int height, png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    std::vector<png_uint_16> wide;
    const void* buffer = pixels.data();
    if (format & PNG_FORMAT_FLAG_LINEAR) {
        for (auto v : pixels) wide.push_back(png_uint_16(v * 257));
        buffer = wide.data();
    }
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, buffer, 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, buffer, 0, nullptr));
    out.resize(size);
    return out;
}

Bytes rgba(int width, int height, std::uint8_t alpha) {
    Bytes p(std::size_t(width) * height * 4, 200);
    for (std::size_t i = 3; i < p.size(); i += 4) p[i] = alpha;
    return p;
}

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }

bool is_jpeg(const Bytes& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }
bool is_png(const Bytes& b) { return b.size() > 8 && std::memcmp(b.data(), "\x89PNG", 4) == 0; }

Size jpeg_size(const Bytes& b) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, s = 0, c = 0;
    tjDecompressHeader3(tj, b.data(), b.size(), &w, &h, &s, &c);
    tjDestroy(tj);
    return {w, h};
}

// Size, bit depth and colour type from the PNG's header chunk.
struct PngHead {
    Size size;
    int depth = 0, colour = 0;
};
PngHead png_head(const Bytes& b) {
    const auto u32 = [&](std::size_t at) { return int(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]); };
    return {{u32(16), u32(20)}, b[24], b[25]};
}

Bytes decode_rgb(const Bytes& b, Size size) {
    tjhandle tj = tjInitDecompress();
    Bytes rgb(std::size_t(size.width) * size.height * 3);
    tjDecompress2(tj, b.data(), b.size(), rgb.data(), size.width, 0, size.height, TJPF_RGB, 0);
    tjDestroy(tj);
    return rgb;
}

// A BMP by hand: 24-bit rows padded to four bytes, bottom-up.
Bytes bmp24(int width, int height) {
    const int stride = (width * 3 + 3) & ~3;
    const std::uint32_t size = 54 + std::uint32_t(stride) * height;
    Bytes b(size, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(width));
    put32(22, std::uint32_t(height));
    b[26] = 1;
    b[28] = 24;
    for (std::size_t i = 54; i < b.size(); ++i) b[i] = std::uint8_t(i * 7);
    return b;
}

// A BMP with a chosen bit depth; 16 and 32 bits use BI_BITFIELDS masks after the header.
Bytes bmp(int bits, int width, int height) {
    const int stride = ((width * bits + 31) / 32) * 4;
    const int colours = bits <= 8 ? (1 << bits) : 0;
    const bool fields = bits == 16 || bits == 32;
    const std::uint32_t header = 14 + 40 + (fields ? 12 : 0);
    const std::uint32_t offset = header + colours * 4;
    Bytes b(offset + std::size_t(stride) * height, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, std::uint32_t(b.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, std::uint32_t(width));
    put32(22, std::uint32_t(height));
    b[26] = 1;
    b[28] = std::uint8_t(bits);
    if (fields) {
        put32(30, 3);  // BI_BITFIELDS
        if (bits == 16)
            put32(54, 0x7C00), put32(58, 0x03E0), put32(62, 0x001F);
        else
            put32(54, 0x00FF0000), put32(58, 0x0000FF00), put32(62, 0x000000FF);
    }
    for (int i = 0; i < colours; ++i) put32(header + i * 4, std::uint32_t(i * 0x010101));
    for (std::size_t i = offset; i < b.size(); ++i) b[i] = std::uint8_t(0x80 | i);
    return b;
}

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

Bytes seed(const char* name) {
    std::ifstream in(std::filesystem::path(MIREVANE_SOURCE_DIR) / "fuzz/corpus/shrink_fuzz" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// --- The table of pictures ------------------------------------------------------------------

enum class Answer { NoCopy, Jpeg, Png };

struct Case {
    const char* name;
    Bytes input;
    std::uint32_t limit;
    Answer answer;
    Size size;
};

TEST(WallpaperShrink, CopiesFitTheLimitInTheRightFormat) {
    const auto rgb_png = [](int w, int h) { return png(Bytes(std::size_t(w) * h * 3, 120), w, h, PNG_FORMAT_RGB); };
    Bytes faint = rgba(600, 300, 255);
    faint[(150 * 600 + 300) * 4 + 3] = 254;
    const std::vector<Case> cases = {
        {"wide JPEG", jpeg(marked_rgb(3840, 1648), 3840, 1648), 1280, Answer::Jpeg, {1280, 549}},
        {"opaque PNG", rgb_png(1920, 1080), 1280, Answer::Jpeg, {1280, 720}},
        {"a side equal to the limit fits", rgb_png(1280, 800), 1280, Answer::NoCopy, {}},
        {"the narrow side stays at least 1", rgb_png(1, 5000), 160, Answer::Jpeg, {1, 160}},
        {"one faint pixel keeps transparency", png(faint, 600, 300, PNG_FORMAT_RGBA), 160, Answer::Png, {160, 80}},
        {"every alpha 255 is opaque",
         png(rgba(600, 300, 255), 600, 300, PNG_FORMAT_RGBA),
         160,
         Answer::Jpeg,
         {160, 80}},
        {"grey", png(Bytes(400 * 200, 90), 400, 200, PNG_FORMAT_GRAY), 100, Answer::Jpeg, {100, 50}},
        {"grey JPEG", jpeg(Bytes(400 * 200, 90), 400, 200, true), 100, Answer::Jpeg, {100, 50}},
        {"progressive JPEG",
         jpeg(marked_rgb(640, 480), 640, 480, false, TJFLAG_PROGRESSIVE),
         320,
         Answer::Jpeg,
         {320, 240}},
        {"orientation 8 turns",
         with_segment_after_soi(jpeg(marked_rgb(400, 200), 400, 200), exif_segment(8, false)),
         100,
         Answer::Jpeg,
         {50, 100}},
        {"orientation after a TEM marker",
         with_tem_after_soi(with_segment_after_soi(jpeg(marked_rgb(400, 200), 400, 200), exif_segment(8, true))),
         100,
         Answer::Jpeg,
         {50, 100}},
        {"stray bytes before the end marker",
         with_stray_bytes_before_end(jpeg(marked_rgb(320, 200), 320, 200)),
         100,
         Answer::Jpeg,
         {100, 63}},
        {"the decoder's most scans", progressive_with_scans(500), 4, Answer::Jpeg, {4, 4}},
        // 48 x 32 turned a quarter by an Exif chunk after 4 MiB of compressed text.
        {"compressed text passed over, the Exif after it kept",
         seed("compressed-text.png"),
         16,
         Answer::Jpeg,
         {11, 16}},
        {"BMP", bmp24(300, 100), 150, Answer::Jpeg, {150, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = wallpaper::shrink(c.input, c.limit);
        ASSERT_TRUE(result) << result.error().text;
        if (c.answer == Answer::NoCopy) {
            EXPECT_FALSE(result->has_value());
            continue;
        }
        ASSERT_TRUE(result->has_value());
        const Bytes& out = **result;
        if (c.answer == Answer::Jpeg) {
            ASSERT_TRUE(is_jpeg(out));
            EXPECT_EQ(jpeg_size(out), c.size);
        } else {
            ASSERT_TRUE(is_png(out));
            EXPECT_EQ(png_head(out).size, c.size);
        }
    }
}

TEST(WallpaperShrink, SixteenBitTransparencyStaysASixteenBitPng) {
    Bytes pixels = rgba(300, 200, 255);
    pixels[3] = 0;
    const auto result = wallpaper::shrink(png(pixels, 300, 200, PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_LINEAR), 150);
    ASSERT_TRUE(result && result->has_value());
    const auto head = png_head(**result);
    EXPECT_EQ(head.size, (Size{150, 100}));
    EXPECT_EQ(head.depth, 16);
    EXPECT_EQ(head.colour, PNG_COLOR_TYPE_RGB_ALPHA);
}

TEST(WallpaperShrink, ExifOrientationSixTurnsTheMarkedCornerUpright) {
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian Exif" : "big-endian Exif");
        const Bytes stored = with_segment_after_soi(jpeg(marked_rgb(4000, 3000), 4000, 3000), exif_segment(6, little));
        const auto result = wallpaper::shrink(stored, 1280);
        ASSERT_TRUE(result && result->has_value());
        const Size size = jpeg_size(**result);
        ASSERT_EQ(size, (Size{960, 1280}));
        // A quarter turn clockwise: the stored top-left corner shows at the top right.
        const Bytes rgb = decode_rgb(**result, size);
        const auto red_at = [&](int x, int y) { return rgb[(std::size_t(y) * size.width + x) * 3] > 150; };
        EXPECT_TRUE(red_at(size.width - 20, 20));
        EXPECT_FALSE(red_at(20, 20));
        EXPECT_FALSE(red_at(size.width - 20, size.height - 20));
    }
}

TEST(WallpaperShrink, TheCopyIsABaselineQualityNinetyJpegWithoutSubsampling) {
    const auto result = wallpaper::shrink(jpeg(marked_rgb(800, 400), 800, 400), 400);
    ASSERT_TRUE(result && result->has_value());
    const Bytes& out = **result;
    // Annex K's tables (in zigzag order, as the file stores them), scaled to 20 %.
    const int luminance[64] = {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
                               26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
                               56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
                               95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
    const int chrominance[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    std::vector<std::vector<int>> tables;
    bool baseline = false, progressive = false;
    std::vector<int> sampling;
    for (std::size_t at = 2; at + 4 <= out.size();) {
        const std::uint8_t marker = out[at + 1];
        const std::size_t length = std::size_t(out[at + 2]) << 8 | out[at + 3];
        if (marker == 0xDB) {
            for (std::size_t p = at + 4; p < at + 2 + length; p += 65) {
                EXPECT_EQ(out[p] >> 4, 0) << "8-bit table";
                tables.emplace_back(out.begin() + p + 1, out.begin() + p + 65);
            }
        }
        if (marker == 0xC0) baseline = true;
        if (marker == 0xC2) progressive = true;
        if (marker == 0xC0) {
            for (int c = 0; c < out[at + 9]; ++c) sampling.push_back(out[at + 11 + c * 3]);
        }
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    EXPECT_TRUE(baseline);
    EXPECT_FALSE(progressive);
    EXPECT_EQ(sampling, (std::vector<int>{0x11, 0x11, 0x11}));
    ASSERT_EQ(tables.size(), 2u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(tables[0][i], std::max(1, (20 * luminance[i] + 50) / 100)) << i;
        EXPECT_EQ(tables[1][i], std::max(1, (20 * chrominance[i] + 50) / 100)) << i;
    }
}

TEST(WallpaperShrink, BmpAtEveryBitDepth) {
    for (const int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        const auto result = wallpaper::shrink(bmp(bits, 64, 32), 16);
        ASSERT_TRUE(result) << result.error().text;
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(is_png(**result) ? png_head(**result).size : jpeg_size(**result), (Size{16, 8}));
    }
    // Rows stored top down (a negative height) make the same picture.
    Bytes top_down = bmp24(64, 32);
    for (int i = 0; i < 4; ++i) top_down[22 + i] = std::uint8_t(std::uint32_t(-32) >> (8 * i));
    const auto result = wallpaper::shrink(top_down, 16);
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(jpeg_size(**result), (Size{16, 8}));
}

TEST(WallpaperShrink, WebpWithAndWithoutAlpha) {
    const Bytes opaque = rgba(200, 100, 255);
    Bytes holes = opaque;
    holes[3] = 10;
    for (const auto& [pixels, expect_png] : {std::pair{opaque, false}, std::pair{holes, true}}) {
        std::uint8_t* out = nullptr;
        const std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), 200, 100, 200 * 4, &out);
        ASSERT_GT(size, 0u);
        const Bytes webp(out, out + size);
        WebPFree(out);
        const auto result = wallpaper::shrink(webp, 50);
        ASSERT_TRUE(result) << result.error().text;
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(is_png(**result), expect_png);
    }
}

TEST(WallpaperShrink, BadInputIsADecodingFailure) {
    const Bytes good = jpeg(marked_rgb(320, 200), 320, 200);
    const Bytes huge_jpeg = with_frame_size(good, 30000, 30000);
    Bytes cut_with_end = Bytes(good.begin(), good.begin() + good.size() / 2);
    cut_with_end.insert(cut_with_end.end(), {0xFF, 0xD9});
    Bytes huge_bmp = bmp24(4, 4);
    huge_bmp[18] = 0x30, huge_bmp[19] = 0x75, huge_bmp[22] = 0x30, huge_bmp[23] = 0x75;  // 30000 x 30000
    const Bytes a_png = png(Bytes(64 * 64 * 3, 1), 64, 64, PNG_FORMAT_RGB);
    Bytes bad_crc = a_png;
    bad_crc[40] ^= 0xFF;
    Bytes far_exif = exif_segment(6, true);
    far_exif[14] = 0xF0;  // the directory's offset lies past the block's end
    struct Case {
        const char* name;
        Bytes input;
    };
    const Case cases[] = {
        {"zero bytes", {}},
        {"not an image", text("hello, this is text")},
        {"GIF", text("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02"
                     "D\x01\0;"sv)},
        {"TIFF", text("II*\0\x08\0\0\0\0\0"sv)},
        {"HEIC", text("\0\0\0\x18"
                      "ftypheic\0\0\0\0mif1heic"sv)},
        {"truncated JPEG", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"JPEG cut short inside its scan, its end marker kept", cut_with_end},
        {"JPEG header only", Bytes(good.begin(), good.begin() + 4)},
        {"JPEG claiming 30000 x 30000", huge_jpeg},
        {"BMP claiming 30000 x 30000", huge_bmp},
        {"BMP header only", Bytes(huge_bmp.begin(), huge_bmp.begin() + 20)},
        {"truncated PNG", Bytes(a_png.begin(), a_png.end() - 20)},
        {"PNG signature only", Bytes(a_png.begin(), a_png.begin() + 8)},
        {"PNG with a damaged header chunk", bad_crc},
        {"WebP header only", text("RIFF\x10\0\0\0WEBPVP8 "sv)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = wallpaper::shrink(c.input, 100);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text.starts_with("decoding the wallpaper failed: ")) << result.error().text;
        EXPECT_GT(result.error().text.size(), std::string("decoding the wallpaper failed: ").size());
    }
    // A damaged Exif block only loses the orientation.
    const auto cut_exif = wallpaper::shrink(with_segment_after_soi(good, far_exif), 100);
    ASSERT_TRUE(cut_exif) << cut_exif.error().text;
    EXPECT_EQ(jpeg_size(**cut_exif), (Size{100, 63}));
}

// A PNG with no pixel data (an empty first data chunk) claiming a size and format.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour) {
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
    };
    const auto chunk = [&](const char* type, const Bytes& data) {
        put32(std::uint32_t(data.size()));
        const std::size_t start = b.size();
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), data.begin(), data.end());
        std::uint32_t crc = 0xFFFFFFFF;
        for (std::size_t i = start; i < b.size(); ++i) {
            crc ^= b[i];
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        put32(crc ^ 0xFFFFFFFF);
    };
    Bytes header;
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(std::uint8_t(v >> shift));
    header.insert(header.end(), {depth, colour, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", {});
    return b;
}

// Pictures whose headers promise more than the file or the memory limit holds are refused
// from their headers, before their pixels are allocated or made up: each answer at once.
TEST(WallpaperShrink, HostileHeadersAreRefusedBeforeAnyPixel) {
    Bytes no_pixels = bmp24(4, 4);
    no_pixels.resize(54);
    no_pixels[18] = 0x00, no_pixels[19] = 0x24, no_pixels[20] = 0xF4, no_pixels[21] = 0x00;  // 16 000 000 wide
    no_pixels[22] = 10, no_pixels[23] = 0;
    Bytes one_row_short = bmp24(5, 4);
    one_row_short.resize(one_row_short.size() - 16);
    Bytes most_negative_height = bmp24(4, 4);
    most_negative_height[22] = 0, most_negative_height[23] = 0, most_negative_height[24] = 0,
    most_negative_height[25] = 0x80;  // -2^31: top down, 2^31 rows
    constexpr auto short_bmp = "decoding the wallpaper failed: the BMP's pixel data is shorter than its header says";
    const Bytes huge_progressive =
        with_frame_size(jpeg(Bytes(64 * 64, 100), 64, 64, true, TJFLAG_PROGRESSIVE), 24000, 24000);
    struct Case {
        const char* name;
        Bytes input;
        std::string error;
    };
    const Case cases[] = {
        {"BMP of 16 000 000 x 10 without pixels", no_pixels, short_bmp},
        {"BMP a row short", one_row_short, short_bmp},
        {"top-down BMP 2^31 rows high", most_negative_height, short_bmp},
        {"truncated 24-bit BMP of 24 x 2 555 916", seed("truncated-24bit.bmp"), short_bmp},
        {"truncated 32-bit BMP", seed("truncated-32bit-fields.bmp"), short_bmp},
        {"truncated 4-bit BMP", seed("truncated-4bit-palette.bmp"), short_bmp},
        {"truncated top-down BMP", seed("truncated-24bit-top-down.bmp"), short_bmp},
        {"truncated BMP naming an unknown compression", seed("truncated-24bit-odd-compression.bmp"), short_bmp},
        {"BMP whose header itself is cut short", seed("truncated-1bit-short-header.bmp"), short_bmp},
        // The pixels alone would fill the limit exactly; the decoder's own buffers pass it.
        {"16-bit RGBA PNG of 8192 x 8192", png_header_only(8192, 8192, 16, 6),
         "decoding the wallpaper failed: a 8192 x 8192 picture needs more than the 512 MiB memory limit"},
        // Read as a segment, the TEM marker's "length" would be the next marker's bytes, hiding
        // the frame header behind it.
        {"progressive JPEG of 24000 x 24000 after a TEM marker", with_tem_after_soi(huge_progressive),
         "decoding the wallpaper failed: a 24000 x 24000 picture needs more than the 512 MiB memory limit"},
        {"progressive JPEG of 24000 x 24000 after RST and fill bytes",
         with_segment_after_soi(huge_progressive, {0xFF, 0xD3, 0xFF, 0xFF, 0xFF}),
         "decoding the wallpaper failed: a 24000 x 24000 picture needs more than the 512 MiB memory limit"},
        {"JPEG of 501 scans", progressive_with_scans(501),
         "decoding the wallpaper failed: the JPEG has more than 500 scans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.input.empty());
        const auto result = wallpaper::shrink(c.input, 1280);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.error);
    }
    // A last row without its padding is whole.
    Bytes unpadded = bmp24(5, 4);
    unpadded.resize(unpadded.size() - 1);
    const auto copy = wallpaper::shrink(unpadded, 2);
    ASSERT_TRUE(copy) << copy.error().text;
    EXPECT_EQ(jpeg_size(**copy), (Size{2, 2}));
}

// Segments of length 0 or 1, which libjpeg reads as their two length bytes and passes over:
// before the Exif segment they must not hide the orientation, and after the start marker they
// must not hide the scans from the counts made before decoding.
struct Splice {
    const char* name;
    Bytes bytes;
};

const Splice short_segments[] = {
    {"a comment of length 0", {0xFF, 0xFE, 0x00, 0x00}},
    {"a comment of length 1", {0xFF, 0xFE, 0x00, 0x01}},
    {"an APP1 of length 0", {0xFF, 0xE1, 0x00, 0x00}},
    {"an APP0 of length 1, then fill bytes", {0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xFF}},
    {"an APP14 of length 0, then a stray byte", {0xFF, 0xEE, 0x00, 0x00, 0x12}},
    {"a TEM marker, then a comment of length 0", {0xFF, 0x01, 0xFF, 0xFE, 0x00, 0x00}},
};

TEST(WallpaperShrink, ShortSegmentsBeforeTheExifKeepTheOrientation) {
    const Bytes turned = with_segment_after_soi(jpeg(marked_rgb(400, 200), 400, 200), exif_segment(6, true));
    for (const auto& c : short_segments) {
        SCOPED_TRACE(c.name);
        const auto result = wallpaper::shrink(with_segment_after_soi(turned, c.bytes), 100);
        ASSERT_TRUE(result) << result.error().text;
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(jpeg_size(**result), (Size{50, 100}));
    }
}

// The first of the scans `progressive_with_scans` adds names a component the frame lacks, which
// the decoder refuses on reaching it: a count made before decoding answers first.
Bytes with_first_added_scan_unknown(Bytes file) {
    const Bytes added{0xFF, 0xDA, 0, 8, 1, 1, 0x00, 1, 63, 0x00};
    const auto at = std::search(file.begin(), file.end(), added.begin(), added.end());
    if (at == file.end()) cannot_make("no added scan to name an unknown component");
    at[5] = 9;
    return file;
}

// Over the budget of blocks that a JPEG's scans may decode, a picture is refused from its
// headers; an ordinary progressive photo at the largest size the memory limit takes is not: its
// decoding begins, and finds the small picture's data missing.
TEST(WallpaperShrink, JpegScansAreBoundedBeforeDecoding) {
    constexpr auto too_many_scans = "decoding the wallpaper failed: the JPEG has more than 500 scans";
    constexpr auto too_much_work =
        "decoding the wallpaper failed: the JPEG's scans decode more than 64000000 blocks in all";
    constexpr auto data_missing = "decoding the wallpaper failed: Corrupt JPEG data: premature end of data segment";
    const Bytes scans_501 = with_first_added_scan_unknown(progressive_with_scans(501));
    // 4 000 000 blocks, in the encoder's 6 scans, in 16 (the budget itself) and in 17.
    const Bytes grey_6 = with_frame_size(jpeg(Bytes(64 * 64, 100), 64, 64, true, TJFLAG_PROGRESSIVE), 16000, 16000);
    const Bytes grey_16 = with_frame_size(progressive_with_scans(16), 16000, 16000);
    const Bytes grey_17 = with_frame_size(progressive_with_scans(17), 16000, 16000);
    struct Case {
        std::string name;
        Bytes input;
        std::string error;
    };
    std::vector<Case> cases = {
        {"501 scans", scans_501, too_many_scans},
        {"17 scans of 16000 x 16000", grey_17, too_much_work},
        {"one scan of 60000 x 60000, colours at half size",
         with_frame_size(jpeg(marked_rgb(64, 64), 64, 64), 60000, 60000), too_much_work},
        {"a progressive photo of 13000 x 13000, colours at half size",
         with_frame_size(jpeg(marked_rgb(64, 64), 64, 64, false, TJFLAG_PROGRESSIVE), 13000, 13000), data_missing},
        {"6 scans of 16000 x 16000", grey_6, data_missing},
        {"16 scans of 16000 x 16000", grey_16, data_missing},
    };
    for (const auto& c : short_segments) {
        cases.push_back(
            {"501 scans after " + std::string(c.name), with_segment_after_soi(scans_501, c.bytes), too_many_scans});
        cases.push_back({"17 scans of 16000 x 16000 after " + std::string(c.name),
                         with_segment_after_soi(grey_17, c.bytes), too_much_work});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = wallpaper::shrink(c.input, 1280);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.error);
    }
}

// Scaled by libjpeg-turbo first and then filtered, a JPEG's copy has the size and the look of
// one filtered from the whole picture.
TEST(WallpaperShrink, LargeJpegsAreDecodedScaledDown) {
    for (const auto& [width, height, limit, size] :
         {std::tuple{4000, 3000, 160u, Size{160, 120}}, std::tuple{1000, 1000, 160u, Size{160, 160}},
          std::tuple{3840, 1648, 1280u, Size{1280, 549}}}) {
        SCOPED_TRACE(width);
        const auto result = wallpaper::shrink(jpeg(marked_rgb(width, height), width, height), limit);
        ASSERT_TRUE(result) << result.error().text;
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(jpeg_size(**result), size);
        // The mark still fills the top-left quarter: red there, dark blue beyond.
        const Bytes rgb = decode_rgb(**result, size);
        const auto at = [&](int x, int y) { return &rgb[(std::size_t(y) * size.width + x) * 3]; };
        EXPECT_GT(at(size.width / 8, size.height / 8)[0], 200);
        EXPECT_LT(at(size.width * 3 / 4, size.height * 3 / 4)[0], 40);
        EXPECT_GT(at(size.width * 3 / 4, size.height * 3 / 4)[2], 60);
    }
}

}  // namespace
