// The tray: its icon pair, the glyph images, the menu and its handler, keeping the icon in step.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/icon.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "desk.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_displays.hpp"
#include "fakes/fake_shell_backend.hpp"
#include "platform/registry.hpp"
#include "shell/loopback/tray.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "updates.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

using namespace std::chrono_literals;

// Registry key that holds SystemUsesLightTheme, the value taskbar_is_light reads.
constexpr std::string_view personalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The table covers each band edge: 104 or below gives 16, 105 to 128 gives 20, 129 to 164 gives
// 24, and 165 up gives 32, including the largest 32-bit value.
TEST(TrayIconSize, EffectiveDpiGivesTheBucket) {
    const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {0, 16},   {1, 16},   {96, 16},  {104, 16}, {105, 20}, {120, 20},         {128, 20},
        {129, 24}, {144, 24}, {164, 24}, {165, 32}, {192, 32}, {4294967295u, 32},
    };
    for (const auto& [dpi, size] : table) EXPECT_EQ(app::tray_icon_size_for_dpi(dpi), size) << dpi;
}

TEST(TrayIconSize, ReadsThePrimaryDisplay) {
    fakes::FakeDisplays displays;
    // With no display listed, the size is 16, the same as a failed query.
    EXPECT_EQ(app::tray_icon_size(displays), 16u);  // no display: as a failed query

    // The left monitor runs at 192 DPI but does not hold the origin, so main's 144 DPI gives 24.
    platform::Monitor left{"left", {-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}, false};
    left.dpi = 192;
    platform::Monitor main{"main", {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, true};
    main.dpi = 144;
    displays.list = {left, main};
    EXPECT_EQ(app::tray_icon_size(displays), 24u);

    // The one holding (0, 0) counts, whatever the flag says.
    displays.list[1].primary = false;
    EXPECT_EQ(app::tray_icon_size(displays), 24u);
    // A zero DPI on the origin monitor gives 16 through the bucket table. It does not fall back to
    // another monitor.
    displays.list[1].dpi = 0;
    EXPECT_EQ(app::tray_icon_size(displays), 16u);
}

// Only a REG_DWORD that is not 0 counts as light. The string "1" and binary data starting with 1
// count as dark, and so does a missing value.
TEST(TaskbarTheme, OnlyANonZeroDwordIsLight) {
    testing_support::TempDir dir;
    struct Row {
        const char* what;
        std::optional<platform::RegValue> value;
        bool light;
    };
    const Row table[] = {
        {"1", platform::RegValue::dword_value(1), true},
        {"2", platform::RegValue::dword_value(2), true},
        {"0", platform::RegValue::dword_value(0), false},
        {"missing", std::nullopt, false},
        {"REG_SZ 1", platform::RegValue::sz("1"), false},
        {"REG_BINARY", platform::RegValue::binary({1, 0, 0, 0}), false},
    };
    int n = 0;
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // Each row gets its own registry file, so a value set for one row cannot leak into the
        // next.
        auto registry = platform::make_registry(dir.path() / ("registry" + std::to_string(n++) + ".json"));
        if (row.value) {
            ASSERT_TRUE(registry->set(personalize, "SystemUsesLightTheme", *row.value));
        }
        EXPECT_EQ(app::taskbar_is_light(*registry), row.light);
    }
}

TEST(TaskbarTheme, AFailedReadIsDark) {
    testing_support::TempDir dir;
    const auto file = dir.path() / "registry.json";
    {
        std::ofstream out(file);
        // The registry file holds no keys and a rule failing any get on the theme key.
        out << R"({"keys": {}, "fail": [{"op": "get", "key": "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "error": "denied"}]})";
    }
    auto registry = platform::make_registry(file);
    EXPECT_FALSE(app::taskbar_is_light(*registry));
}

// Pixels are stored row by row, four bytes each, with alpha last. In a 16-pixel image, pixel (2,
// 1) has its alpha at (1 * 16 + 2) * 4 + 3 = 75.
struct Decoded {
    app::Icon icon;
    std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return icon.rgba[(y * icon.width + x) * 4 + 3]; }
    const std::uint8_t* rgb(std::uint32_t x, std::uint32_t y) const { return &icon.rgba[(y * icon.width + x) * 4]; }
};

