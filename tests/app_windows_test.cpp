/*
 * Tests how the application creates its windows: the settings window's size taken from the primary
 * work area, the layer window's spec and its click-through step, and open_settings, which either
 * builds the settings window on a thread of its own or brings an existing one forward. Most tests
 * pair a shell::App with a FakeShellBackend that records each opened spec and each window op, and
 * that can be told to fail the open or one chosen op. Tests that depend on displays also install a
 * FakeDisplays through app.manage. Builds run on another thread, so results are polled with
 * eventually, and failures are read back as captured diagnostic lines.
 */
#include "app/windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/fake_displays.hpp"
#include "fakes/fake_shell_backend.hpp"
#include "support/test_support.hpp"
#include "util/diag.hpp"

namespace {

using namespace std::chrono_literals;
using shell::WindowOp;

// Waits, with a deadline, for something another thread does.
template <class Condition>
bool eventually(Condition condition) {
    // Polls every 2 ms for up to 20 s and returns false on timeout, so an ASSERT on the result
    // fails the test instead of letting it hang.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Every expected size is the work area in logical pixels (divided by the scale) less 64, then held
// between 640x600 and 980x760. For example, 1280x752 at 1.25 gives 1024x601.6, less 64 gives
// 960x537.6, and the height is raised to 600. With no primary monitor the size is the full
// 980x760.
TEST(SettingsWindowSize, FollowsThePrimaryWorkArea) {
    struct Case {
        const char* name;
        std::optional<app::WorkArea> area;
        double width;
        double height;
    };
    const Case cases[] = {
        {"1920x1032 at 100%", app::WorkArea{1920, 1032, 1.0}, 980, 760},
        {"1366x728 at 100%", app::WorkArea{1366, 728, 1.0}, 980, 664},
        {"1280x680 at 100%", app::WorkArea{1280, 680, 1.0}, 980, 616},
        {"1280x752 at 125%", app::WorkArea{1280, 752, 1.25}, 960, 600},
        {"800x560 at 100%", app::WorkArea{800, 560, 1.0}, 736, 600},
        {"640x440 at 100%", app::WorkArea{640, 440, 1.0}, 640, 600},
        {"no primary monitor", std::nullopt, 980, 760},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside this iteration, since all cases
        // share the same assertions.
        SCOPED_TRACE(c.name);
        const auto size = app::settings_window_size(c.area);
        EXPECT_DOUBLE_EQ(size.width, c.width);
        EXPECT_DOUBLE_EQ(size.height, c.height);
    }
}

TEST(LayerWindow, BuilderCarriesEveryLayerSettingAndTheScriptOnlyInAlignMode) {
    // With false there is no init script; the last line checks that true sets only the script
    // text.
    const auto spec = app::layer_window_builder(false);
    EXPECT_EQ(spec.label, "desktop");
    EXPECT_EQ(spec.page, "index.html");
    EXPECT_EQ(spec.title, "Mirevane");
    EXPECT_FALSE(spec.decorations);
    EXPECT_TRUE(spec.transparent);
    EXPECT_TRUE(spec.skip_taskbar);
    EXPECT_FALSE(spec.focusable);
    EXPECT_FALSE(spec.shadow);
    EXPECT_FALSE(spec.resizable);
    EXPECT_FALSE(spec.minimizable);
    EXPECT_FALSE(spec.maximizable);
    EXPECT_FALSE(spec.visible);
    EXPECT_TRUE(spec.init_script.empty());
    EXPECT_EQ(app::layer_window_builder(true).init_script, "window.__MIREVANE_ALIGN__ = true;");
}

// The fake's op list holds exactly one entry, so build_layer_window issues the click-through
// request and nothing else before it returns the handle.
TEST(LayerWindow, ClickThroughIsOnBeforeTheHandleIsHandedOut) {
    shell::App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    auto handle = app::build_layer_window(app);
    ASSERT_TRUE(handle);
    // The returned handle must be the same one the app stores under the "desktop" label.
    EXPECT_EQ(*handle, *app.native_handle("desktop"));
    EXPECT_EQ(backend->ops(), (std::vector<fakes::FakeShellBackend::Op>{{"desktop", WindowOp::IgnoreCursorOn}}));
}

// The three blocks use separate apps and backends, so each failure is seen on its own.
TEST(LayerWindow, EachFailingStepIsAnswered) {
    {
        shell::App app;
        auto backend = std::make_shared<fakes::FakeShellBackend>();
        backend->fail_open = "no web view";
        app.set_backend(backend);
        auto handle = app::build_layer_window(app);
        ASSERT_FALSE(handle);
        // The backend's error text is passed through unchanged as the result's error.
        EXPECT_EQ(handle.error().text, "no web view");
    }
    {
        shell::App app;
        auto backend = std::make_shared<fakes::FakeShellBackend>();
        // Here the open succeeds but the click-through op fails, and that failure becomes the
        // result.
        backend->fail_op = fakes::FakeShellBackend::FailOp{WindowOp::IgnoreCursorOn, "styles refused"};
        app.set_backend(backend);
        auto handle = app::build_layer_window(app);
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error().text, "styles refused");
    }
    {
        shell::App app;
        app.set_backend(std::make_shared<fakes::FakeShellBackend>());
        ASSERT_TRUE(app::build_layer_window(app));
        // A second build with the same label fails while the first window is still registered.
        EXPECT_FALSE(app::build_layer_window(app));  // one window per label
    }
}

TEST(OpenSettings, BuildsTheWindowOnAThreadOfItsOwnWhenThereIsNone) {
    shell::App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    // open_settings returns before the window exists because the build runs on another thread, so
    // the checks below wait for the label.
    app::open_settings(app);
    ASSERT_TRUE(eventually([&] { return app.has_window("settings"); }));
    const auto opened = backend->opened();
    ASSERT_EQ(opened.size(), 1u);
    const auto& spec = opened[0];
    EXPECT_EQ(spec.label, "settings");
    EXPECT_EQ(spec.page, "settings.html");
    EXPECT_EQ(spec.title, "Mirevane settings");
    // No Displays is managed here, so the size is the default 980x760, the same as the no-monitor
    // case.
    EXPECT_EQ(spec.inner_size, (shell::WindowSpec::Size{980, 760}));
    EXPECT_EQ(spec.min_inner_size, (shell::WindowSpec::Size{640, 600}));
    EXPECT_TRUE(spec.resizable);
    EXPECT_TRUE(spec.centered);
    EXPECT_TRUE(spec.dark_theme);
    EXPECT_TRUE(spec.visible);
    EXPECT_EQ(spec.background, (shell::WindowSpec::Rgba{14, 14, 18, 255}));
    // A fresh build issues no unminimize, show or focus ops; those are used only for a window that
    // already exists.
    EXPECT_TRUE(backend->ops().empty());
}

TEST(OpenSettings, AnOpenWindowIsUnminimisedShownAndFocusedInThatOrder) {
    shell::App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    // The window is created directly, so open_settings finds it and takes the bring-forward path
    // instead of building.
    ASSERT_TRUE(app.create_window(app::settings_window_builder({980, 760})));
    app::open_settings(app);
    EXPECT_EQ(backend->ops(),
              (std::vector<fakes::FakeShellBackend::Op>{
                  {"settings", WindowOp::Unminimize}, {"settings", WindowOp::Show}, {"settings", WindowOp::Focus}}));
    // Still one opened spec: bringing the window forward does not build another.
    EXPECT_EQ(backend->opened().size(), 1u);
}

TEST(OpenSettings, TheFirstFailingRequestStopsTheRestWithOneLine) {
    testing_support::DiagCapture diag;
    shell::App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    ASSERT_TRUE(app.create_window(app::settings_window_builder({980, 760})));
    // Show is made to fail, so the sequence stops after Unminimize.
    backend->fail_op = fakes::FakeShellBackend::FailOp{WindowOp::Show, "the window is gone"};
    app::open_settings(app);
    // Only Unminimize is in the list: the failed Show is not there and Focus is never requested.
    EXPECT_EQ(backend->ops(), (std::vector<fakes::FakeShellBackend::Op>{{"settings", WindowOp::Unminimize}}));
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{"Bringing the settings window forward failed: the window is gone\n"}));
}

