#include "wallpaper/shrink.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace wallpaper {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A decoded picture: rows of interleaved samples, 8 or 16 bits each (16-bit in host order).
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    bool sixteen = false;
    std::vector<std::uint8_t> p8;
    std::vector<std::uint16_t> p16;

    bool has_alpha() const { return channels == 2 || channels == 4; }
    std::size_t samples() const { return std::size_t{width} * height * channels; }
};

util::Error decode_error(std::string_view what) {
    return util::Error{"decoding the wallpaper failed: " + std::string(what)};
}

// Refuses a picture whose pixels would pass the limit, before anything is allocated.
util::Result<void> check_memory(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                                std::uint64_t bytes_per_sample) {
    if (width == 0 || height == 0) return decode_error("the picture has no pixels");
    const std::uint64_t need = width * height * channels * bytes_per_sample;
    if (need > decode_memory_limit)
        return decode_error("a " + std::to_string(width) + " x " + std::to_string(height) +
                            " picture needs more than the 512 MiB memory limit");
    return {};
}

bool starts_with(Bytes bytes, std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

enum class Format { Jpeg, Png, Webp, Bmp, Unknown };

Format sniff(Bytes bytes) {
    if (starts_with(bytes, 0, "\xFF\xD8\xFF")) return Format::Jpeg;
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1A\n")) return Format::Png;
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return Format::Webp;
    if (starts_with(bytes, 0, "BM")) return Format::Bmp;
    return Format::Unknown;
}

// --- Exif orientation -------------------------------------------------------------------------

// The orientation (1 to 8) recorded in IFD0 of a TIFF-structured Exif block; 1 when absent or
// unreadable. Every offset is checked against the block.
int exif_orientation(Bytes tiff) {
    if (tiff.size() < 8) return 1;
    bool little;
    if (starts_with(tiff, 0, "II*\0"))
        little = true;
    else if (starts_with(tiff, 0, "MM\0*"))
        little = false;
    else
        return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t(tiff[at]) | (std::uint32_t(tiff[at + 1]) << 8) |
                            (std::uint32_t(tiff[at + 2]) << 16) | (std::uint32_t(tiff[at + 3]) << 24)
                      : (std::uint32_t(tiff[at]) << 24) | (std::uint32_t(tiff[at + 1]) << 16) |
                            (std::uint32_t(tiff[at + 2]) << 8) | std::uint32_t(tiff[at + 3]);
    };
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > tiff.size()) return 1;
    const std::uint32_t count = u16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + 2 + std::uint64_t{i} * 12;
        if (entry + 12 > tiff.size()) return 1;
        if (u16(entry) != 0x0112) continue;
        if (u16(entry + 2) != 3 || u32(entry + 4) < 1) return 1;  // SHORT, value held in place
        const std::uint32_t value = u16(entry + 8);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

// Strips the "Exif\0\0" header that JPEG always and WebP sometimes put before the TIFF data.
Bytes without_exif_prefix(Bytes block) {
    constexpr std::string_view prefix{"Exif\0\0", 6};
    return starts_with(block, 0, prefix) ? block.subspan(prefix.size()) : block;
}

// The orientation of a JPEG's APP1 Exif segment; the markers are walked up to the image data.
int jpeg_orientation(Bytes jpeg) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return 1;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data or its end: no Exif before it
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return 1;
        const Bytes segment = jpeg.subspan(at + 4, length - 2);
        if (marker == 0xE1 && starts_with(segment, 0, std::string_view{"Exif\0\0", 6}))
            return exif_orientation(without_exif_prefix(segment));
        at += 2 + length;
    }
    return 1;
}

// --- Decoders ---------------------------------------------------------------------------------

struct TjHandle {
    void operator()(void* handle) const { tjDestroy(handle); }
};

