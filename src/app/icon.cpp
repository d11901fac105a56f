/*
 * Turns the compiled-in .ico group into a window icon. icon_image walks the .ico directory for the
 * first entry of exactly the asked size and returns a view into the caller's bytes, not a copy.
 * decode_png checks the PNG signature and the header's size before libpng allocates, then decodes
 * to RGBA. default_window_icon chains the two over the embedded group and answers none on any
 * failure.
 */
#include "app/icon.hpp"

#include <png.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace app {
namespace {

// Icon images are at most 256 px square; a larger header is refused before anything is allocated.
constexpr std::uint32_t max_icon_side = 256;

// Little-endian read of two bytes; the caller must have checked that at + 1 lies inside the span.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8;
}

// Bytes 10 00 00 00 read as 0x10 | 0x0000 << 16 = 16.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Frees what libpng holds for an image however reading it ends.
struct PngImage {
    // PNG_IMAGE_VERSION must be set before png_image_begin_read_from_memory. Copies are deleted so
    // png_image_free runs exactly once.
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
    ~PngImage() { png_image_free(&image); }
};

}  // namespace

util::Result<std::span<const std::uint8_t>> icon_image(std::span<const std::uint8_t> ico, int size) {
    constexpr std::size_t header = 6, entry = 16;
    // An .ico header is reserved 0, type 1, then the entry count, each a 16-bit little-endian
    // value.
    if (ico.size() < header || le16(ico, 0) != 0 || le16(ico, 2) != 1)
        return util::Error{"the icon group isn't an .ico file"};
    const std::size_t count = le16(ico, 4);
    // The count is at most 65535, so count * 16 can't overflow, and every directory read below
    // stays inside the span.
    if (count == 0 || ico.size() < header + count * entry)
        return util::Error{"the icon group's directory is cut short"};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = header + i * entry;
        // A side of 256 px is stored as 0.
        const int width = ico[at] == 0 ? 256 : ico[at];
        const int height = ico[at + 1] == 0 ? 256 : ico[at + 1];
        if (width != size || height != size) continue;
        // Each entry keeps its byte length at +8 and its offset at +12. Widened to 64 bits, their
        // sum can't wrap.
        const std::uint64_t bytes = le32(ico, at + 8);
        const std::uint64_t offset = le32(ico, at + 12);
        if (bytes == 0 || offset + bytes > ico.size())
            return util::Error{"the icon group's " + std::to_string(size) + " px image lies outside the file"};
        // The span points into ico, so the caller must keep the group's bytes alive while using
        // it.
        return ico.subspan(offset, bytes);
    }
    // FIXME: Windows scales the nearest image to a size the group lacks; this stand-in has none then.
    return util::Error{"the icon group holds no " + std::to_string(size) + " px image"};
}

util::Result<Icon> decode_png(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < sizeof signature || !std::equal(std::begin(signature), std::end(signature), png.begin()))
        return util::Error{"the icon image isn't a PNG"};
    PngImage reader;
    png_image& image = reader.image;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return util::Error{std::string("the icon image can't be read: ") + image.message};
    // 256 x 256 RGBA comes to 262144 bytes at most, checked before resize allocates anything.
    if (image.width == 0 || image.height == 0 || image.width > max_icon_side || image.height > max_icon_side)
        return util::Error{"the icon image is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                           " px; an icon is at most 256 x 256 px"};
    image.format = PNG_FORMAT_RGBA;
    Icon icon;
    icon.width = image.width;
    icon.height = image.height;
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means packed rows, width * 4 bytes each, matching PNG_IMAGE_SIZE.
    if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr))
        return util::Error{std::string("the icon image can't be read: ") + image.message};
    return icon;
}

std::optional<Icon> default_window_icon(int large_icon_size) {
    const int size = large_icon_size < 1 ? 32 : large_icon_size;
    const auto image = icon_image(embedded_icon(), size);
    if (!image) return std::nullopt;
    auto icon = decode_png(*image);
    // The PNG's own header can disagree with the directory entry's size; such an image is refused
    // too.
    if (!icon || icon->width != std::uint32_t(size) || icon->height != std::uint32_t(size)) return std::nullopt;
    return std::move(*icon);
}

}  // namespace app