TEST(OpenSettings, AFailedBuildIsReportedAndTheNextCallTriesAgain) {
    testing_support::DiagCapture diag;
    shell::App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    backend->fail_open = "no web view runtime";
    app.set_backend(backend);
    app::open_settings(app);
    // The failure arrives on the build thread, so the test waits for the diagnostic line rather
    // than checking it right away.
    ASSERT_TRUE(eventually([&] { return !diag.lines().empty(); }));
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"Opening the settings window failed: no web view runtime\n"}));
    // With the failure cleared, a second call builds the window, so a failed build leaves no label
    // behind that would block the next try.
    backend->fail_open.reset();
    app::open_settings(app);
    ASSERT_TRUE(eventually([&] { return app.has_window("settings"); }));
}

// Holds each window build until the test lets it go, as a slow web view would.
class GatedBackend final : public shell::Backend {
public:
    // Counts itself as waiting and wakes wait_for_builds, then blocks on the same condition
    // variable until open() sets open_. The handle value is arbitrary.
    util::Result<shell::NativeHandle> open_window(const shell::WindowSpec&) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        return shell::NativeHandle{7};
    }
    util::Result<void> window_op(const std::string&, WindowOp) override { return {}; }
    util::Result<void> show_tray(const shell::TrayMenu&) override { return {}; }
    void close_window(const std::string&) override {}
    void remove_tray() override {}
    // Returns false if n builds have not started within 20 s, so the test fails instead of waiting
    // forever.
    bool wait_for_builds(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return waiting_ >= n; });
    }
    // The flag is set under the mutex before notify_all, so a build that has just checked open_
    // cannot miss the wake-up.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(OpenSettings, TwoQuickOpensGiveOneWindowAndOneFailureLine) {
    testing_support::DiagCapture diag;
    shell::App app;
    auto backend = std::make_shared<GatedBackend>();
    app.set_backend(backend);
    app::open_settings(app);
    // The second call must not come until the first build is parked inside open_window and holding
    // the label.
    ASSERT_TRUE(backend->wait_for_builds(1));
    // The label is taken while the first build runs, yet no window is there to bring forward.
    app::open_settings(app);
    // The second call's failure line is awaited before the first build is released, so it cannot
    // come from the build finishing.
    ASSERT_TRUE(eventually([&] { return !diag.lines().empty(); }));
    backend->open();
    ASSERT_TRUE(eventually([&] { return app.has_window("settings"); }));
    const auto lines = diag.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Opening the settings window failed: ")) << lines[0];
    // Exactly one label remains after both calls, so the racing call built no second window.
    EXPECT_EQ(app.window_labels(), std::vector<std::string>{"settings"});
}