// A failed decode is recorded as a test failure and gives an empty Icon, so callers go on with
// width 0 instead of crashing.
Decoded decode(bool light, std::uint32_t size) {
    auto icon = app::decode_png(app::tray_icon_png(light, size));
    EXPECT_TRUE(icon) << (icon ? "" : icon.error().text);
    return Decoded{icon ? *icon : app::Icon{}};
}

// Converts the decoded glyph into the image type the fake backend records, so tray pushes can be
// compared with it.
shell::TrayImage app_image(bool light, std::uint32_t size) {
    const auto glyph = decode(light, size).icon;
    return {glyph.width, glyph.height, glyph.rgba};
}

// Two themes times four sizes. Every visible pixel must have the theme's colour, with both fully
// opaque and partly covered pixels present.
TEST(TrayGlyph, EightImagesOfTheirSizeAndColour) {
    for (const bool light : {true, false}) {
        for (const std::uint32_t size : {16u, 20u, 24u, 32u}) {
            SCOPED_TRACE(std::to_string(light) + " " + std::to_string(size));
            const auto d = decode(light, size);
            ASSERT_EQ(d.icon.width, size);
            ASSERT_EQ(d.icon.height, size);
            int opaque = 0, partial = 0;
            for (std::uint32_t y = 0; y < size; ++y) {
                for (std::uint32_t x = 0; x < size; ++x) {
                    const auto a = d.alpha(x, y);
                    if (a == 0) continue;
                    a == 255 ? ++opaque : ++partial;
                    // A light taskbar takes a dark glyph (29 on each channel), and a dark taskbar
                    // takes a white one.
                    const std::uint8_t want = light ? 29 : 255;
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(d.rgb(x, y)[c], want);
                }
            }
            EXPECT_GT(opaque, 0);
            EXPECT_GT(partial, 0);  // anti-aliased edges
            // The corners are background.
            EXPECT_EQ(d.alpha(0, 0), 0);
            EXPECT_EQ(d.alpha(size - 1, size - 1), 0);
        }
    }
}

