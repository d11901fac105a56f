#include "wallpaper/shrink.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

// libjpeg's headers in this order, after FILE is declared.
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct Free {
    void operator()(void* memory) const { std::free(memory); }
};

// A decoded picture: rows of interleaved samples, 8 or 16 bits each (16-bit in host order), in
// one block of memory taken with malloc, so a decoder's own block (stb's) is kept, not copied.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    bool sixteen = false;
    std::unique_ptr<void, Free> memory;

    bool has_alpha() const { return channels == 2 || channels == 4; }
    std::size_t samples() const { return std::size_t{width} * height * channels; }
    std::size_t bytes() const { return samples() * (sixteen ? 2 : 1); }
    // False when the memory can't be had.
    bool allocate() {
        memory.reset(std::malloc(std::max<std::size_t>(bytes(), 1)));
        return memory != nullptr;
    }
    template <class T>
    T* data() const {
        return static_cast<T*>(memory.get());
    }
    std::uint8_t* p8() const { return data<std::uint8_t>(); }
    std::uint16_t* p16() const { return data<std::uint16_t>(); }
};

util::Error decode_error(std::string_view what) {
    return util::Error{"decoding the wallpaper failed: " + std::string(what)};
}

// The smaller copy's side for a side of the upright picture: every side is scaled by the same
// ratio, so a stored side gives its own target whichever way the picture is turned.
struct Target {
    double ratio = 1;
    std::uint32_t side(std::uint32_t v) const {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(double(v) * ratio)));
    }
};

// None when the picture fits the limit already.
std::optional<Target> target_for(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
    if (std::max(width, height) <= limit) return std::nullopt;
    return Target{std::min(double(limit) / width, double(limit) / height)};
}

// What shrinking one picture holds in memory at once, for the memory limit: the decoder's own
// buffers with the decoded pixels; then the decoded pixels with the filter's taps, one filtered
// row and the smaller copy; then, the decoded pixels gone, the copy with its RGB form and its
// encoding.
struct Footprint {
    std::uint64_t decoder = 0;  // bytes the decoder keeps beside the pixels it answers
    std::uint64_t width = 0, height = 0, channels = 0, sample_bytes = 1;  // as decoded
    std::uint64_t full_width = 0, full_height = 0;                        // as stored
    std::uint32_t limit = 0;

    std::uint64_t peak() const {
        const std::uint64_t decoded = width * height * channels * sample_bytes;
        const std::uint64_t decoding = decoder + decoded;
        const auto target = target_for(std::uint32_t(full_width), std::uint32_t(full_height), limit);
        if (!target) return decoding;
        const std::uint64_t tw = target->side(std::uint32_t(full_width));
        const std::uint64_t th = target->side(std::uint32_t(full_height));
        const std::uint64_t small = tw * th * channels * sample_bytes;
        // Each output sample's weights span about twice the reduction: two floats per source
        // sample and per target sample, with a small list per target sample.
        const std::uint64_t taps = (2 * (width + height) + 2 * (tw + th)) * 4 + (tw + th) * 48;
        const std::uint64_t row = std::max(width, height) * channels * 4;
        const std::uint64_t scaling = decoded + taps + row + small;
        const std::uint64_t encoding = small + 3 * tw * th + 3 * tw * th + 64 * 1024;
        return std::max({decoding, scaling, encoding});
    }
};

// Refuses a picture whose shrinking would pass the limit, before its pixels are allocated.
util::Result<void> check_memory(const Footprint& footprint) {
    if (footprint.full_width == 0 || footprint.full_height == 0) return decode_error("the picture has no pixels");
    if (footprint.peak() > decode_memory_limit)
        return decode_error("a " + std::to_string(footprint.full_width) + " x " +
                            std::to_string(footprint.full_height) +
                            " picture needs more than the 512 MiB memory limit");
    return {};
}

