// The wallpaper's costs: shrinking a pack-sized JPEG and a large PNG to the page's 1280-pixel
// copy (time, and the process's peak memory afterwards), and a desk tick whose wallpaper hasn't
// changed, which must read no file. Then the processor time of JPEGs at the bound of the blocks
// their scans may decode: an ordinary progressive photo at the largest size the memory limit
// takes, the costliest scans of a few bytes each at the bound, and files refused from their
// headers.
#include <png.h>
#include <sys/resource.h>
#include <turbojpeg.h>

// libjpeg's header after FILE is declared.
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "wallpaper.hpp"
#include "wallpaper/shrink.hpp"

namespace {

std::vector<std::uint8_t> gradient(int width, int height, int channels) {
    std::vector<std::uint8_t> p(std::size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                p[(std::size_t(y) * width + x) * channels + c] = std::uint8_t((x * (c + 1) + y * (3 - c)) / 16);
    return p;
}

std::vector<std::uint8_t> jpeg(int width, int height, int sampling = TJSAMP_444) {
    const auto rgb = gradient(width, height, 3);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, sampling, 90, TJFLAG_PROGRESSIVE);
    tjDestroy(tj);
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

std::vector<std::uint8_t> png(int width, int height) {
    const auto rgb = gradient(width, height, 3);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    out.resize(size);
    return out;
}

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void shrink(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    for (auto _ : state) {
        auto copy = wallpaper::shrink(bytes, 1280);
        if (!copy || !copy->has_value()) state.SkipWithError("no copy");
        benchmark::DoNotOptimize(copy);
    }
    state.counters["peak_rss_MiB"] = peak_mib();
}

void shrink_pack_jpeg(benchmark::State& state) { shrink(state, jpeg(3840, 1648)); }
void shrink_large_png(benchmark::State& state) { shrink(state, png(4000, 3000)); }

// --- JPEGs at the bound of their scans' work -------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

// A grey side x side picture from libjpeg in two scans, the DC coefficients of every block and
// then the other 63 (each scan ending every block's band at once), Huffman or arithmetic-coded.
// Its blocks are flat, all mid-grey or checkered black and white, whose DC coefficients then
// differ by the most from block to block.
Bytes flat_grey(int side, bool arithmetic, bool checkered = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = info.image_height = JDIMENSION(side);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    static const jpeg_scan_info scans[] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
    info.scan_info = scans;
    info.num_scans = 2;
    info.arith_code = arithmetic ? TRUE : FALSE;
    info.optimize_coding = arithmetic ? FALSE : TRUE;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(side), 128);
    for (int y = 0; y < side; ++y) {
        if (checkered)
            for (int x = 0; x < side; ++x) row[std::size_t(x)] = ((x / 8 + y / 8) & 1) != 0 ? 255 : 0;
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// Where each scan's tables, header and data lie: from the end of the frame header or of the
// scan before, to the marker after its data.
std::vector<std::pair<std::size_t, std::size_t>> scan_spans(const Bytes& file) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t from = 0;
    for (std::size_t at = 2; at + 4 <= file.size();) {
        const std::uint8_t marker = file[at + 1];
        const std::size_t end = at + 2 + (std::size_t(file[at + 2]) << 8 | file[at + 3]);
        if (marker == 0xC2 || marker == 0xCA) from = end;
        if (marker != 0xDA) {
            at = end;
            continue;
        }
        at = end;
        while (at + 1 < file.size() && !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] & 0xF8) != 0xD0)) ++at;
        spans.emplace_back(from, at);
        from = at;
    }
    return spans;
}

// The file with scan `which` sent `times` in all, one copy after another: the decoder takes a
// first scan sent again as valid.
Bytes with_scan_repeated(Bytes file, std::size_t which, int times) {
    const auto [from, to] = scan_spans(file).at(which);
    const Bytes scan(file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(to));
    for (int i = 1; i < times; ++i) file.insert(file.begin() + std::ptrdiff_t(to), scan.begin(), scan.end());
    return file;
}

Bytes with_bytes_after_soi(Bytes file, const Bytes& bytes) {
    file.insert(file.begin() + 2, bytes.begin(), bytes.end());
    return file;
}

const Bytes short_comment{0xFF, 0xFE, 0x00, 0x00};  // a comment segment of length 0

// Shrinks `bytes` to 1280 and checks the answer: a copy of `size`, or the failure `refusal`.
void shrink_checked(benchmark::State& state, const Bytes& bytes, const std::string& refusal,
                    std::pair<int, int> size = {}) {
    for (auto _ : state) {
        auto copy = wallpaper::shrink(bytes, 1280);
        benchmark::DoNotOptimize(copy);
        if (!refusal.empty()) {
            if (copy || copy.error().text != refusal)
                state.SkipWithError(copy ? "not refused" : copy.error().text.c_str());
            continue;
        }
        if (!copy || !copy->has_value()) {
            state.SkipWithError(copy ? "no copy" : copy.error().text.c_str());
            continue;
        }
        tjhandle tj = tjInitDecompress();
        int width = 0, height = 0, sampling = 0, colours = 0;
        tjDecompressHeader3(tj, (*copy)->data(), (*copy)->size(), &width, &height, &sampling, &colours);
        tjDestroy(tj);
        if (size.first != 0 && std::pair(width, height) != size) state.SkipWithError("the copy's size is wrong");
    }
    state.counters["file_kib"] = double(bytes.size()) / 1024.0;
}

