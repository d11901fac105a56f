// Steps that module threads queue to the main thread once its loop has ended: each one that
// can't be queued is one line saying what didn't happen, and nothing else changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "desk.hpp"
#include "fakes/fake_window_stack.hpp"
#include "hover.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"

namespace {

// An application whose loop has run and ended: nothing can be queued to it any more.
void end_loop(shell::App& app) {
    (void)app.run_on_main([](shell::App& a) { a.exit(0); });
    ASSERT_TRUE(app.run([](shell::App&) -> util::Result<void> { return {}; }));
}

TEST(MainQueue, TheDeskThreadsLookStepsThatCantBeQueuedAreEachALine) {
    shell::App app;
    end_loop(app);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    app::SetupContext context{.app = app, .args = {}, .getenv = {}};
#pragma GCC diagnostic pop
    const desk::Duties duties = app::desk_duties(context);
    testing_support::DiagCapture diag;
    duties.follow_app_mode(true);
    duties.follow_sun();
    duties.check_day();
    EXPECT_EQ(diag.lines(), testing_support::diag_lines({
                                "Following Windows' app mode failed: the event loop has ended",
                                "Following the sun failed: the event loop has ended",
                                "Changing the wallpaper for the day failed: the event loop has ended",
                            }));
}

TEST(MainQueue, AHoverChangeThatCantBeQueuedIsALineAndTheEventStillGoes) {
    shell::App app;
    end_loop(app);
    std::vector<std::string> events;
    app.add_event_sink(
        [&](const std::string& event, const shell::Json& payload) { events.push_back(event + " " + payload.dump()); });
    auto stack = std::make_shared<fakes::FakeWindowStack>();
    const auto layer =
        stack->add(platform::WindowFacts{"MirevaneLayer", "", 0, true, false, false}, platform::Rect{0, 0, 100, 100});
    const auto style = stack->read(layer).ex_style;
    testing_support::DiagCapture diag;
    hover::report(app, hover::Facilities{stack, nullptr, layer}, std::string("settings"));
    EXPECT_EQ(diag.lines(), testing_support::diag_lines(
                                {"Changing whether the layer takes the mouse failed: the event loop has ended"}));
    EXPECT_EQ(events, std::vector<std::string>{"hover \"settings\""});
    EXPECT_EQ(stack->read(layer).ex_style, style);
}

}  // namespace