// Refuses what would pass the limit, then takes the picture's memory.
util::Result<void> allocate_within_limit(Picture& picture, const Footprint& footprint) {
    if (auto ok = check_memory(footprint); !ok) return ok;
    if (!picture.allocate()) return decode_error("out of memory");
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

// --- JPEG markers -----------------------------------------------------------------------------

constexpr std::uint8_t jpeg_sos = 0xDA;
constexpr std::uint8_t jpeg_eoi = 0xD9;
constexpr std::uint8_t jpeg_app1 = 0xE1;

// One marker as a decoder meets it: its code and, for a marker with a length, its segment.
struct JpegMarker {
    std::uint8_t code = 0;
    Bytes segment;
};

// A JPEG's markers after its SOI, found the way libjpeg finds them: bytes that aren't part of a
// marker (entropy-coded data, stray bytes) are passed over, a run of 0xFF is fill before a
// marker and 0xFF 0x00 is a stuffed byte of entropy-coded data; TEM, RST0-7, SOI and EOI stand
// alone, and every other marker is followed by a two-byte length that counts itself. A length
// of 0 or 1 holds nothing: libjpeg reads the two bytes and looks for the next marker after them
// (where the marker's own reader doesn't refuse it, which ends the decoding anyway).
class JpegMarkers {
public:
    explicit JpegMarkers(Bytes jpeg) : jpeg_(jpeg) {}

    // None at EOI, at the file's end or at a segment whose length runs past it.
    std::optional<JpegMarker> next() {
        const std::size_t size = jpeg_.size();
        while (at_ < size) {
            if (jpeg_[at_] != 0xFF) {
                const void* found = std::memchr(jpeg_.data() + at_, 0xFF, size - at_);
                at_ = found ? std::size_t(static_cast<const std::uint8_t*>(found) - jpeg_.data()) : size;
                continue;
            }
            while (at_ < size && jpeg_[at_] == 0xFF) ++at_;
            if (at_ == size) break;
            const std::uint8_t code = jpeg_[at_++];
            if (code == 0x00) continue;
            if (code == jpeg_eoi) break;
            if (code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) return JpegMarker{code, {}};
            if (size - at_ < 2) break;
            const std::size_t length = std::max<std::size_t>((std::size_t{jpeg_[at_]} << 8) | jpeg_[at_ + 1], 2);
            if (length > size - at_) break;
            const JpegMarker marker{code, jpeg_.subspan(at_ + 2, length - 2)};
            at_ += length;
            return marker;
        }
        at_ = size;
        return std::nullopt;
    }

private:
    Bytes jpeg_;
    std::size_t at_ = 2;
};

// libjpeg-turbo refuses a progressive picture past this many scans when asked to; each scan
// passes over every block of its components again.
constexpr std::size_t max_jpeg_scans = 500;

// What a JPEG's markers say before anything is decoded.
struct JpegOutline {
    int orientation = 1;     // of the first APP1 Exif segment before the image data
    std::size_t scans = 0;   // SOS markers
    std::vector<Bytes> sos;  // the scans' headers, as many as the decoder reads
};

JpegOutline jpeg_outline(Bytes jpeg) {
    JpegOutline outline;
    bool exif_seen = false;
    JpegMarkers markers(jpeg);
    while (const auto marker = markers.next()) {
        if (marker->code == jpeg_sos) {
            if (++outline.scans <= max_jpeg_scans) outline.sos.push_back(marker->segment);
        } else if (outline.scans == 0 && !exif_seen && marker->code == jpeg_app1 &&
                   starts_with(marker->segment, 0, std::string_view{"Exif\0\0", 6})) {
            outline.orientation = exif_orientation(without_exif_prefix(marker->segment));
            exif_seen = true;
        }
    }
    return outline;
}

// --- Decoders ---------------------------------------------------------------------------------

// A decoded picture with what the file says of it: its orientation and its stored size, which
// a JPEG decoded at a smaller scale doesn't have.
struct Decoded {
    Picture picture;
    int orientation = 1;
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
};

struct TjHandle {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// The smallest of libjpeg-turbo's scaling factors, none above 1, whose size is not below the
// target: fewer pixels to decode and to filter, and the same size of copy in the end.
tjscalingfactor jpeg_scale(int width, int height, const std::optional<Target>& target) {
    tjscalingfactor best{1, 1};
    if (!target) return best;
    const int want_width = static_cast<int>(target->side(static_cast<std::uint32_t>(width)));
    const int want_height = static_cast<int>(target->side(static_cast<std::uint32_t>(height)));
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        const int w = TJSCALED(width, f), h = TJSCALED(height, f);
        if (w >= want_width && h >= want_height &&
            std::int64_t{w} * h < std::int64_t{TJSCALED(width, best)} * TJSCALED(height, best))
            best = f;
    }
    return best;
}

// A component's blocks as libjpeg lays them out, rounded up to whole groups of its sampling.
std::uint64_t jpeg_component_blocks(const jpeg_component_info& c) {
    const auto round_up = [](std::uint64_t n, std::uint64_t group) { return (n + group - 1) / group * group; };
    return round_up(c.width_in_blocks, std::uint64_t(c.h_samp_factor)) *
           round_up(c.height_in_blocks, std::uint64_t(c.v_samp_factor));
}

// What libjpeg keeps while decoding, from the header it has read: a picture in several scans
// (progressive, or a first scan without every component) holds every block's coefficients
// until its last scan.
std::uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& info) {
    if (!info.progressive_mode && info.comps_in_scan >= info.num_components) return 0;
    std::uint64_t blocks = 0;
    for (int i = 0; i < info.num_components; ++i) blocks += jpeg_component_blocks(info.comp_info[i]);
    return blocks * sizeof(JBLOCK);
}