const std::string too_many_scans = "decoding the wallpaper failed: the JPEG has more than 500 scans";
const std::string too_much_work =
    "decoding the wallpaper failed: the JPEG's scans decode more than 64000000 blocks in all";

// 13 000 x 13 000 with its colours at half size, as libjpeg-turbo writes a progressive photo: 10
// scans, 21 million blocks decoded.
void photo_at_the_memory_limit(benchmark::State& state) {
    shrink_checked(state, jpeg(13000, 13000, TJSAMP_420), "", {1280, 1280});
}

// 16 000 x 16 000 grey, 4 million blocks, in 16 scans: 64 million blocks decoded, the bound.
// The costliest scans of a few bytes: every block's band ended at once, or its DC coefficient
// sent again, Huffman or arithmetic-coded.
void scans_at_the_bound(benchmark::State& state) {
    const bool arithmetic = state.range(0) != 0;
    const std::size_t repeated = std::size_t(state.range(1));
    const bool checkered = state.range(2) != 0;
    shrink_checked(state, with_scan_repeated(flat_grey(16000, arithmetic, checkered), repeated, 15), "", {1280, 1280});
}

// One scan more, and 500 scans: refused from the headers.
void scans_past_the_bound(benchmark::State& state) {
    const int scans = int(state.range(0));
    shrink_checked(state, with_scan_repeated(flat_grey(16000, true), 1, scans - 1), too_much_work);
}

// 501 scans of 12 000 x 12 000 after a comment of length 0, which once hid them from the count.
void scans_after_a_short_comment(benchmark::State& state) {
    shrink_checked(state, with_bytes_after_soi(with_scan_repeated(flat_grey(12000, false), 1, 500), short_comment),
                   too_many_scans);
}

// 2560 x 1280 turned a quarter by an Exif block after a comment of length 0: a copy 640 x 1280.
void orientation_after_a_short_comment(benchmark::State& state) {
    const Bytes exif{0xFF, 0xE1, 0,    34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                     1,    0,    0x12, 1,  3,   0,   1,   0,   0, 0, 6,   0,   0,  0, 0, 0, 0, 0};
    Bytes stored = jpeg(2560, 1280);
    stored = with_bytes_after_soi(with_bytes_after_soi(stored, exif), short_comment);
    shrink_checked(state, stored, "", {640, 1280});
}

// One display at Fill showing `path`, with no failures.
class StillDesktop final : public platform::DesktopWallpaper {
public:
    explicit StillDesktop(std::string path) : path_(std::move(path)) {}
    util::Result<std::uint32_t> monitor_count() override { return 1u; }
    util::Result<std::optional<std::string>> monitor_id(std::uint32_t) override {
        return std::optional<std::string>("display");
    }
    util::Result<platform::Rect> monitor_rect(const std::string&) override { return platform::Rect{0, 0, 3840, 2160}; }
    util::Result<std::string> wallpaper(const std::string&) override { return path_; }
    util::Result<std::int32_t> position() override { return 4; }
    util::Result<std::uint32_t> background() override { return 0u; }
    util::Result<void> set_wallpaper(const std::optional<std::string>&, const std::string&) override { return {}; }
    util::Result<void> set_position(std::int32_t) override { return {}; }
    util::Result<void> set_background(std::uint32_t) override { return {}; }
    util::Result<void> clear_wallpaper() override { return {}; }
    platform::Rect virtual_screen() override { return {0, 0, 3840, 2160}; }

private:
    std::string path_;
};

void unchanged_tick(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / "mirevane-bench-wallpaper.jpg";
    const auto bytes = jpeg(3840, 1648);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    wallpaper::ReadServices services;
    services.make = [&]() -> util::Result<std::unique_ptr<platform::DesktopWallpaper>> {
        return std::unique_ptr<platform::DesktopWallpaper>(std::make_unique<StillDesktop>(file.string()));
    };
    services.current = std::make_shared<wallpaper::Current>();
    int emitted = 0;
    services.emit = [&](const util::json::Value&) -> util::Result<void> {
        ++emitted;
        return {};
    };
    wallpaper::ReadState read;
    const platform::Rect monitor{0, 0, 3840, 2160};
    wallpaper::read(read, services, monitor, monitor);
    for (auto _ : state) wallpaper::read(read, services, monitor, monitor);
    if (emitted != 1) state.SkipWithError("an unchanged wallpaper was published again");
    std::filesystem::remove(file);
}

}  // namespace

BENCHMARK(shrink_pack_jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(shrink_large_png)->Unit(benchmark::kMillisecond);
BENCHMARK(unchanged_tick)->Unit(benchmark::kMicrosecond);
BENCHMARK(photo_at_the_memory_limit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scans_at_the_bound)
    ->ArgNames({"arithmetic", "repeated", "checkered"})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(scans_past_the_bound)->Arg(17)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scans_after_a_short_comment)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(orientation_after_a_short_comment)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
