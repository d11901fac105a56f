// The start-up thread table's rule: which threads end start-up when they can't be created.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "app/threads.hpp"
#include "support/test_support.hpp"

namespace {

const std::string exhausted = std::make_error_code(std::errc::resource_unavailable_try_again).message();

struct Row {
    std::string name;
    std::string error;  // the error that ends start-up, or empty
    std::string line;   // the line written when start-up goes on, or empty
};

const Row table[] = {
    {"settings writer", "couldn't start the settings writer: " + exhausted, ""},
    {"usage", "couldn't start the usage thread: " + exhausted, ""},
    {"media", "couldn't start the media thread: " + exhausted, ""},
    {"volume", "couldn't start the volume thread: " + exhausted, ""},
    {"system", "couldn't start the system thread: " + exhausted, ""},
    {"network", "couldn't start the network thread: " + exhausted, ""},
    {"weather", "couldn't start the weather thread: " + exhausted, ""},
    {"rates", "couldn't start the rates thread: " + exhausted, ""},
    {"up-next", "couldn't start the up-next thread: " + exhausted, ""},
    {"hover", "couldn't start the hover thread: " + exhausted, ""},
    {"desk", "couldn't start the desk thread: " + exhausted, ""},
    {"focus", "", "Starting the focus thread failed: " + exhausted + "; focus time won't notify."},
    {"hotkey", "", "Starting the hotkey thread failed: " + exhausted + "; the peek shortcut is off."},
    {"updates", "", "Starting the update thread failed: " + exhausted + "; updates are checked only when asked."},
};

TEST(StartThread, AFailedCreationFollowsTheTableForEveryThread) {
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        testing_support::DiagCapture diag;
        bool ran = false;
        auto started = app::start_thread(app::failing_threads({row.name}), row.name, [&ran] { ran = true; });
        if (!row.error.empty()) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().text, row.error);
            EXPECT_TRUE(diag.lines().empty());
            EXPECT_FALSE(app::thread_optional(row.name));
        } else {
            ASSERT_TRUE(started);
            EXPECT_FALSE(started->joinable());
            EXPECT_EQ(diag.lines(), std::vector<std::string>{row.line + "\n"});
            EXPECT_TRUE(app::thread_optional(row.name));
        }
        EXPECT_FALSE(ran);
    }
}

TEST(StartThread, OnlyTheNamedThreadFails) {
    const auto create = app::failing_threads({"up-next"});
    std::promise<void> ran;
    auto started = app::start_thread(create, "rates", [&ran] { ran.set_value(); });
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_TRUE(started->joinable());
    ran.get_future().get();
    // The name is matched whole, not by its start.
    EXPECT_TRUE(app::start_thread(create, "up", [] {}));
}

TEST(StartThread, AModulesOwnStartGetsTheSameCreation) {
    testing_support::DiagCapture diag;
    const auto create = app::failing_threads({"hover", "hotkey"});
    std::atomic<int> started_bodies{0};
    const auto module_start = [&](const std::string& name) {
        return [&, name](const app::CreateThread& given) -> util::Result<void> {
            auto t = given(name, [&] { ++started_bodies; });
            if (!t) return t.error();
            t->join();
            return {};
        };
    };
    auto hover = app::start_module_thread(create, "hover", module_start("hover"));
    ASSERT_FALSE(hover);
    EXPECT_EQ(hover.error().text, "couldn't start the hover thread: " + exhausted);

    EXPECT_TRUE(app::start_module_thread(create, "hotkey", module_start("hotkey")));
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"Starting the hotkey thread failed: " + exhausted +
                                                     "; the peek shortcut is off.\n"});

    EXPECT_TRUE(app::start_module_thread(create, "desk", module_start("desk")));
    EXPECT_EQ(started_bodies.load(), 1);
}

TEST(StartThread, TheSystemCreationRunsTheBody) {
    std::promise<int> value;
    auto started = app::start_thread(app::system_threads(), "weather", [&value] { value.set_value(7); });
    ASSERT_TRUE(started);
    EXPECT_EQ(value.get_future().get(), 7);
}

}  // namespace