TEST(TrayGlyph, SixteenPixelsCoverColumnsTwoToThirteenAndRowsThreeToTwelve) {
    const auto d = decode(true, 16);
    // The starting values lie outside the 0 to 15 range, so the first visible pixel sets all four
    // edges.
    std::uint32_t left = 16, right = 0, top = 16, bottom = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            if (d.alpha(x, y) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_EQ(left, 2u);
    EXPECT_EQ(right, 13u);
    EXPECT_EQ(top, 3u);
    EXPECT_EQ(bottom, 12u);
}

// Sizes outside 16, 20, 24 and 32 get the 32-pixel image, even smaller ones such as 0 and 17.
TEST(TrayGlyph, AnOtherSizeTakesTheLargestImage) {
    for (const std::uint32_t size : {0u, 17u, 33u, 64u}) EXPECT_EQ(decode(false, size).icon.width, 32u) << size;
}

// Fixture for an App whose tray calls go to a fake backend. The main loop runs only in the tests
// that call run_loop.
class Tray : public testing::Test {
protected:
    void SetUp() override { app_.set_backend(backend_); }
    // The loop is asked to exit before the join, or the join would never return. desk::EDITING is
    // global and is reset so each test starts with editing off.
    void TearDown() override {
        if (loop_.joinable()) {
            app_.exit(0);
            loop_.join();
        }
        desk::EDITING = false;
    }
    // Clicks run on the main loop, as in the program.
    void run_loop() {
        // run gets a start-up step that does nothing and blocks until exit, so the loop lives on
        // its own thread.
        loop_ = std::thread([this] { (void)app_.run([](shell::App&) -> util::Result<void> { return {}; }); });
    }
    void settle() {
        // A step queued after the clicks runs once they have.
        std::promise<void> done;
        (void)app_.run_on_main([&done](shell::App&) { done.set_value(); });
        // The step queued by run_on_main runs after the earlier clicks. Waiting up to 20 s for it
        // means they have been handled.
        ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    }
    // make_tray_items succeeds only once per App, as FailuresAreAnswered shows, so each test calls
    // this once.
    app::TrayItems items() {
        auto made = app::make_tray_items(app_);
        EXPECT_TRUE(made);
        return made ? *made : app::TrayItems{};
    }

    shell::App app_;
    std::shared_ptr<fakes::FakeShellBackend> backend_ = std::make_shared<fakes::FakeShellBackend>();
    std::thread loop_;
};

TEST_F(Tray, BuildsTheIconWithTooltipAndMenu) {
    ASSERT_TRUE(app::build_tray(app_, items(), true, 24));
    const auto trays = backend_->trays();
    ASSERT_EQ(trays.size(), 1u);
    const auto& t = trays[0];
    EXPECT_EQ(t.id, "main");
    EXPECT_EQ(t.tooltip, "Mirevane");
    EXPECT_TRUE(t.menu_on_left_click);
    EXPECT_FALSE(t.menu_open);
    shell::TrayItem separator;
    separator.separator = true;
    // Four labelled items, then the separator, then Quit.
    const std::vector<shell::TrayItem> want = {{"settings", "Settings\xE2\x80\xA6"},
                                               {"edit", "Edit layout"},
                                               {"update", "Check for updates"},
                                               separator,
                                               {"quit", "Quit"}};
    EXPECT_EQ(t.items, want);
    // The pushed image is the light glyph at 24 pixels, as asked.
    EXPECT_EQ(t.icon, app_image(true, 24));
}

// A refused second set of items and a backend failure both come back as errors. A failed build
// leaves the App with no tray.
TEST_F(Tray, FailuresAreAnswered) {
    const auto made = items();
    // The items exist once: making them again is refused.
    EXPECT_FALSE(app::make_tray_items(app_));
    backend_->fail_tray = "no notification area";
    auto built = app::build_tray(app_, made, false, 16);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text, "no notification area");
    EXPECT_FALSE(app_.tray());
}

TEST_F(Tray, ImageChangesOnlyOnceThereIsATray) {
    // Without a tray, changing the image succeeds but sends nothing to the backend.
    EXPECT_TRUE(app::set_tray_icon(app_, true, 32));
    EXPECT_TRUE(backend_->trays().empty());
    ASSERT_TRUE(app::build_tray(app_, items(), false, 16));
    // The change is a second push to the backend with the same items and the new image.
    ASSERT_TRUE(app::set_tray_icon(app_, true, 32));
    const auto trays = backend_->trays();
    ASSERT_EQ(trays.size(), 2u);
    EXPECT_EQ(trays[1].icon, app_image(true, 32));
    EXPECT_EQ(trays[1].items, trays[0].items);
    EXPECT_EQ(app_.tray()->icon.width, 32u);

    // A refused push is reported, and the image held by the App stays the 32-pixel one.
    backend_->fail_tray = "refused";
    EXPECT_FALSE(app::set_tray_icon(app_, false, 20));
    EXPECT_EQ(app_.tray()->icon.width, 32u);  // the previous image stays
}

TEST_F(Tray, TheUpdateItemIsRelabelledInTheMenu) {
    const auto made = items();
    // A change before the tray exists is what the tray shows.
    ASSERT_TRUE(app_.set_menu_item_text("update", "Restart to update to 0.2.0"));
    // The label set before the tray existed is the one the built tray shows. Index 2 is the update
    // item.
    ASSERT_TRUE(app::build_tray(app_, made, false, 16));
    EXPECT_EQ(app_.tray()->items[2].text, "Restart to update to 0.2.0");
    ASSERT_TRUE(app_.set_menu_item_text("update", "Check for updates"));
    // A change after the tray exists is pushed to the backend as a new tray state.
    EXPECT_EQ(backend_->trays().back().items[2].text, "Check for updates");
    // An id that is not in the menu is refused.
    EXPECT_FALSE(app_.set_menu_item_text("nothing", "x"));
}