// The most blocks a JPEG's scans may decode in all, counting every block of each component a
// scan names (a scan of the brightness alone skips the colours' blocks). Decoding time follows
// it more than the file's size: a scan of a few bytes can pass over every block. An ordinary
// progressive photo at the largest size the memory limit takes, about 4.2 million blocks each
// decoded 5 to 6 times, stays near a third of it.
constexpr std::uint64_t max_jpeg_scan_blocks = 64'000'000;

// The blocks the scans headed by `sos` decode, from the frame libjpeg has read. A component is
// found by its id; where two share one, the larger counts; an id the frame lacks is refused by
// the decoder at that scan, and counts nothing.
std::uint64_t jpeg_scan_blocks(const jpeg_decompress_struct& info, const std::vector<Bytes>& sos) {
    std::uint64_t total = 0;
    for (const Bytes scan : sos) {
        const std::size_t named = scan.empty() ? 0 : scan[0];
        for (std::size_t i = 0; i < named && 1 + 2 * i < scan.size(); ++i) {
            std::uint64_t most = 0;
            for (int c = 0; c < info.num_components; ++c)
                if (info.comp_info[c].component_id == scan[1 + 2 * i])
                    most = std::max(most, jpeg_component_blocks(info.comp_info[c]));
            total += most;
        }
    }
    return total;
}

// Refuses a JPEG whose scans would take too long to decode, before any is decoded.
util::Result<void> check_jpeg_work(const jpeg_decompress_struct& info, const std::vector<Bytes>& sos) {
    if (jpeg_scan_blocks(info, sos) <= max_jpeg_scan_blocks) return {};
    return decode_error("the JPEG's scans decode more than " + std::to_string(max_jpeg_scan_blocks) + " blocks in all");
}

// libjpeg's warnings that mean part of the picture is missing: the data ends early, a segment
// or a restart interval is cut short, a code can't be read, or a scan refines coefficients no
// earlier scan began. Any other (stray bytes before a marker, an unknown JFIF or Adobe version)
// loses nothing, and the picture is shown.
bool jpeg_data_missing(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION: return true;
        default: return false;
    }
}

// libjpeg reports errors by a long jump to the setjmp in jpeg_decode below; nothing between
// them owns a resource with a destructor, and the message is kept in this record.
struct JpegState {
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    jpeg_decompress_struct* info = nullptr;
};

[[noreturn]] void jpeg_fail(j_common_ptr common) {
    auto* state = static_cast<JpegState*>(common->client_data);
    (*common->err->format_message)(common, state->message);
    std::longjmp(state->jump, 1);
}

void jpeg_message(j_common_ptr common, int level) {
    if (level < 0 && jpeg_data_missing(common->err->msg_code)) jpeg_fail(common);
}

void jpeg_progress(j_common_ptr common) {
    auto* state = static_cast<JpegState*>(common->client_data);
    if (state->info && std::size_t(state->info->input_scan_number) > max_jpeg_scans) {
        std::snprintf(state->message, sizeof state->message, "the JPEG has more than %zu scans", max_jpeg_scans);
        std::longjmp(state->jump, 1);
    }
}