util::Result<Picture> decode_jpeg(Bytes bytes) {
    std::unique_ptr<void, TjHandle> tj(tjInitDecompress());
    if (!tj) return decode_error(tjGetErrorStr2(nullptr));
    auto* data = const_cast<unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsamp, &colorspace) != 0)
        return decode_error(tjGetErrorStr2(tj.get()));
    Picture picture;
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    picture.channels = colorspace == TJCS_GRAY ? 1 : 3;
    if (auto ok = check_memory(picture.width, picture.height, picture.channels, 1); !ok) return ok.error();
    picture.p8.resize(picture.samples());
    const int format = picture.channels == 1 ? TJPF_GRAY : TJPF_RGB;
    if (tjDecompress2(tj.get(), data, size, picture.p8.data(), width, 0, height, format,
                      TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0)
        return decode_error(tjGetErrorStr2(tj.get()));
    return picture;
}

// libpng reports errors by a long jump to the setjmp in png_decode below; nothing between
// them owns a resource with a destructor, and the message is kept in the reader's record.
struct PngReader {
    Bytes bytes;
    std::size_t at = 0;
    char message[256] = {};
};

void png_fail(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (reader->bytes.size() - reader->at < length) png_error(png, "the file ends early");
    std::memcpy(out, reader->bytes.data() + reader->at, length);
    reader->at += length;
}

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int channels = 0, depth = 0;
    int orientation = 1;
};

// The part that may be jumped out of: plain locals only. `allocate` runs between the header
// and the pixels so the memory check happens before any pixel buffer exists.
bool png_decode(png_structp png, png_infop info, PngHeader& header,
                bool (*allocate)(void* context, const PngHeader&, std::vector<png_bytep>& rows), void* context,
                std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_set_chunk_malloc_max(png, 64u * 1024 * 1024);
    png_read_info(png, info);
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.channels = png_get_channels(png, info);
    header.depth = png_get_bit_depth(png, info);
    png_bytep exif = nullptr;
    png_uint_32 exif_length = 0;
    if (png_get_eXIf_1(png, info, &exif_length, &exif) != 0 && exif)
        header.orientation = exif_orientation(Bytes(exif, exif_length));
    if (!allocate(context, header, rows)) return false;
    png_read_image(png, rows.data());
    png_read_end(png, info);
    if (header.orientation == 1 && png_get_eXIf_1(png, info, &exif_length, &exif) != 0 && exif)
        header.orientation = exif_orientation(Bytes(exif, exif_length));
    return true;
}

struct PngAllocation {
    Picture* picture;
    std::optional<util::Error> refused;
};

bool png_allocate(void* context, const PngHeader& header, std::vector<png_bytep>& rows) {
    auto& allocation = *static_cast<PngAllocation*>(context);
    Picture& picture = *allocation.picture;
    picture.width = header.width;
    picture.height = header.height;
    picture.channels = static_cast<std::uint32_t>(header.channels);
    picture.sixteen = header.depth == 16;
    if (auto ok = check_memory(header.width, header.height, picture.channels, picture.sixteen ? 2 : 1); !ok) {
        allocation.refused = ok.error();
        return false;
    }
    const std::size_t stride = std::size_t{header.width} * picture.channels;
    rows.resize(header.height);
    if (picture.sixteen) {
        picture.p16.resize(picture.samples());
        for (std::size_t y = 0; y < header.height; ++y)
            rows[y] = reinterpret_cast<png_bytep>(picture.p16.data() + y * stride);
    } else {
        picture.p8.resize(picture.samples());
        for (std::size_t y = 0; y < header.height; ++y) rows[y] = picture.p8.data() + y * stride;
    }
    return true;
}

struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

util::Result<std::pair<Picture, int>> decode_png(Bytes bytes) {
    PngReader reader{bytes, 0, {}};
    PngRead read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_fail, png_ignore_warning);
    if (!read.png) return decode_error("the PNG reader couldn't be created");
    read.info = png_create_info_struct(read.png);
    if (!read.info) return decode_error("the PNG reader couldn't be created");
    png_set_read_fn(read.png, &reader, png_read_bytes);
    Picture picture;
    PngAllocation allocation{&picture, std::nullopt};
    PngHeader header;
    std::vector<png_bytep> rows;
    if (!png_decode(read.png, read.info, header, png_allocate, &allocation, rows)) {
        if (allocation.refused) return *allocation.refused;
        return decode_error(reader.message[0] ? reader.message : "the PNG is damaged");
    }
    return std::pair{std::move(picture), header.orientation};
}

