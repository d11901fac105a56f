// The wallpaper's costs: shrinking a pack-sized JPEG and a large PNG to the page's 1280-pixel
// copy (time, and the process's peak memory afterwards), and a desk tick whose wallpaper hasn't
// changed, which must read no file.
#include <png.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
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

std::vector<std::uint8_t> jpeg(int width, int height) {
    const auto rgb = gradient(width, height, 3);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 90, TJFLAG_PROGRESSIVE);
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
BENCHMARK_MAIN();