struct JpegRead {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    JpegState state;
    JpegRead() = default;
    JpegRead(const JpegRead&) = delete;
    JpegRead& operator=(const JpegRead&) = delete;
    ~JpegRead() { jpeg_destroy_decompress(&info); }
};

// The part that may be jumped out of: plain locals only. `prepare` runs between the header and
// the decoding, so the memory check happens before libjpeg's buffers or any pixel exist.
bool jpeg_decode(JpegRead& read, Bytes bytes, bool (*prepare)(void* context, jpeg_decompress_struct&), void* context,
                 const Picture& picture) {
    jpeg_decompress_struct& info = read.info;
    if (setjmp(read.state.jump)) return false;
    info.err = jpeg_std_error(&read.errors);
    read.errors.error_exit = jpeg_fail;
    read.errors.emit_message = jpeg_message;
    info.client_data = &read.state;
    jpeg_create_decompress(&info);
    read.state.info = &info;
    read.progress.progress_monitor = jpeg_progress;
    info.progress = &read.progress;
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (!prepare(context, info)) return false;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t{picture.width} * picture.channels;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture.p8() + std::size_t{info.output_scanline} * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

struct JpegAllocation {
    Decoded* out;
    std::uint32_t limit;
    const std::vector<Bytes>* sos;
    std::optional<util::Error> refused;
};

bool jpeg_allocate(void* context, jpeg_decompress_struct& info) {
    auto& allocation = *static_cast<JpegAllocation*>(context);
    Decoded& out = *allocation.out;
    out.full_width = info.image_width;
    out.full_height = info.image_height;
    const auto scale = jpeg_scale(int(info.image_width), int(info.image_height),
                                  target_for(info.image_width, info.image_height, allocation.limit));
    info.scale_num = static_cast<unsigned>(scale.num);
    info.scale_denom = static_cast<unsigned>(scale.denom);
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&info);
    Picture& picture = out.picture;
    picture.width = info.output_width;
    picture.height = info.output_height;
    picture.channels = static_cast<std::uint32_t>(info.output_components);
    const Footprint footprint{jpeg_coefficient_bytes(info),
                              picture.width,
                              picture.height,
                              picture.channels,
                              1,
                              out.full_width,
                              out.full_height,
                              allocation.limit};
    auto ok = check_memory(footprint);
    if (ok) ok = check_jpeg_work(info, *allocation.sos);
    if (ok) ok = allocate_within_limit(picture, footprint);
    if (!ok) {
        allocation.refused = ok.error();
        return false;
    }
    // Past the limit libjpeg would want its buffers on disk, which it has no way to do: it fails.
    info.mem->max_memory_to_use = static_cast<long>(decode_memory_limit - picture.bytes());
    return true;
}

util::Result<Decoded> decode_jpeg(Bytes bytes, std::uint32_t limit) {
    // Counted before anything is decoded: the scans' work would be done before the decoder's own
    // count refused them.
    const JpegOutline outline = jpeg_outline(bytes);
    if (outline.scans > max_jpeg_scans)
        return decode_error("the JPEG has more than " + std::to_string(max_jpeg_scans) + " scans");
    Decoded out;
    out.orientation = outline.orientation;
    JpegAllocation allocation{&out, limit, &outline.sos, std::nullopt};
    JpegRead read;
    if (!jpeg_decode(read, bytes, jpeg_allocate, &allocation, out.picture)) {
        if (allocation.refused) return *allocation.refused;
        return decode_error(read.state.message[0] ? read.state.message : "the JPEG is damaged");
    }
    return out;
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
    // Text and the colour profile are never used: passed over unread, so nothing compressed in
    // them is inflated.
    static constexpr png_byte unused[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0,
                                          'i', 'T', 'X', 't', 0, 'i', 'C', 'C', 'P', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, sizeof unused / 5);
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
    std::uint32_t limit;
    std::optional<util::Error> refused;
};