struct WebpDemux {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

util::Result<std::pair<Picture, int>> decode_webp(Bytes bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return decode_error("the WebP header can't be read");
    if (features.has_animation) return decode_error("an animated WebP isn't supported");
    int orientation = 1;
    const WebPData data{bytes.data(), bytes.size()};
    if (std::unique_ptr<WebPDemuxer, WebpDemux> demux(WebPDemux(&data)); demux) {
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
            orientation = exif_orientation(without_exif_prefix(Bytes(chunk.chunk.bytes, chunk.chunk.size)));
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }
    Picture picture;
    picture.width = static_cast<std::uint32_t>(features.width);
    picture.height = static_cast<std::uint32_t>(features.height);
    picture.channels = features.has_alpha ? 4 : 3;
    if (auto ok = check_memory(picture.width, picture.height, picture.channels, 1); !ok) return ok.error();
    picture.p8.resize(picture.samples());
    const int stride = static_cast<int>(picture.width * picture.channels);
    const auto* decoded =
        features.has_alpha
            ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.p8.data(), picture.p8.size(), stride)
            : WebPDecodeRGBInto(bytes.data(), bytes.size(), picture.p8.data(), picture.p8.size(), stride);
    if (!decoded) return decode_error("the WebP image data is damaged");
    return std::pair{std::move(picture), orientation};
}

util::Result<Picture> decode_bmp(Bytes bytes) {
    if (bytes.size() > std::size_t{INT32_MAX}) return decode_error("the BMP is too large");
    const auto* data = bytes.data();
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels)) return decode_error(stbi_failure_reason());
    if (auto ok = check_memory(std::uint32_t(width), std::uint32_t(height), std::uint32_t(channels), 1); !ok)
        return ok.error();
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, length, &width, &height, &channels, 0),
                                                     stbi_image_free);
    if (!pixels) return decode_error(stbi_failure_reason());
    Picture picture;
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    picture.channels = static_cast<std::uint32_t>(channels);
    picture.p8.assign(pixels.get(), pixels.get() + picture.samples());
    return picture;
}

util::Result<std::pair<Picture, int>> decode(Bytes bytes) {
    switch (sniff(bytes)) {
        case Format::Jpeg: {
            auto picture = decode_jpeg(bytes);
            if (!picture) return picture.error();
            return std::pair{std::move(*picture), jpeg_orientation(bytes)};
        }
        case Format::Png: return decode_png(bytes);
        case Format::Webp: return decode_webp(bytes);
        case Format::Bmp: {
            auto picture = decode_bmp(bytes);
            if (!picture) return picture.error();
            return std::pair{std::move(*picture), 1};
        }
        case Format::Unknown: break;
    }
    if (bytes.empty()) return decode_error("the file is empty");
    return decode_error("the image format isn't one of JPEG, PNG, WebP or BMP");
}

// --- Orientation, scaling --------------------------------------------------------------------

template <class T>
void orient_samples(const std::vector<T>& in, std::vector<T>& out, const Picture& source, int orientation) {
    const std::size_t w = source.width, h = source.height, c = source.channels;
    const bool swapped = orientation >= 5;
    const std::size_t ow = swapped ? h : w;
    out.resize(in.size());
    for (std::size_t y = 0; y < (swapped ? w : h); ++y) {
        for (std::size_t x = 0; x < ow; ++x) {
            std::size_t sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                case 8: sx = w - 1 - y, sy = x; break;
                default: break;
            }
            std::copy_n(&in[(sy * w + sx) * c], c, &out[(y * ow + x) * c]);
        }
    }
}

Picture orient(Picture picture, int orientation) {
    if (orientation <= 1 || orientation > 8) return picture;
    Picture out;
    out.channels = picture.channels;
    out.sixteen = picture.sixteen;
    out.width = orientation >= 5 ? picture.height : picture.width;
    out.height = orientation >= 5 ? picture.width : picture.height;
    if (picture.sixteen)
        orient_samples(picture.p16, out.p16, picture, orientation);
    else
        orient_samples(picture.p8, out.p8, picture, orientation);
    return out;
}