TEST(OpenSettings, TheSizeComesFromThePrimaryDisplay) {
    struct Case {
        const char* what;
        std::vector<platform::Monitor> monitors;
        shell::WindowSpec::Size size;
    };
    // Builds a platform::Monitor with its DPI set. The cases use 96 for 100 % and 120 for 125 %,
    // and 0 stands for a failed query.
    auto monitor = [](platform::Rect full, platform::Rect work, bool primary, std::uint32_t dpi) {
        platform::Monitor m{"m", full, work, primary};
        m.dpi = dpi;
        return m;
    };
    const Case cases[] = {
        {"1280x752 at 125%", {monitor({0, 0, 1280, 800}, {0, 0, 1280, 752}, true, 120)}, {960, 600}},
        {"the one at (0, 0), not the flag",
         {monitor({-800, 0, 0, 600}, {-800, 0, 0, 560}, true, 96),
          monitor({0, 0, 1366, 768}, {0, 0, 1366, 728}, false, 96)},
         {980, 664}},
        {"flagged, away from (0, 0)", {monitor({100, 0, 900, 600}, {100, 0, 900, 560}, true, 96)}, {736, 600}},
        {"a failed DPI query counts as 100 %", {monitor({0, 0, 1280, 720}, {0, 0, 1280, 680}, true, 0)}, {980, 616}},
        {"no monitor", {}, {980, 760}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new app and backend for each case, so opened().at(0) is this case's only build.
        shell::App app;
        auto backend = std::make_shared<fakes::FakeShellBackend>();
        app.set_backend(backend);
        auto displays = std::make_shared<fakes::FakeDisplays>();
        displays->list = c.monitors;
        app.manage(std::shared_ptr<platform::Displays>(displays));
        app::open_settings(app);
        ASSERT_TRUE(eventually([&] { return app.has_window("settings"); }));
        EXPECT_EQ(backend->opened().at(0).inner_size, c.size);
    }
}

TEST(OpenSettings, AWindowClosedByTheUserIsBuiltAgainWithAFreshSize) {
    shell::App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    auto displays = std::make_shared<fakes::FakeDisplays>();
    platform::Monitor small{"m", {0, 0, 800, 600}, {0, 0, 800, 560}, true};
    small.dpi = 96;
    displays->list = {small};
    app.manage(std::shared_ptr<platform::Displays>(displays));
    app::open_settings(app);
    ASSERT_TRUE(eventually([&] { return app.has_window("settings"); }));

    // The page went away; the display changed meanwhile.
    app.forget_window("settings");
    platform::Monitor large{"m", {0, 0, 1920, 1080}, {0, 0, 1920, 1032}, true};
    large.dpi = 96;
    displays->list = {large};
    app::open_settings(app);
    ASSERT_TRUE(eventually([&] { return app.has_window("settings"); }));
    const auto opened = backend->opened();
    ASSERT_EQ(opened.size(), 2u);
    // The first build used the 800x560 work area (736x600) and the second the new 1920x1032 one
    // (980x760), so the size is recomputed on each build.
    EXPECT_EQ(opened[0].inner_size, (shell::WindowSpec::Size{736, 600}));
    EXPECT_EQ(opened[1].inner_size, (shell::WindowSpec::Size{980, 760}));
    EXPECT_TRUE(backend->ops().empty());
}

// It ends as every late exit does, through the application's ender, which lets go of the
// instance guard and takes the tray, the windows and their files away first.
TEST(OpenSettingsDeathTest, AThreadThatCantBeCreatedEndsTheProcessWith101) {
    // EXPECT_EXIT runs the block in a child process. The ender here only writes a line, and the
    // expected output requires that line to follow the thread failure line before the process
    // exits with 101.
    EXPECT_EXIT(
        {
            shell::App app;
            app.set_backend(std::make_shared<fakes::FakeShellBackend>());
            app.set_ender([](int code) { util::diag("letting go before ending with " + std::to_string(code)); });
            app::open_settings(app, app::failing_threads({""}));
        },
        testing::ExitedWithCode(101),
        "Starting the settings window thread failed: Resource temporarily unavailable\n"
        "letting go before ending with 101\n");
}

}  // namespace