bool png_allocate(void* context, const PngHeader& header, std::vector<png_bytep>& rows) {
    auto& allocation = *static_cast<PngAllocation*>(context);
    Picture& picture = *allocation.picture;
    picture.width = header.width;
    picture.height = header.height;
    picture.channels = static_cast<std::uint32_t>(header.channels);
    picture.sixteen = header.depth == 16;
    const std::uint64_t row_bytes = std::uint64_t{header.width} * picture.channels * (picture.sixteen ? 2 : 1);
    // The list of rows, libpng's own row buffers and its inflate window.
    const std::uint64_t decoder = std::uint64_t{header.height} * sizeof(png_bytep) + 3 * row_bytes + 64 * 1024;
    const Footprint footprint{decoder,      header.width,  header.height,   picture.channels, picture.sixteen ? 2u : 1u,
                              header.width, header.height, allocation.limit};
    if (auto ok = allocate_within_limit(picture, footprint); !ok) {
        allocation.refused = ok.error();
        return false;
    }
    const std::size_t stride = std::size_t{header.width} * picture.channels;
    rows.resize(header.height);
    for (std::size_t y = 0; y < header.height; ++y)
        rows[y] = picture.sixteen ? reinterpret_cast<png_bytep>(picture.p16() + y * stride) : picture.p8() + y * stride;
    return true;
}

struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

util::Result<Decoded> decode_png(Bytes bytes, std::uint32_t limit) {
    PngReader reader{bytes, 0, {}};
    PngRead read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_fail, png_ignore_warning);
    if (!read.png) return decode_error("the PNG reader couldn't be created");
    read.info = png_create_info_struct(read.png);
    if (!read.info) return decode_error("the PNG reader couldn't be created");
    png_set_read_fn(read.png, &reader, png_read_bytes);
    Decoded out;
    PngAllocation allocation{&out.picture, limit, std::nullopt};
    PngHeader header;
    std::vector<png_bytep> rows;
    if (!png_decode(read.png, read.info, header, png_allocate, &allocation, rows)) {
        if (allocation.refused) return *allocation.refused;
        return decode_error(reader.message[0] ? reader.message : "the PNG is damaged");
    }
    out.orientation = header.orientation;
    out.full_width = out.picture.width;
    out.full_height = out.picture.height;
    return out;
}

struct WebpDemux {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

util::Result<Decoded> decode_webp(Bytes bytes, std::uint32_t limit) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return decode_error("the WebP header can't be read");
    if (features.has_animation) return decode_error("an animated WebP isn't supported");
    Decoded out;
    const WebPData data{bytes.data(), bytes.size()};
    if (std::unique_ptr<WebPDemuxer, WebpDemux> demux(WebPDemux(&data)); demux) {
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
            out.orientation = exif_orientation(without_exif_prefix(Bytes(chunk.chunk.bytes, chunk.chunk.size)));
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }
    Picture& picture = out.picture;
    picture.width = out.full_width = static_cast<std::uint32_t>(features.width);
    picture.height = out.full_height = static_cast<std::uint32_t>(features.height);
    picture.channels = features.has_alpha ? 4 : 3;
    // A lossless picture is decoded whole into 32-bit pixels first; a lossy one keeps a few rows
    // and, with transparency, its alpha plane.
    const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
    const std::uint64_t decoder = features.format == 2 ? 4 * pixels
                                  : features.has_alpha ? pixels + 64ull * picture.width
                                                       : 64ull * picture.width;
    const Footprint footprint{decoder, picture.width,  picture.height,  picture.channels,
                              1,       out.full_width, out.full_height, limit};
    if (auto ok = allocate_within_limit(picture, footprint); !ok) return ok.error();
    const int stride = static_cast<int>(picture.width * picture.channels);
    const auto* decoded = features.has_alpha
                              ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.p8(), picture.bytes(), stride)
                              : WebPDecodeRGBInto(bytes.data(), bytes.size(), picture.p8(), picture.bytes(), stride);
    if (!decoded) return decode_error("the WebP image data is damaged");
    return out;
}

