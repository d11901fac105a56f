// The updater's start-up step: registered before its thread, and still answering when the
// thread or a check's task can't be created.
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "app/threads.hpp"
#include "fakes/fake_clock.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "updates.hpp"

namespace {

std::string unavailable() {
    return util::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).text;
}

class UpdatesSetup : public testing::Test {
protected:
    void set_up(std::set<std::string> failing) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
        app::SetupContext context{.app = app_, .args = {}, .getenv = [this](const std::string& name) {
                                      if (name == "XDG_STATE_HOME") return std::optional(home_.path().string());
                                      // Never the real update server.
                                      if (name == "MIREVANE_UPDATE_URL") return std::optional<std::string>("nowhere");
                                      return std::optional<std::string>();
                                  }};
#pragma GCC diagnostic pop
        context.clock = std::make_shared<fakes::FakeClock>();
        context.create_thread = app::failing_threads(std::move(failing));
        app::setup_updates(context);
    }

    shell::App app_;
    testing_support::TempDir home_;
    testing_support::DiagCapture diag_;
};

TEST_F(UpdatesSetup, WithoutItsThreadTheUpdaterStillAnswers) {
    set_up({"updates", "update check"});
    const auto updater = app_.try_state<updates::Updater>();
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->view(), updates::initial_view("0.1.0"));
    // A check asked for by hand runs into the task that can't start, and says so.
    EXPECT_EQ(updates::check(*updater).status, updates::Status::Error);
    EXPECT_EQ(diag_.lines(), (std::vector<std::string>{"Starting the update thread failed: " + unavailable() +
                                                           "; updates are checked only when asked.\n",
                                                       "Checking for updates failed: " + unavailable() + "\n"}));
}

}  // namespace
