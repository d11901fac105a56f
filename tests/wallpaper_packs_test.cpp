/*
 * Tests the desk wallpaper logic. wanted_image picks the pack image a look asks for,
 * want_wallpaper and settle let quick changes settle before one is applied, and wallpaper::apply
 * puts a pack image or the saved own wallpaper on the desktop. apply is given the pack image set
 * earlier in the run and the wanted one, where nullopt means the own wallpaper, and returns what
 * counts as set afterwards. On the first pack of a run it saves the desktop's own wallpaper to
 * wallpaper-own.json, and "own" restores that file and deletes it. Problems are diagnostic lines
 * compared word for word through DiagCapture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/fake_desktop_wallpaper.hpp"
#include "settings.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "wallpaper/packs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::DiagCapture;
using testing_support::TempDir;
// Builds expected lines in the form DiagCapture records them, so message texts can be written
// without their line ends.
constexpr auto lines = testing_support::diag_lines;
using Lines = std::vector<std::string>;

// Only the theme, pack and the two theme flags are set; everything else in the Look keeps its
// default.
settings::Look look(std::string theme, std::string pack, bool system_light,
                    settings::SunTheme sun = settings::SunTheme::None) {
    settings::Look l;
    l.settings.theme = std::move(theme);
    l.settings.wallpaper = std::move(pack);
    l.systemTheme = system_light;
    l.sunTheme = sun;
    return l;
}

TEST(WallpaperWant, ThemeAndPackPickTheImage) {
    using settings::SunTheme;
    struct Case {
        const char* theme;
        const char* pack;
        bool system_light;
        SunTheme sun;
        std::optional<std::string> want;
    };
    // The theme chooses light or dark: morning is light and dusk is dark. sun follows sunTheme and
    // falls back to the system flag when that is None, and system follows the system flag. The
    // pack name must match exactly, so "own", an empty name, an unknown pack and a different case
    // all give nullopt.
    const Case cases[] = {
        {"morning", "tide", false, SunTheme::None, "tide-light.jpg"},
        {"dusk", "tide", true, SunTheme::Light, "tide-dark.jpg"},
        {"sun", "dunes", true, SunTheme::Dark, "dunes-dark.jpg"},
        {"sun", "dunes", false, SunTheme::Light, "dunes-light.jpg"},
        {"sun", "pine-lake", false, SunTheme::None, "pine-lake-dark.jpg"},
        {"sun", "pine-lake", true, SunTheme::None, "pine-lake-light.jpg"},
        {"system", "sakura", true, SunTheme::Dark, "sakura-light.jpg"},
        {"system", "ridges", false, SunTheme::Light, "ridges-dark.jpg"},
        {"anything", "ridges", false, SunTheme::Light, "ridges-dark.jpg"},
        {"morning", "own", true, SunTheme::None, std::nullopt},
        {"morning", "waves", true, SunTheme::None, std::nullopt},
        {"morning", "", true, SunTheme::None, std::nullopt},
        {"morning", "TIDE", true, SunTheme::None, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.theme) + " " + c.pack);
        EXPECT_EQ(desk::wanted_image(look(c.theme, c.pack, c.system_light, c.sun)), c.want);
    }
}

TEST(WallpaperSettleRules, QuickChangesApplyTheLastOnceAndABAApplyNothing) {
    // WALLPAPER is shared state, so it is cleared before this test and again after it so no other
    // test sees its pending changes.
    const auto t0 = Clock::now();
    std::vector<desk::Nudge> nudges;
    const desk::Nudger nudge = [&](desk::Nudge n) { nudges.push_back(n); };
    *desk::WALLPAPER.lock() = {};

    desk::want_wallpaper(look("morning", "tide", true), t0, nudge);
    desk::want_wallpaper(look("morning", "dunes", true), t0 + 100ms, nudge);
    desk::want_wallpaper(look("morning", "sakura", true), t0 + 200ms, nudge);
    // Only the first change of a pending run wakes the desk thread.
    EXPECT_EQ(nudges, std::vector<desk::Nudge>{desk::Nudge::Wallpaper});

    // The last change came at 200 ms, so the change is due 300 ms later, at 500 ms; at 400 ms
    // settle only reports that time.
    auto s = desk::settle(desk::WALLPAPER, t0 + 400ms);
    EXPECT_FALSE(s.apply);
    EXPECT_EQ(s.due, t0 + 500ms);
    s = desk::settle(desk::WALLPAPER, t0 + 500ms);
    ASSERT_TRUE(s.apply);
    EXPECT_EQ(*s.apply, std::optional<std::string>("sakura-light.jpg"));
    // Once applied, nothing is pending, so a later settle has neither an image nor a due time.
    EXPECT_FALSE(desk::settle(desk::WALLPAPER, t0 + 900ms).apply);

    // A, B, A within the settle time: back where it was, nothing to apply.
    desk::want_wallpaper(look("morning", "tide", true), t0 + 1s, nudge);
    // The run ends on sakura-light.jpg, the image already applied, so there is nothing to apply
    // and no due time.
    desk::want_wallpaper(look("morning", "sakura", true), t0 + 1100ms, nudge);
    const auto after = desk::settle(desk::WALLPAPER, t0 + 2s);
    EXPECT_FALSE(after.apply);
    EXPECT_FALSE(after.due);

    // The same value again keeps the request time.
    desk::want_wallpaper(look("dusk", "tide", true), t0 + 3s, nudge);
    desk::want_wallpaper(look("dusk", "tide", true), t0 + 3200ms, nudge);
    // The second identical request leaves the time of the first, so it is due at 3000 + 300 = 3300
    // ms, not 3500.
    EXPECT_EQ(desk::settle(desk::WALLPAPER, t0 + 3s).due, t0 + 3300ms);
    // "own" after a pack is a request to put the own wallpaper back.
    ASSERT_TRUE(desk::settle(desk::WALLPAPER, t0 + 3300ms).apply);
    desk::want_wallpaper(look("dusk", "own", true), t0 + 4s, nudge);
    const auto own = desk::settle(desk::WALLPAPER, t0 + 4300ms);
    ASSERT_TRUE(own.apply);
    // The inner nullopt is a request for the own wallpaper, distinct from there being nothing to
    // apply.
    EXPECT_EQ(*own.apply, std::nullopt);
    *desk::WALLPAPER.lock() = {};
}

// --- Applying ---------------------------------------------------------------------------------

const std::vector<std::uint8_t> kTide{0xFF, 0xD8, 0xFF, 't', 'i', 'd', 'e'};
// Byte contents for two pack images, different so a test can tell which one was written.
const std::vector<std::uint8_t> kDunes{0xFF, 0xD8, 0xFF, 'd', 'u', 'n', 'e', 's'};

// Reads the whole file as bytes; a missing file gives an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the missing folders first and writes in binary, so the bytes land as given.
void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class WallpaperApply : public ::testing::Test {
protected:
    void SetUp() override {
        // Two side-by-side displays, each with its own image file, so there is a real own
        // wallpaper to save.
        desk_.displays = {{"A", platform::Rect{0, 0, 1920, 1080}}, {"B", platform::Rect{1920, 0, 3840, 1080}}};
        a_image_ = home_.path() / "Pictures" / "a.jpg";
        b_image_ = home_.path() / "Pictures" / "b.png";
        write_text(a_image_, "a");
        write_text(b_image_, "b");
        desk_.images = {{"A", a_image_.string()}, {"B", b_image_.string()}};
        desk_.position = 2;
        // 0x00332211 is 3351057 in decimal, which is how the saved file writes it.
        desk_.background = 0x00332211;
        facilities_.packs = {{"tide-light.jpg", kTide}, {"dunes-dark.jpg", kDunes}};
        facilities_.local_data = home_.path() / "local";
        facilities_.config = home_.path() / "config";
        // apply makes its desktop object through this, and desk_.made counts how often that
        // happened.
        facilities_.make = desk_.maker();
    }
    // Where apply writes pack images: the local data folder plus "wallpapers".
    fs::path packs() const { return home_.path() / "local" / "wallpapers"; }
    fs::path own() const { return home_.path() / "config" / "wallpaper-own.json"; }

    TempDir home_;
    fakes::WallpaperDesk desk_;
    wallpaper::Facilities facilities_;
    fs::path a_image_, b_image_;
};

TEST_F(WallpaperApply, FirstPackSavesTheOwnWallpaperAndAnotherPackLeavesItAlone) {
    DiagCapture diag;
    auto last = wallpaper::apply(facilities_, std::nullopt, "tide-light.jpg");
    EXPECT_EQ(last, std::optional<std::string>("tide-light.jpg"));
    const auto tide = (packs() / "tide-light.jpg").string();
    EXPECT_EQ(desk_.images, (std::map<std::string, std::string>{{"A", tide}, {"B", tide}}));
    EXPECT_EQ(desk_.position, 4);
    EXPECT_EQ(read_text(packs() / "tide-light.jpg"), std::string(kTide.begin(), kTide.end()));
    // The saved file is JSON indented by two spaces, with one entry per display, then position and
    // background.
    const std::string saved =
        "{\n"
        "  \"monitors\": [\n"
        "    {\n"
        "      \"id\": \"A\",\n"
        "      \"path\": \"" +
        a_image_.string() +
        "\"\n"
        "    },\n"
        "    {\n"
        "      \"id\": \"B\",\n"
        "      \"path\": \"" +
        b_image_.string() +
        "\"\n"
        "    }\n"
        "  ],\n"
        "  \"position\": 2,\n"
        "  \"background\": 3351057\n"
        "}";
    EXPECT_EQ(read_text(own()), saved);

    // The next pack of the run doesn't look at the desktop's own wallpaper again.
    last = wallpaper::apply(facilities_, last, "dunes-dark.jpg");
    EXPECT_EQ(last, std::optional<std::string>("dunes-dark.jpg"));
    EXPECT_EQ(read_text(own()), saved);
    // Nor does a new run, while the file is there.
    last = wallpaper::apply(facilities_, std::nullopt, "tide-light.jpg");
    // An existing saved file is never overwritten, even when a new run starts, so the first save
    // wins.
    EXPECT_EQ(read_text(own()), saved);
    EXPECT_EQ(diag.lines(), Lines());

    // Own puts both back with the position and colour, and deletes the file.
    EXPECT_EQ(wallpaper::apply(facilities_, last, std::nullopt), std::nullopt);
    // Both images, the position and the colour are restored, and the result nullopt means the own
    // wallpaper is now shown.
    EXPECT_EQ(desk_.images, (std::map<std::string, std::string>{{"A", a_image_.string()}, {"B", b_image_.string()}}));
    EXPECT_EQ(desk_.position, 2);
    EXPECT_EQ(desk_.background, 0x00332211u);
    EXPECT_FALSE(fs::exists(own()));
    EXPECT_EQ(diag.lines(), Lines());
}

TEST_F(WallpaperApply, DisplaysShowingPackImagesAreLeftOut) {
    // Other capitals, the same folder: still a pack image.
    std::string upper = packs().string();
    // Going through unsigned char keeps toupper defined for bytes above 127.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    desk_.images["A"] = upper + "/ridges-dark.jpg";
    // A display with no rectangle counts as not attached.
    desk_.displays.push_back({"C", std::nullopt});
    {
        DiagCapture diag;
        wallpaper::apply(facilities_, std::nullopt, "tide-light.jpg");
        EXPECT_EQ(diag.lines(), lines({"Leaving display C out of your saved wallpaper: it isn't attached.",
                                       "Leaving display A out of your saved wallpaper: it shows " + upper +
                                           "/ridges-dark.jpg, one of the pack's."}));
        const auto saved = wallpaper::load_own(read_text(own()));
        ASSERT_TRUE(saved);
        // Only B shows an image of its own, so it is the only display saved.
        EXPECT_EQ(saved->monitors, (std::vector<wallpaper::Monitor>{{"B", b_image_.string()}}));
    }
    fs::remove(own());
    // Every display shows a pack image: nothing is saved, and Your own changes nothing.
    {
        DiagCapture diag;
        // After the last apply, A and B both show tide-light.jpg from the pack folder and C isn't
        // attached, so no display is left to save and no file is written.
        wallpaper::apply(facilities_, std::nullopt, "dunes-dark.jpg");
        EXPECT_EQ(diag.lines(), lines({"Leaving display C out of your saved wallpaper: it isn't attached.",
                                       "Leaving display A out of your saved wallpaper: it shows " +
                                           (packs() / "tide-light.jpg").string() + ", one of the pack's.",
                                       "Leaving display B out of your saved wallpaper: it shows " +
                                           (packs() / "tide-light.jpg").string() + ", one of the pack's.",
                                       "Every display shows one of the pack's images, so nothing is saved as your own "
                                       "wallpaper; Your own will leave the desktop as it is."}));
        EXPECT_FALSE(fs::exists(own()));
        const auto before = desk_.images;
        EXPECT_EQ(wallpaper::apply(facilities_, "dunes-dark.jpg", std::nullopt), std::nullopt);
        EXPECT_EQ(desk_.images, before);
        // With no saved file, the request for the own wallpaper leaves the desktop alone and logs
        // nothing, so the count stays at four.
        EXPECT_EQ(diag.lines().size(), 4u);
    }
}

TEST_F(WallpaperApply, EachFailingStepEndsThePackApplyWithItsReason) {
    // `last` is the pack image set earlier in the run: none makes the own wallpaper be read.
    struct Case {
        const char* failing;
        std::optional<std::string> last;
        std::string line;
        std::optional<std::string> answer;
    };
    const std::string stop = "Not setting the tide-light.jpg wallpaper: ";
    const std::optional<std::string> dunes = "dunes-dark.jpg";
    // When a step reading the desktop fails, apply stops and returns last unchanged. When setting
    // fails after the handover, tide-light.jpg is still returned.
    const std::vector<Case> cases = {
        {"create", dunes, stop + "CoCreateInstance(DesktopWallpaper) failed: class not registered", dunes},
        {"count", std::nullopt, stop + "IDesktopWallpaper::GetMonitorDevicePathCount failed: denied", std::nullopt},
        {"id", std::nullopt, stop + "IDesktopWallpaper::GetMonitorDevicePathAt(0) failed: denied", std::nullopt},
        {"get", std::nullopt, stop + "IDesktopWallpaper::GetWallpaper for display A failed: denied", std::nullopt},
        {"position", std::nullopt, stop + "IDesktopWallpaper::GetPosition failed: denied", std::nullopt},
        {"background", std::nullopt, stop + "IDesktopWallpaper::GetBackgroundColor failed: denied", std::nullopt},
        {"rect", std::nullopt, "Leaving display A out of your saved wallpaper: it isn't attached.", std::nullopt},
        // Setting fails after the own wallpaper was saved: the image still counts as handed over.
        {"set", dunes, "Setting the tide-light.jpg wallpaper failed: IDesktopWallpaper::SetWallpaper: denied",
         "tide-light.jpg"},
        {"setPosition", dunes,
         "Setting the tide-light.jpg wallpaper to Fill failed: IDesktopWallpaper::SetPosition: denied",
         "tide-light.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // Removed before each case so a file left by an earlier case can't stop the own wallpaper
        // from being read.
        fs::remove(own());
        desk_.failing = {c.failing};
        DiagCapture diag;
        const auto answer = wallpaper::apply(facilities_, c.last, "tide-light.jpg");
        // Only the first line is compared, and the assertion keeps front() from reading an empty
        // list.
        ASSERT_FALSE(diag.lines().empty());
        EXPECT_EQ(diag.lines().front(), c.line + "\n");
        EXPECT_EQ(answer, c.answer);
        // No case leaves a saved file: a reading step fails before the save, and the set cases
        // pass a last, so the own wallpaper is never read.
        EXPECT_FALSE(fs::exists(own()));
    }
    desk_.failing.clear();
    // A display whose id is missing rather than text stops the apply with that display's index.
    desk_.displays = {{std::nullopt, platform::Rect{0, 0, 10, 10}}};
    DiagCapture diag;
    (void)wallpaper::apply(facilities_, std::nullopt, "tide-light.jpg");
    EXPECT_EQ(diag.lines(), lines({stop + "display 0's id isn't text"}));
}

TEST_F(WallpaperApply, MissingFoldersAndImagesEndTheApply) {
    struct Case {
        const char* name;
        std::function<void(wallpaper::Facilities&)> change;
        std::string wanted;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"not in the pack", [](auto&) {}, "waves-dark.jpg",
         "Not setting the waves-dark.jpg wallpaper: it isn't in the pack"},
        {"no local data folder", [](auto& f) { f.local_data = util::Error{"HOME isn't set"}; }, "tide-light.jpg",
         "Not setting the tide-light.jpg wallpaper: there's no local data folder (HOME isn't set)"},
        {"no config folder", [](auto& f) { f.config = util::Error{"HOME isn't set"}; }, "tide-light.jpg",
         "Not setting the tide-light.jpg wallpaper: there's no config folder (HOME isn't set)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so no change leaks into the next case.
        wallpaper::Facilities f = facilities_;
        c.change(f);
        DiagCapture diag;
        // With nothing set, apply answers with the last image it was given.
        EXPECT_EQ(wallpaper::apply(f, "dunes-dark.jpg", c.wanted), std::optional<std::string>("dunes-dark.jpg"));
        EXPECT_EQ(diag.lines(), lines({c.line}));
    }
    // A file where the pack folder should be.
    fs::remove_all(packs());
    // A plain file where the pack folder belongs makes writing the image fail; only the start of
    // the line is checked because the system's error text follows it.
    write_text(home_.path() / "local" / "wallpapers", "x");
    DiagCapture diag;
    (void)wallpaper::apply(facilities_, std::nullopt, "tide-light.jpg");
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_TRUE(diag.lines()[0].starts_with("Not setting the tide-light.jpg wallpaper: writing it to " +
                                            (packs() / "tide-light.jpg").string() + " failed: "));
}

TEST_F(WallpaperApply, PuttingBackNotesWhatCantBeRestoredAndKeepsTheFileWhenRefused) {
    auto last = wallpaper::apply(facilities_, std::nullopt, "tide-light.jpg");
    const std::string saved = read_text(own());
    fs::remove(a_image_);
    // Resetting the rectangle detaches B.
    desk_.displays[1].rect.reset();  // B unplugged
    {
        DiagCapture diag;
        wallpaper::apply(facilities_, last, std::nullopt);
        EXPECT_EQ(diag.lines(), lines({"Putting your own wallpaper back: " + a_image_.string() +
                                           " is gone; display A keeps what it shows",
                                       "Putting your own wallpaper back: display B isn't attached, so " +
                                           b_image_.string() + " isn't put back on it"}));
        // A missing image and a detached display are only noted; the restore still counts as done
        // and the file is deleted.
        EXPECT_FALSE(fs::exists(own()));
    }
    struct Case {
        const char* failing;
        std::string line;
    };
    write_text(a_image_, "a");
    desk_.displays[1].rect = platform::Rect{1920, 0, 3840, 1080};
    const std::vector<Case> cases = {
        {"set",
         "Putting your own wallpaper back: IDesktopWallpaper::SetWallpaper(" + a_image_.string() + ") failed: denied"},
        {"setPosition", "Putting your own wallpaper back: IDesktopWallpaper::SetPosition(2) failed: denied"},
        {"setBackground", "Putting your own wallpaper back: IDesktopWallpaper::SetBackgroundColor failed: denied"},
    };
    // When the desktop refuses a step, the saved file stays so a later Your own can try again, and
    // this is the last line logged.
    const std::string kept = "Putting your own wallpaper back failed: Windows refused part of it, so " +
                             own().string() + " is kept for Your own to try again";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // Rewritten before each case because the file must be there for the restore to begin.
        write_text(own(), saved);
        desk_.failing = {c.failing};
        DiagCapture diag;
        wallpaper::apply(facilities_, last, std::nullopt);
        const auto lines = diag.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.line + "\n");
        EXPECT_EQ(lines.back(), kept + "\n");
        EXPECT_EQ(read_text(own()), saved);
    }
    // No image on any display: the desktop's image is cleared; that failing keeps the file too.
    write_text(own(), R"({"monitors":[{"id":"A","path":""}],"position":4,"background":0})");
    desk_.failing = {"clear"};
    DiagCapture diag;
    wallpaper::apply(facilities_, last, std::nullopt);
    EXPECT_EQ(diag.lines(), lines({"Putting your own wallpaper back: SystemParametersInfoW(SPI_SETDESKWALLPAPER, "
                                   "\"\") failed: denied",
                                   kept}));
    desk_.failing = {"create"};
    diag.lines();
    DiagCapture again;
    wallpaper::apply(facilities_, last, std::nullopt);
    // When the desktop object can't even be created, one line is logged and the file stays.
    EXPECT_EQ(again.lines(), lines({"Putting your own wallpaper back failed: CoCreateInstance(DesktopWallpaper) "
                                    "failed: class not registered"}));
    EXPECT_TRUE(fs::exists(own()));
}

TEST_F(WallpaperApply, ADamagedSavedWallpaperIsSetAsideAndNothingChanges) {
    struct Case {
        const char* name;
        std::string text;
        std::string where;
    };
    // The column points at the value that breaks the format. In the missing-key case the text is
    // 28 characters long, so column 28 is the closing brace where background was expected.
    const std::vector<Case> cases = {
        {"not JSON", "not json", "(line 1, column 1)"},
        {"repeated key", R"({"monitors":[],"position":1,"position":2,"background":0})", "(line 1, column 38)"},
        {"missing key", R"({"monitors":[],"position":1})", "(line 1, column 28)"},
        {"wrong type", R"({"monitors":[],"position":"fill","background":0})", "(line 1, column 27)"},
        {"monitor without a path", R"({"monitors":[{"id":"A"}],"position":1,"background":0})", "(line 1, column 23)"},
        {"negative colour", R"({"monitors":[],"position":1,"background":-1})", "(line 1, column 42)"},
    };
    const auto before = desk_.images;
    std::vector<std::string> backups = {own().string() + ".bad"};
    // Backup names go .bad, .bad.1 up to .bad.5, because each earlier backup is still there when
    // the next case runs.
    for (int i = 1; i < 6; ++i) backups.push_back(own().string() + ".bad." + std::to_string(i));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        write_text(own(), c.text);
        DiagCapture diag;
        EXPECT_EQ(wallpaper::apply(facilities_, "tide-light.jpg", std::nullopt), std::nullopt);
        EXPECT_EQ(diag.lines(), lines({"Putting your own wallpaper back failed: " + own().string() +
                                       " isn't a saved wallpaper " + c.where + "; kept it as " + backups[i]}));
        EXPECT_EQ(read_text(backups[i]), c.text);
        EXPECT_FALSE(fs::exists(own()));
        EXPECT_EQ(desk_.images, before);
        // A damaged file is set aside before any desktop object is made, so nothing on the desktop
        // can change.
        EXPECT_EQ(desk_.made, 0);
    }
}

TEST(WallpaperOwn, ReadsKeysInAnyOrderAndIgnoresOthers) {
    // Keys are read in any order and unknown ones are skipped, at the top level and inside a
    // monitor entry.
    const auto own = wallpaper::load_own(
        R"({"extra":{"x":[1,2]},"background":4294967295,"position":-3,"monitors":[{"path":"p","id":"i","z":1}]})");
    ASSERT_TRUE(own) << own.error().text;
    EXPECT_EQ(*own, (wallpaper::Own{{{"i", "p"}}, -3, 0xFFFFFFFFu}));
    // position must fit a signed 32-bit value and background an unsigned 32-bit one, so 2147483648
    // and 4294967296 are rejected while -3 and 4294967295 pass.
    EXPECT_FALSE(wallpaper::load_own(R"({"monitors":[],"position":2147483648,"background":0})"));
    EXPECT_FALSE(wallpaper::load_own(R"({"monitors":[],"position":1,"background":4294967296})"));
    EXPECT_FALSE(wallpaper::load_own(R"({"monitors":{},"position":1,"background":0})"));
    const wallpaper::Own round{{{"x", "/p/q.jpg"}, {"y", ""}}, 5, 7};
    // own_text and load_own read each other back unchanged, an empty path included.
    EXPECT_EQ(wallpaper::load_own(wallpaper::own_text(round)).value(), round);
}

TEST(WallpaperPackFolder, ComparesComponentsIgnoringCase) {
    struct Case {
        const char* folder;
        const char* path;
        bool in;
    };
    // The image must sit directly in the folder, with names compared component by component and
    // ignoring case, non-ASCII letters included. A subfolder, a parent folder, a ".." step, a
    // relative or empty path and a longer folder name all count as outside.
    const Case cases[] = {
        {"/home/u/.local/share/com.mirevane.app/wallpapers", "/home/u/.local/share/com.mirevane.app/wallpapers/x.jpg",
         true},
        {"/home/u/.local/share/com.mirevane.app/wallpapers", "/HOME/U/.local/SHARE/Com.Mirevane.App/WallPapers/x.jpg",
         true},
        {"/data/wallpapers", "/data/wallpapers/sub/x.jpg", false},
        {"/data/wallpapers", "/data/x.jpg", false},
        {"/data/wallpapers", "/data/other/../wallpapers/x.jpg", false},
        {"/data/wallpapers", "x.jpg", false},
        {"/data/wallpapers", "", false},
        {"/data/wallpapers", "/data/wallpapers2/x.jpg", false},
        {"/data/Été", "/data/éTÉ/x.jpg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The second argument is a monitor entry, an id with a path.
        EXPECT_EQ(wallpaper::in_pack_folder(c.folder, {"id", c.path}), c.in);
    }
}

TEST(WallpaperWriteOnce, WritesOnlyWhatDiffersAndStaysInTheFolder) {
    TempDir dir;
    const fs::path folder = dir.path() / "local" / "wallpapers";
    const auto path = wallpaper::write_once(folder, "tide-light.jpg", kTide);
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, folder / "tide-light.jpg");
    const auto first_write = fs::last_write_time(*path);

    // The same bytes: not written again.
    fs::last_write_time(*path, first_write - 1h);
    ASSERT_TRUE(wallpaper::write_once(folder, "tide-light.jpg", kTide));
    // The write time set an hour back survives, so identical bytes weren't written again.
    EXPECT_EQ(fs::last_write_time(*path), first_write - 1h);

    // Damaged with the same length, or changed: repaired.
    write_text(*path, "XXXXXXX");
    // The length is unchanged, so the contents must be compared, not just the size.
    ASSERT_TRUE(wallpaper::write_once(folder, "tide-light.jpg", kTide));
    EXPECT_EQ(read_text(*path), std::string(kTide.begin(), kTide.end()));

    // A link in the image's place is replaced, never written through.
    const fs::path elsewhere = dir.path() / "elsewhere.jpg";
    write_text(elsewhere, "mine");
    fs::remove(*path);
    fs::create_symlink(elsewhere, *path);
    ASSERT_TRUE(wallpaper::write_once(folder, "tide-light.jpg", kTide));
    EXPECT_FALSE(fs::is_symlink(*path));
    // The link is replaced by a real file, and the file it pointed at keeps its text.
    EXPECT_EQ(read_text(elsewhere), "mine");

    // Empty names, "." and "..", and names with a folder part are refused, so writing stays inside
    // the folder.
    for (const char* bad : {"", ".", "..", "../x.jpg", "a/b.jpg"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(wallpaper::write_once(folder, bad, kTide));
    }
    // A folder that is a link of the user's own is written through; the file there is a file.
    const fs::path linked = dir.path() / "linked";
    fs::create_directories(dir.path() / "target");
    fs::create_symlink(dir.path() / "target", linked);
    const auto through = wallpaper::write_once(linked, "tide-light.jpg", kTide);
    ASSERT_TRUE(through) << through.error().text;
    EXPECT_EQ(*through, linked / "tide-light.jpg");
    // A linked folder is followed, but the image written there is a regular file.
    EXPECT_EQ(fs::symlink_status(dir.path() / "target" / "tide-light.jpg").type(), fs::file_type::regular);
    EXPECT_EQ(read_text(dir.path() / "target" / "tide-light.jpg"), std::string(kTide.begin(), kTide.end()));
}

}  // namespace