// Left and right clicks on the icon each open the menu, and choosing an item closes it.
TEST_F(Tray, EitherButtonOpensTheMenuAndAnItemClosesIt) {
    ASSERT_TRUE(app::build_tray(app_, items(), false, 16));
    run_loop();
    for (const auto button : {shell::MouseButton::Left, shell::MouseButton::Right}) {
        app_.click_tray_icon(button);
        settle();
        EXPECT_TRUE(app_.tray()->menu_open);
        EXPECT_TRUE(backend_->trays().back().menu_open);
        app_.click_tray("edit");
        settle();
        EXPECT_FALSE(app_.tray()->menu_open);
    }
    EXPECT_TRUE(desk::EDITING.load());
}

TEST_F(Tray, MenuItemsDoTheirWorkAndUnknownIdsNothing) {
    ASSERT_TRUE(app::build_tray(app_, items(), false, 16));
    run_loop();
    // Ids match only exactly: a different case, a trailing space, the separator's name and the
    // empty id do nothing. With no Updater managed, "update" does nothing either.
    for (const char* id : {"Settings", "settings ", "separator", "", "update"}) app_.click_tray(id);
    settle();
    EXPECT_TRUE(backend_->opened().empty());
    EXPECT_FALSE(app_.exit_requested());
    EXPECT_FALSE(desk::EDITING.load());

    // Edit only turns edit mode on.
    app_.click_tray("edit");
    app_.click_tray("edit");
    settle();
    EXPECT_TRUE(desk::EDITING.load());

    app_.click_tray("settings");
    // The settings window is opened away from the click, so the test polls for it.
    ASSERT_TRUE(testing_support::wait_for([&] { return app_.has_window("settings"); }));

    // Quit ends the main loop, so joining the loop thread returns.
    app_.click_tray("quit");
    loop_.join();
    EXPECT_TRUE(app_.exit_requested());
}

// The update item installs a ready update and otherwise starts a check, at most one at a time.
TEST_F(Tray, UpdateInstallsWhenReadyElseChecks) {
    int checks = 0;
    updates::Services services;
    // The fake clock starts 1000 hours after the epoch.
    services.clock = std::make_shared<fakes::FakeClock>(std::chrono::system_clock::time_point{} + 1000h);
    // start_task counts each check without running it, so the status stays Checking.
    services.start_task = [&checks](shell::App&, std::function<void()>) -> util::Result<void> {
        ++checks;  // the check itself never runs here
        return {};
    };
    auto updater = std::make_shared<updates::Updater>(app_, "0.1.0", std::move(services));
    app_.manage(updater);
    ASSERT_TRUE(app::build_tray(app_, items(), false, 16));
    run_loop();

    app_.click_tray("update");
    settle();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(updater->view().status, updates::Status::Checking);
    // While checking, a second click starts nothing.
    app_.click_tray("update");
    settle();
    EXPECT_EQ(checks, 1);

    // An update waits: the click installs it (with no installer here, the install fails).
    {
        // The lock is held only in this block, so it is released before the click handler reads
        // the same fields.
        auto f = updater->fields.lock();
        f->view.status = updates::Status::Ready;
        f->view.available = "0.2.0";
        updates::Pending pending;
        pending.closed = std::make_shared<std::atomic<bool>>(false);
        f->pending = std::move(pending);
    }
    testing_support::DiagCapture diag;
    // With no installer here, the click ends in an Install failure and starts no new check.
    app_.click_tray("update");
    settle();
    EXPECT_EQ(checks, 1);
    const auto view = updater->view();
    EXPECT_EQ(view.status, updates::Status::Error);
    EXPECT_EQ(view.failed, updates::Failure::Install);
}