// The triangle filter's taps for one axis: for each output position, the first source index
// and the normalised weights of the source samples it averages.
struct Taps {
    std::vector<std::size_t> first;
    std::vector<std::vector<float>> weights;
};

Taps taps(std::uint32_t source, std::uint32_t target) {
    Taps t;
    t.first.resize(target);
    t.weights.resize(target);
    const double ratio = double(source) / double(target);
    const double scale = std::max(ratio, 1.0);
    for (std::uint32_t i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * ratio;
        const auto left = static_cast<std::int64_t>(std::floor(centre - scale));
        const auto right = static_cast<std::int64_t>(std::ceil(centre + scale));
        const std::size_t from = static_cast<std::size_t>(std::clamp<std::int64_t>(left, 0, source - 1));
        const std::size_t to = static_cast<std::size_t>(std::clamp<std::int64_t>(right, from + 1, source));
        std::vector<float> w;
        double sum = 0;
        for (std::size_t j = from; j < to; ++j) {
            const double d = std::abs((double(j) + 0.5 - centre) / scale);
            const double k = d < 1 ? 1 - d : 0;
            w.push_back(static_cast<float>(k));
            sum += k;
        }
        if (sum <= 0) {
            // The nearest source sample alone.
            std::fill(w.begin(), w.end(), 0.0f);
            const auto nearest = std::min<std::size_t>(static_cast<std::size_t>(centre), source - 1);
            w[nearest - from] = 1.0f;
        } else {
            for (float& x : w) x = static_cast<float>(x / sum);
        }
        t.first[i] = from;
        t.weights[i] = std::move(w);
    }
    return t;
}

template <class T>
std::vector<T> resize_samples(const std::vector<T>& in, const Picture& source, std::uint32_t width,
                              std::uint32_t height) {
    const std::size_t c = source.channels;
    const Taps vertical = taps(source.height, height);
    const Taps horizontal = taps(source.width, width);
    // Vertically into floating point, then horizontally.
    std::vector<float> middle(std::size_t{source.width} * height * c, 0.0f);
    const std::size_t row = std::size_t{source.width} * c;
    for (std::size_t y = 0; y < height; ++y) {
        float* out = &middle[y * row];
        const auto& w = vertical.weights[y];
        for (std::size_t k = 0; k < w.size(); ++k) {
            const T* src = &in[(vertical.first[y] + k) * row];
            const float weight = w[k];
            for (std::size_t i = 0; i < row; ++i) out[i] += weight * static_cast<float>(src[i]);
        }
    }
    constexpr float top = float(std::numeric_limits<T>::max());
    std::vector<T> result(std::size_t{width} * height * c);
    for (std::size_t y = 0; y < height; ++y) {
        const float* src = &middle[y * row];
        for (std::size_t x = 0; x < width; ++x) {
            const auto& w = horizontal.weights[x];
            const std::size_t first = horizontal.first[x];
            for (std::size_t ch = 0; ch < c; ++ch) {
                float sum = 0;
                for (std::size_t k = 0; k < w.size(); ++k) sum += w[k] * src[(first + k) * c + ch];
                result[(y * width + x) * c + ch] = static_cast<T>(std::clamp(std::round(sum), 0.0f, top));
            }
        }
    }
    return result;
}

Picture resize(const Picture& picture, std::uint32_t width, std::uint32_t height) {
    Picture out;
    out.width = width;
    out.height = height;
    out.channels = picture.channels;
    out.sixteen = picture.sixteen;
    if (picture.sixteen)
        out.p16 = resize_samples(picture.p16, picture, width, height);
    else
        out.p8 = resize_samples(picture.p8, picture, width, height);
    return out;
}

std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

std::uint8_t sample8(const Picture& picture, std::size_t i) {
    return picture.sixteen ? to8(picture.p16[i]) : picture.p8[i];
}

