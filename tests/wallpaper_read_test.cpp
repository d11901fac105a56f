/*
 * Tests `wallpaper::read`, which on each tick asks a fake desktop object for the wallpaper, stores
 * an image and its description in the shared `Current`, and emits a JSON payload through
 * `services_.emit`. The fixture writes a 1600 x 900 JPEG into a temporary directory and sets up
 * two side-by-side displays with the image on the left one only. It also wires the fake's maker,
 * the `Current` and a recording emitter into the services. The tests tick repeatedly, then check
 * versions, areas, which bytes are served, the diagnostics printed and how often payloads go out.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>

#include "fakes/fake_desktop_wallpaper.hpp"
#include "support/test_support.hpp"
#include "wallpaper.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::DiagCapture;
using testing_support::TempDir;
// Turns the expected text into the form `DiagCapture::lines()` returns, so whole captures compare
// with one `EXPECT_EQ`.
constexpr auto lines = testing_support::diag_lines;
using Lines = std::vector<std::string>;

// Makes a uniform mid-grey picture (every sample 128) and compresses it at quality 80 with 4:2:0
// chroma. For 1600 x 900 that is 4 320 000 RGB bytes in. `EXPECT_EQ` lets a failed encode carry
// on, so a broken fixture shows up as a failed assertion rather than an abort.
std::vector<std::uint8_t> jpeg(int width, int height) {
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3, 128);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0), 0);
    tjDestroy(tj);
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line reads it.
void write_bytes(const fs::path& p, std::span<const std::uint8_t> bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

constexpr platform::Rect kLeft{0, 0, 1920, 1080};
// Sits directly right of `kLeft`, so a spanned wallpaper covers 3840 pixels from x 0.
constexpr platform::Rect kRight{1920, 0, 3840, 1080};
// The layer on the left display's work area under a 40-pixel taskbar at the top.
constexpr platform::Rect kTarget{0, 40, 1920, 1080};

class WallpaperRead : public ::testing::Test {
protected:
    void SetUp() override {
        // The names act as device paths: `images` and `GetMonitorRECT` matching key on them.
        desk_.displays = {{"L", kLeft}, {"R", kRight}};
        desk_.failing.clear();
        image_ = dir_.path() / "photo.jpg";
        write_bytes(image_, jpeg(1600, 900));
        desk_.images = {{"L", image_.string()}};
        // Per the diagnostics checked below, 4 reads as Fill, 3 as Fit, 1 as Tile, 5 as Span, and
        // 6 is unknown.
        desk_.position = 4;
        // The low byte is red, so 0x00112233 is published as "#332211".
        desk_.background = 0x00112233;
        current_->set_address("http://wallpaper.localhost:1/abc");
        services_.make = desk_.maker();
        services_.current = current_;
        // The payload is recorded before any refusal, so `emitted_` counts every attempt,
        // including ones that fail.
        services_.emit = [this](const util::json::Value& payload) -> util::Result<void> {
            emitted_.push_back(payload);
            if (refuse_emit_) return util::Error{"the pages are gone"};
            return {};
        };
        // The first published version is one past this, v1001.
        state_.counter = 1000;
    }
    // The layer is always `kTarget`; only the monitor being read changes.
    void tick(const platform::Rect& monitor = kLeft) { wallpaper::read(state_, services_, monitor, kTarget); }

    TempDir dir_;
    fs::path image_;
    fakes::WallpaperDesk desk_;
    std::shared_ptr<wallpaper::Current> current_ = std::make_shared<wallpaper::Current>();
    wallpaper::ReadServices services_;
    wallpaper::ReadState state_;
    std::vector<util::json::Value> emitted_;
    bool refuse_emit_ = false;
};

TEST_F(WallpaperRead, PublishesASmallCopyOnceAndKeepsTheVersionWhileTheBytesStay) {
    DiagCapture diag;
    tick();
    ASSERT_EQ(emitted_.size(), 1u);
    const auto image = current_->get();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->info.url, "http://wallpaper.localhost:1/abc/current?v=1001");
    EXPECT_EQ(image->info.background, "#332211");
    // The monitor starts 40 pixels above the layer.
    EXPECT_EQ(image->info.area, (wallpaper::Area{0, -40, 1920, 1080}));
    EXPECT_EQ(emitted_[0], wallpaper::serialize(image->info));
    ASSERT_GE(image->bytes->size(), 3u);
    // 0xFF as the first byte means the served copy is a JPEG; the byte count in the diagnostic
    // confirms it is not the file itself.
    EXPECT_EQ((*image->bytes)[0], 0xFF);
    EXPECT_EQ(diag.lines(), lines({"Wallpaper v1001: Fill, " + std::to_string(image->bytes->size()) + " bytes."}));

    // Nothing changed: nothing read, nothing emitted.
    tick();
    // With the same file and settings, the second tick neither re-reads nor emits.
    EXPECT_EQ(emitted_.size(), 1u);

    // Fill to Fit: a new description, the same copy, the same version.
    desk_.position = 3;
    tick();
    ASSERT_EQ(emitted_.size(), 2u);
    EXPECT_EQ(current_->get()->info.version, 1001u);
    EXPECT_EQ(current_->get()->info.fit, wallpaper::Fit::Fit);

    // Only the colour: the same url, a new background.
    desk_.background = 0x00FFFFFF;
    tick();
    ASSERT_EQ(emitted_.size(), 3u);
    EXPECT_EQ(emitted_[2]["url"], "http://wallpaper.localhost:1/abc/current?v=1001");
    EXPECT_EQ(emitted_[2]["background"], "#ffffff");

    // Fit to Tile: the file itself is served, under a new version.
    desk_.position = 1;
    // Tile serves the file's own bytes, which need a new version; four payloads have gone out by
    // now, giving 1004.
    tick();
    ASSERT_EQ(emitted_.size(), 4u);
    EXPECT_EQ(current_->get()->info.version, 1004u);
    EXPECT_EQ(current_->get()->bytes->size(), fs::file_size(image_));

    // Span: the whole virtual screen, from its left edge relative to the layer.
    desk_.position = 5;
    tick();
    EXPECT_EQ(current_->get()->info.area, (wallpaper::Area{0, -40, 3840, 1080}));
    desk_.images["R"] = image_.string();
    // Once the right display shows the picture too, reading from `kRight` still measures the area
    // from the virtual screen's left edge, relative to the layer.
    tick(kRight);
    EXPECT_EQ(current_->get()->info.area, (wallpaper::Area{0, -40, 3840, 1080}));
    tick();
    // Back on one display at Span: a copy again, not the file.
    EXPECT_NE(current_->get()->bytes->size(), fs::file_size(image_));
}

TEST_F(WallpaperRead, AlignModeAndPicturesThatFitServeTheFile) {
    // Align mode serves the file unshrunk even though 1600 x 900 would otherwise be copied.
    services_.align = true;
    tick();
    EXPECT_EQ(current_->get()->bytes->size(), fs::file_size(image_));
    services_.align = false;
    // An 800 x 600 picture needs no smaller copy, so the file is served as is.
    write_bytes(image_, jpeg(800, 600));
    tick();
    EXPECT_EQ(current_->get()->bytes->size(), fs::file_size(image_));
}

TEST_F(WallpaperRead, ErrorsArePrintedOnceAndClearTheImage) {
    struct Case {
        const char* name;
        std::function<void()> set_up;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"solid colour", [&] { desk_.images.clear(); },
         "IDesktopWallpaper::GetWallpaper gave no image (a solid colour, or Spotlight between images)."},
        {"unknown position", [&] { desk_.position = 6; }, "IDesktopWallpaper::GetPosition gave an unknown position 6."},
        {"no matching display",
         [&] {
             // Without "L", the left monitor's rectangle matches no display.
             desk_.displays = {{"R", kRight}};
         },
         "IDesktopWallpaper::GetMonitorRECT matched no monitor to the layer's."},
        {"count", [&] { desk_.failing = {"count"}; }, "IDesktopWallpaper::GetMonitorDevicePathCount failed: denied"},
        {"get", [&] { desk_.failing = {"get"}; }, "IDesktopWallpaper::GetWallpaper failed: denied"},
        {"position", [&] { desk_.failing = {"position"}; }, "IDesktopWallpaper::GetPosition failed: denied"},
        {"background", [&] { desk_.failing = {"background"}; }, "IDesktopWallpaper::GetBackgroundColor failed: denied"},
        {"create",
         [&] {
             desk_.failing = {"create"};
             // Dropping the cached object makes the next tick create it again, which is where
             // "create" fails.
             state_.desktop.reset();
         },
         "CoCreateInstance(DesktopWallpaper) failed: class not registered"},
        {"empty file", [&] { std::ofstream(image_, std::ios::trunc); }, "The wallpaper file is empty."},
        {"70 MB", [&] { fs::resize_file(image_, 70 * 1024 * 1024); }, "The wallpaper file is over 64 MB."},
        {"gone", [&] { fs::remove(image_); }, "Reading the wallpaper file's details failed: No such file or directory"},
    };
    // Each case starts from a fresh fixture with a working image. The two failing ticks must print
    // the error once and emit a single null payload, so a repeated failure stays quiet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        state_ = {};
        emitted_.clear();
        tick();
        ASSERT_TRUE(current_->get());
        c.set_up();
        DiagCapture diag;
        tick();
        tick();
        EXPECT_EQ(diag.lines(), lines({"No wallpaper for the glass: " + c.error}));
        EXPECT_FALSE(current_->get());
        ASSERT_EQ(emitted_.size(), 2u);
        EXPECT_TRUE(emitted_[1].is_null());
    }
}

// `made` counts how often the fake is created: a failed call discards it, so the following tick
// creates a second one.
TEST_F(WallpaperRead, AFailedCallMakesTheObjectAgainAtTheNextTick) {
    tick();
    EXPECT_EQ(desk_.made, 1);
    desk_.failing = {"position"};
    tick();
    desk_.failing.clear();
    tick();
    EXPECT_EQ(desk_.made, 2);
    EXPECT_TRUE(current_->get());
}

TEST_F(WallpaperRead, AShrinkFailureServesTheWholeFile) {
    // The JPEG start bytes make the decoder try and fail, so the whole file is served. The refused
    // emit is only reported and still leaves the image set.
    const std::string junk = "\xFF\xD8\xFF this is no JPEG";
    std::ofstream(image_, std::ios::binary | std::ios::trunc) << junk;
    DiagCapture diag;
    refuse_emit_ = true;
    tick();
    const auto got = diag.lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].starts_with("Showing the full wallpaper: decoding the wallpaper failed: ")) << got[0];
    EXPECT_EQ(got[1], "Wallpaper v1001: Fill, " + std::to_string(junk.size()) + " bytes.\n");
    EXPECT_EQ(got[2], "Emitting the wallpaper event failed: the pages are gone\n");
    EXPECT_EQ(current_->get()->bytes->size(), junk.size());
}

}  // namespace