// Each call reads a pair and applies it only when it differs from in_force. in_force takes the new
// pair even when applying fails. Trace: {false,16} is unchanged; {true,16} is tried and fails
// once; two more {true,16} reads are skipped; {true,24} succeeds; the last read is skipped.
TEST(TrayRefresh, AFailedChangeIsNotRetriedUntilThePairChanges) {
    testing_support::DiagCapture diag;
    std::vector<app::TrayPair> reads = {{false, 16}, {true, 16}, {true, 16}, {true, 16}, {true, 24}, {true, 24}};
    std::size_t next = 0;
    std::vector<app::TrayPair> applied;
    bool fail = true;
    app::TrayRefresh refresh;
    refresh.read = [&] { return reads.at(next++); };
    refresh.apply = [&](app::TrayPair pair) -> util::Result<void> {
        applied.push_back(pair);
        if (fail) return util::Error{"the image was refused"};
        return {};
    };
    refresh.in_force = {false, 16};
    refresh();  // unchanged
    EXPECT_TRUE(applied.empty());
    refresh();  // light now: tried once and failed
    refresh();
    refresh();
    EXPECT_EQ(applied, (std::vector<app::TrayPair>{{true, 16}}));
    EXPECT_EQ(refresh.in_force, (app::TrayPair{true, 16}));
    // Only the one failure writes a line. The skipped repeats write nothing.
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"Changing the tray icon failed: the image was refused\n"});
    fail = false;
    refresh();  // larger now
    refresh();
    EXPECT_EQ(applied, (std::vector<app::TrayPair>{{true, 16}, {true, 24}}));
    EXPECT_EQ(diag.lines().size(), 1u);
}

TEST(TrayRefresh, TheRefresherFollowsTheRegistryAndTheDisplays) {
    testing_support::TempDir dir;
    shell::App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    std::shared_ptr<platform::Registry> registry = platform::make_registry(dir.path() / "registry.json");
    auto displays = std::make_shared<fakes::FakeDisplays>();
    platform::Monitor main{"main", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true};
    displays->list = {main};
    auto made = app::make_tray_items(app);
    ASSERT_TRUE(made);
    ASSERT_TRUE(app::build_tray(app, *made, false, 16));
    // tray_refresher reads the theme from the registry and the size from the displays, starting
    // from the pair the tray was built with.
    const auto refresh = app::tray_refresher(app, registry, displays, {false, 16});
    refresh();
    // Nothing has changed yet, so the backend still holds only the build's push.
    EXPECT_EQ(backend->trays().size(), 1u);
    ASSERT_TRUE(registry->set(personalize, "SystemUsesLightTheme", platform::RegValue::dword_value(1)));
    displays->list[0].dpi = 144;
    refresh();
    ASSERT_EQ(backend->trays().size(), 2u);
    // A light taskbar at 144 DPI gives the light 24-pixel glyph.
    EXPECT_EQ(backend->trays().back().icon, app_image(true, 24));
}

// The stand-in tray shows itself as files: the image it writes reads back as the same pixels.
TEST(StandInTray, WritesTheMenuAndAReadableImage) {
    // write_tray writes tray.json and tray-icon.png into the folder, and remove_tray deletes both.
    testing_support::TempDir dir;
    shell::TrayMenu menu;
    menu.id = "main";
    menu.tooltip = "Mirevane";
    menu.items = {{"quit", "Quit"}};
    const auto glyph = decode(false, 20).icon;
    menu.icon = {glyph.width, glyph.height, glyph.rgba};
    ASSERT_TRUE(shell::loopback::write_tray(dir.path(), menu));
    const auto png = util::read_file(dir.path() / "tray-icon.png");
    ASSERT_TRUE(png);
    auto back = app::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->rgba, glyph.rgba);
    const auto text = util::read_file(dir.path() / "tray.json");
    ASSERT_TRUE(text);
    const auto json = util::json::parse(*text);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["tooltip"], "Mirevane");
    EXPECT_EQ((*json)["items"][0]["id"], "quit");
    // tray.json must give no permissions to the group.
    EXPECT_EQ(std::filesystem::status(dir.path() / "tray.json").permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
    shell::loopback::remove_tray(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tray.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tray-icon.png"));
}

}  // namespace