// An uncompressed BMP whose pixel data is shorter than its header says: the decoder would make
// up the missing rows, at the full size the header claims. The last row may lack its padding.
bool bmp_pixels_missing(Bytes bmp) {
    // Bytes past the end read as zeros, as the decoder reads them.
    const auto byte = [&](std::size_t at) { return at < bmp.size() ? std::uint32_t{bmp[at]} : 0u; };
    const auto u16 = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::uint32_t header = u32(14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0;
    if (header == 12) {
        width = u16(18), height = u16(20), bits = u16(24);
    } else {
        width = static_cast<std::int32_t>(u32(18)), height = static_cast<std::int32_t>(u32(22));
        bits = u16(28), compression = u32(30);
    }
    // Run-length data is refused by the decoder itself; it reads any other as rows of pixels.
    if (compression == 1 || compression == 2 || width <= 0 || bits == 0) return false;
    const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
    if (rows == 0) return false;
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    const std::uint64_t last = (static_cast<std::uint64_t>(width) * bits + 7) / 8;
    const std::uint64_t need = stride * (rows - 1) + last;
    const std::uint64_t start = std::max<std::uint64_t>(u32(10), 14 + std::uint64_t{header});
    return start > bmp.size() || bmp.size() - start < need;
}

util::Result<Decoded> decode_bmp(Bytes bytes, std::uint32_t limit) {
    if (bytes.size() > std::size_t{INT32_MAX}) return decode_error("the BMP is too large");
    const auto* data = bytes.data();
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels)) return decode_error(stbi_failure_reason());
    // The header's height as stored: negative for rows stored top down, down to -2^31.
    const auto rows = static_cast<std::uint64_t>(std::abs(std::int64_t{height}));
    if (bmp_pixels_missing(bytes)) return decode_error("the BMP's pixel data is shorter than its header says");
    const Footprint footprint{0, std::uint64_t(width), rows, std::uint64_t(channels),
                              1, std::uint64_t(width), rows, limit};
    if (auto ok = check_memory(footprint); !ok) return ok.error();
    Decoded out;
    // stb's own block is the picture's: it takes malloc's memory, which the picture frees.
    out.picture.memory.reset(stbi_load_from_memory(data, length, &width, &height, &channels, 0));
    if (!out.picture.memory) return decode_error(stbi_failure_reason());
    out.picture.width = out.full_width = static_cast<std::uint32_t>(width);
    out.picture.height = out.full_height = static_cast<std::uint32_t>(height);
    out.picture.channels = static_cast<std::uint32_t>(channels);
    return out;
}

util::Result<Decoded> decode(Bytes bytes, std::uint32_t limit) {
    switch (sniff(bytes)) {
        case Format::Jpeg: return decode_jpeg(bytes, limit);
        case Format::Png: return decode_png(bytes, limit);
        case Format::Webp: return decode_webp(bytes, limit);
        case Format::Bmp: return decode_bmp(bytes, limit);
        case Format::Unknown: break;
    }
    if (bytes.empty()) return decode_error("the file is empty");
    return decode_error("the image format isn't one of JPEG, PNG, WebP or BMP");
}

// --- Orientation, scaling --------------------------------------------------------------------

// How the upright picture lies in the stored one: its pixel (x, y) is the stored pixel
// origin + x * step_x + y * step_y. Reading through this turns the picture as it is filtered,
// so no turned copy of it is ever made.
struct Walk {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::ptrdiff_t origin = 0;
    std::ptrdiff_t step_x = 1;
    std::ptrdiff_t step_y = 0;
};