// A pixel whose alpha, at 8 bits, is below 255.
bool has_transparent_pixel(const Picture& picture) {
    if (!picture.has_alpha()) return false;
    const std::size_t c = picture.channels;
    for (std::size_t i = c - 1; i < picture.samples(); i += c)
        if (sample8(picture, i) != 255) return true;
    return false;
}

// --- Encoders ---------------------------------------------------------------------------------

util::Error encode_error(std::string_view what) {
    return util::Error{"encoding the smaller copy failed: " + std::string(what)};
}

util::Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& picture) {
    std::vector<std::uint8_t> rgb(std::size_t{picture.width} * picture.height * 3);
    const std::size_t pixels = std::size_t{picture.width} * picture.height;
    const std::size_t c = picture.channels;
    for (std::size_t p = 0; p < pixels; ++p) {
        for (std::size_t ch = 0; ch < 3; ++ch) {
            // Grey fills all three; alpha is dropped.
            const std::size_t from = c >= 3 ? ch : 0;
            rgb[p * 3 + ch] = sample8(picture, p * c + from);
        }
    }
    std::unique_ptr<void, TjHandle> tj(tjInitCompress());
    if (!tj) return encode_error(tjGetErrorStr2(nullptr));
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), rgb.data(), static_cast<int>(picture.width), 0, static_cast<int>(picture.height),
                    TJPF_RGB, &jpeg, &size, TJSAMP_444, 90, TJFLAG_ACCURATEDCT) != 0) {
        tjFree(jpeg);
        return encode_error(tjGetErrorStr2(tj.get()));
    }
    std::vector<std::uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    return out;
}

struct PngWriter {
    std::vector<std::uint8_t>* out;
    char message[256] = {};
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    writer->out->insert(writer->out->end(), data, data + length);
}

void png_flush_nothing(png_structp) {}

void png_write_fail(png_structp png, png_const_charp message) {
    auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(writer->message, sizeof writer->message, "%s", message);
    png_longjmp(png, 1);
}

bool png_encode(png_structp png, png_infop info, const Picture& picture, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int colour = picture.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, picture.width, picture.height, picture.sixteen ? 16 : 8, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (picture.sixteen) png_set_swap(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}

struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

util::Result<std::vector<std::uint8_t>> encode_png(const Picture& picture) {
    std::vector<std::uint8_t> out;
    PngWriter writer{&out, {}};
    PngWrite write;
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, png_write_fail, png_ignore_warning);
    if (!write.png) return encode_error("the PNG writer couldn't be created");
    write.info = png_create_info_struct(write.png);
    if (!write.info) return encode_error("the PNG writer couldn't be created");
    png_set_write_fn(write.png, &writer, png_write_bytes, png_flush_nothing);
    std::vector<png_bytep> rows(picture.height);
    const std::size_t stride = std::size_t{picture.width} * picture.channels;
    for (std::size_t y = 0; y < picture.height; ++y) {
        rows[y] = picture.sixteen
                      ? reinterpret_cast<png_bytep>(const_cast<std::uint16_t*>(picture.p16.data() + y * stride))
                      : const_cast<png_bytep>(picture.p8.data() + y * stride);
    }
    if (!png_encode(write.png, write.info, picture, rows)) return encode_error(writer.message);
    return out;
}

}  // namespace

util::Result<std::optional<std::vector<std::uint8_t>>> shrink(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t limit) {
    auto decoded = decode(bytes);
    if (!decoded) return decoded.error();
    Picture picture = orient(std::move(decoded->first), decoded->second);
    if (std::max(picture.width, picture.height) <= limit) return std::optional<std::vector<std::uint8_t>>{};

    // Transparency is judged on the picture as decoded: scaling could average a faint pixel away.
    const bool transparent = has_transparent_pixel(picture);

    const double ratio = std::min(double(limit) / picture.width, double(limit) / picture.height);
    const auto side = [&](std::uint32_t v) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(double(v) * ratio)));
    };
    const Picture small = resize(picture, side(picture.width), side(picture.height));
    picture = Picture{};

    auto encoded = transparent ? encode_png(small) : encode_jpeg(small);
    if (!encoded) return encoded.error();
    return std::optional(std::move(*encoded));
}

}  // namespace wallpaper