Walk upright(const Picture& picture, int orientation) {
    const std::uint32_t w = picture.width, h = picture.height;
    const std::ptrdiff_t W = w, last_row = (std::ptrdiff_t{h} - 1) * W;
    switch (orientation) {
        case 2: return {w, h, W - 1, -1, W};              // mirrored
        case 3: return {w, h, last_row + W - 1, -1, -W};  // half a turn
        case 4: return {w, h, last_row, 1, -W};           // upside down
        case 5: return {h, w, 0, W, 1};                   // mirrored along the diagonal
        case 6: return {h, w, last_row, -W, 1};           // a quarter turn to the right
        case 7: return {h, w, last_row + W - 1, -W, -1};  // mirrored along the other diagonal
        case 8: return {h, w, W - 1, W, -1};              // a quarter turn to the left
        default: return {w, h, 0, 1, W};
    }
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

// Vertically into floating point, then horizontally, one output row at a time: only one row of
// the intermediate is ever held, and each sum is taken in the same order as over a whole one.
template <class T>
void resize_samples(const Picture& source, const Walk& walk, Picture& out) {
    const std::size_t c = source.channels;
    const Taps vertical = taps(walk.height, out.height);
    const Taps horizontal = taps(walk.width, out.width);
    const T* in = source.data<T>();
    T* result = out.data<T>();
    const std::ptrdiff_t cc = static_cast<std::ptrdiff_t>(c);
    std::vector<float> middle(std::size_t{walk.width} * c);
    constexpr float top = float(std::numeric_limits<T>::max());
    for (std::size_t y = 0; y < out.height; ++y) {
        std::fill(middle.begin(), middle.end(), 0.0f);
        const auto& w = vertical.weights[y];
        const T* start = in + (walk.origin + static_cast<std::ptrdiff_t>(vertical.first[y]) * walk.step_y) * cc;
        if (walk.step_y == 1 || walk.step_y == -1) {
            // An upright column is a stored row: read along it.
            for (std::size_t x = 0; x < walk.width; ++x) {
                const T* src = start + static_cast<std::ptrdiff_t>(x) * walk.step_x * cc;
                for (std::size_t ch = 0; ch < c; ++ch) {
                    float sum = middle[x * c + ch];
                    for (std::size_t k = 0; k < w.size(); ++k)
                        sum += w[k] * static_cast<float>(src[static_cast<std::ptrdiff_t>(k) * walk.step_y * cc +
                                                             static_cast<std::ptrdiff_t>(ch)]);
                    middle[x * c + ch] = sum;
                }
            }
        } else {
            for (std::size_t k = 0; k < w.size(); ++k) {
                const T* src = start + static_cast<std::ptrdiff_t>(k) * walk.step_y * cc;
                const float weight = w[k];
                for (std::size_t x = 0; x < walk.width; ++x) {
                    const T* pixel = src + static_cast<std::ptrdiff_t>(x) * walk.step_x * cc;
                    for (std::size_t ch = 0; ch < c; ++ch) middle[x * c + ch] += weight * static_cast<float>(pixel[ch]);
                }
            }
        }
        for (std::size_t x = 0; x < out.width; ++x) {
            const auto& wx = horizontal.weights[x];
            const std::size_t first = horizontal.first[x];
            for (std::size_t ch = 0; ch < c; ++ch) {
                float sum = 0;
                for (std::size_t k = 0; k < wx.size(); ++k) sum += wx[k] * middle[(first + k) * c + ch];
                result[(y * out.width + x) * c + ch] = static_cast<T>(std::clamp(std::round(sum), 0.0f, top));
            }
        }
    }
}

// The upright picture scaled to width x height; none when its memory can't be had.
std::optional<Picture> resize(const Picture& picture, int orientation, std::uint32_t width, std::uint32_t height) {
    Picture out;
    out.width = width;
    out.height = height;
    out.channels = picture.channels;
    out.sixteen = picture.sixteen;
    if (!out.allocate()) return std::nullopt;
    const Walk walk = upright(picture, orientation);
    if (picture.sixteen)
        resize_samples<std::uint16_t>(picture, walk, out);
    else
        resize_samples<std::uint8_t>(picture, walk, out);
    return out;
}

std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

std::uint8_t sample8(const Picture& picture, std::size_t i) {
    return picture.sixteen ? to8(picture.p16()[i]) : picture.p8()[i];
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
        rows[y] = picture.sixteen ? reinterpret_cast<png_bytep>(picture.p16() + y * stride) : picture.p8() + y * stride;
    }
    if (!png_encode(write.png, write.info, picture, rows)) return encode_error(writer.message);
    return out;
}

}  // namespace

util::Result<std::optional<std::vector<std::uint8_t>>> shrink(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t limit) {
    auto decoded = decode(bytes, limit);
    if (!decoded) return decoded.error();
    const int orientation = decoded->orientation >= 1 && decoded->orientation <= 8 ? decoded->orientation : 1;
    const bool turned = orientation >= 5;
    const std::uint32_t width = turned ? decoded->full_height : decoded->full_width;
    const std::uint32_t height = turned ? decoded->full_width : decoded->full_height;
    const auto target = target_for(width, height, limit);
    if (!target) return std::optional<std::vector<std::uint8_t>>{};

    // Transparency is judged on the picture as decoded: scaling could average a faint pixel away.
    const bool transparent = has_transparent_pixel(decoded->picture);
    auto small = resize(decoded->picture, orientation, target->side(width), target->side(height));
    decoded->picture = Picture{};
    if (!small) return decode_error("out of memory");

    auto encoded = transparent ? encode_png(*small) : encode_jpeg(*small);
    if (!encoded) return encoded.error();
    return std::optional(std::move(*encoded));
}

}  // namespace wallpaper
