#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_notifier.hpp"
#include "focus.hpp"
#include "platform/notifier.hpp"
#include "platform/registry.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;

// One day is 86,400 s times 10,000,000 ticks per second, so deadlines below are some_now plus
// milliseconds times 10,000.
constexpr focus::FileTime some_now = 133'500'000'000'000'000;  // 2024
constexpr focus::FileTime day = 864'000'000'000;

TEST(FocusArm, LimitsOfTheLengthAndTheMinutes) {
    struct Case {
        const char* name;
        std::uint64_t ends_in_ms;
        std::uint32_t minutes;
        focus::FileTime deadline;
        std::uint32_t stored_minutes;
    };
    // The length is capped at one day, so 90,000,000 ms and the uint64 maximum both give some_now
    // + day. Minutes are clamped to 5..90. A 60,000 ms length gives 600,000,000 ticks, and 1 ms
    // gives 10,000 ticks.
    const Case cases[] = {
        {"a day and more is one day", 90'000'000, 25, some_now + day, 25},
        {"exactly one day", 86'400'000, 25, some_now + day, 25},
        {"zero is now", 0, 25, some_now, 25},
        {"largest", std::numeric_limits<std::uint64_t>::max(), 25, some_now + day, 25},
        {"3 minutes raised", 60'000, 3, some_now + 600'000'000, 5},
        {"120 minutes lowered", 60'000, 120, some_now + 600'000'000, 90},
        {"0 minutes raised", 1, 0, some_now + 10'000, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        focus::Timer timer;
        focus::arm(timer, c.ends_in_ms, c.minutes, some_now);
        const auto s = timer.state.lock();
        ASSERT_TRUE(s->armed);
        // A fresh Timer starts at generation 0, so the first arm call creates period 1.
        EXPECT_EQ(*s->armed, (focus::Period{1, c.deadline, c.stored_minutes}));
        EXPECT_EQ(s->generation, 1u);
    }
}

TEST(FocusArm, NoneDisarmsAndCounts) {
    focus::Timer timer;
    focus::arm(timer, 60'000, 25, some_now);
    // Disarming still raises the generation, so the thread can tell that the earlier period is
    // gone.
    focus::arm(timer, std::nullopt, 25, some_now);
    const auto s = timer.state.lock();
    EXPECT_FALSE(s->armed);
    EXPECT_FALSE(s->finished);
    EXPECT_EQ(s->generation, 2u);
}

TEST(FocusArm, ExpiredPeriodMovesToFinished) {
    focus::Timer timer;
    focus::arm(timer, 60'000, 25, some_now);
    // Re-armed before its deadline: simply replaced.
    focus::arm(timer, 60'000, 30, some_now + 1);
    EXPECT_FALSE(timer.state.lock()->finished);
    // Re-armed at its deadline: the old period is kept for its notification.
    const focus::Period second{2, some_now + 1 + 600'000'000, 30};
    // This arms exactly at the deadline of period 2, which counts as expired, so period 2 moves to
    // finished. Period 3 gets 120,000 ms, which is 1,200,000,000 ticks later.
    focus::arm(timer, 120'000, 45, second.deadline);
    {
        const auto s = timer.state.lock();
        ASSERT_TRUE(s->finished);
        EXPECT_EQ(*s->finished, second);
        EXPECT_EQ(*s->armed, (focus::Period{3, second.deadline + 1'200'000'000, 45}));
    }
    // Another expired one replaces the untaken finished period, even when disarming.
    focus::arm(timer, std::nullopt, 25, second.deadline + 2'000'000'000);
    const auto s = timer.state.lock();
    EXPECT_EQ(s->finished->generation, 3u);
    EXPECT_FALSE(s->armed);
}

TEST(FocusArm, DeadlinePastTheRangeArmsNothing) {
    focus::Timer timer;
    // max - 5 plus 10,000,000 ticks would overflow, so no period is armed, yet the generation
    // still counts the call.
    focus::arm(timer, 1000, 25, std::numeric_limits<focus::FileTime>::max() - 5);
    const auto s = timer.state.lock();
    EXPECT_FALSE(s->armed);
    EXPECT_EQ(s->generation, 1u);
}

TEST(FocusArm, WakesTheFocusThread) {
    focus::Timer timer;
    std::atomic<bool> seen{false};
    // The predicate guards against a missed wake-up, and 10 s only bounds the wait if arm never
    // notifies.
    std::thread waiter([&] {
        auto s = timer.state.lock();
        seen = timer.changed.wait_for(s.unique_lock(), 10s, [&] { return s->generation > 0; });
    });
    focus::arm(timer, 1000, 25, some_now);
    waiter.join();
    EXPECT_TRUE(seen);
}

TEST(FocusNow, FileTimeOfTheUnixEpoch) {
    // The Unix epoch is 116,444,736,000,000,000 ticks; adding 1500 ms adds 15,000,000 ticks.
    EXPECT_EQ(focus::now(std::chrono::system_clock::time_point{}), 116'444'736'000'000'000);
    EXPECT_EQ(focus::now(std::chrono::system_clock::time_point{} + 1500ms), 116'444'736'015'000'000);
}

// Builds the expected toast for a minute count, so each test compares the whole XML text.
std::string toast_of(std::uint32_t minutes) {
    return "<toast><visual><binding template=\"ToastGeneric\"><text>Focus done</text><text>" + std::to_string(minutes) +
           " minutes are up. Time for a break.</text></binding></visual></toast>";
}

TEST(FocusToast, XmlEscapeAndTheFixedTexts) {
    // The five XML specials become entities, and tab, LF and CR stay. Other control bytes,
    // including the NUL that the explicit length 11 keeps in the string, are dropped, while 0x7f
    // and UTF-8 bytes pass through.
    const std::pair<std::string, std::string> cases[] = {
        {"a & b", "a &amp; b"},
        {"<x>", "&lt;x&gt;"},
        {"\"it's\"", "&quot;it&apos;s&quot;"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {std::string("nul\0bell\a\x1f\x7f", 11), "nulbell\x7f"},
        {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(focus::xml_escape(in), out);
    }
    EXPECT_EQ(focus::toast_xml(25), toast_of(25));
}

// take_due(state, generation, now) hands over finished before armed and clears whatever it
// returns. It returns nothing when neither period has the given generation or the matching one is
// not due yet.
TEST(FocusTake, FinishedFirstAndOnlyOfTheRememberedGeneration) {
    focus::State s;
    s.finished = focus::Period{2, 100, 25};
    s.armed = focus::Period{3, 200, 30};
    EXPECT_FALSE(focus::take_due(s, 3, 150));  // not yet due
    EXPECT_FALSE(focus::take_due(s, 1, 500));  // a generation no longer there
    EXPECT_EQ(focus::take_due(s, 2, 100), (focus::Period{2, 100, 25}));
    EXPECT_FALSE(s.finished);
    EXPECT_EQ(focus::take_due(s, 3, 200), (focus::Period{3, 200, 30}));
    EXPECT_FALSE(s.armed);
}

// Each test drives a real focus thread against a fake clock and notifier, and the notify flag
// decides whether a taken period is shown.
class FocusThreadTest : public ::testing::Test {
protected:
    void start() {
        thread = std::thread([this] {
            focus::wait_and_notify(
                timer, [this] { return notify.load(); }, notifier);
        });
    }
    void TearDown() override {
        // close ends the wait in wait_and_notify, so join can return; joining first would block
        // the teardown.
        focus::close(timer);
        if (thread.joinable()) thread.join();
    }
    focus::FileTime file_now() const { return focus::now(clock->now()); }
    void arm(std::optional<std::uint64_t> ms, std::uint32_t minutes) { focus::arm(timer, ms, minutes, file_now()); }
    // Moves the wall clock and lets the thread look at it at once.
    void advance(std::chrono::system_clock::duration by) {
        clock->advance(by);
        timer.changed.notify_all();
    }

    // The clock starts 480,000 hours after the epoch, so file_now is well inside the tick range.
    std::shared_ptr<fakes::FakeClock> clock =
        std::make_shared<fakes::FakeClock>(std::chrono::system_clock::time_point{std::chrono::hours(480'000)});
    focus::Timer timer{clock};
    fakes::FakeNotifier notifier;
    std::atomic<bool> notify{true};
    std::thread thread;
};

TEST_F(FocusThreadTest, APeriodRunningOutShowsOneToast) {
    start();
    arm(25 * 60'000, 25);
    // Advancing by exactly the 25-minute length reaches the deadline, which is enough for it to
    // fire.
    advance(25min);
    ASSERT_TRUE(notifier.wait_for(1));
    EXPECT_EQ(notifier.toasts(), std::vector<std::string>{toast_of(25)});
    EXPECT_EQ(notifier.ids(), std::vector<std::string>{"com.mirevane.app"});
}

TEST_F(FocusThreadTest, NotifyOffDropsThePeriodForGood) {
    start();
    notify = false;
    arm(60'000, 10);
    advance(2min);
    // The period is taken and dropped; a later one still notifies, and only it.
    for (int i = 0; i < 400 && timer.state.lock()->armed; ++i) std::this_thread::sleep_for(5ms);
    notify = true;
    arm(60'000, 20);
    advance(2min);
    ASSERT_TRUE(notifier.wait_for(1));
    EXPECT_EQ(notifier.toasts(), std::vector<std::string>{toast_of(20)});
}

TEST_F(FocusThreadTest, DisarmedPeriodNeverNotifiesOnlyTheNewDeadline) {
    start();
    arm(25 * 60'000, 25);
    advance(23min);
    // Disarming at 23 minutes means passing the old 25-minute mark later shows nothing.
    arm(std::nullopt, 25);
    advance(10min);
    arm(2 * 60'000, 30);
    advance(2min);
    ASSERT_TRUE(notifier.wait_for(1));
    EXPECT_EQ(notifier.toasts(), std::vector<std::string>{toast_of(30)});
}

TEST_F(FocusThreadTest, ReArmedAfterTheDeadlineShowsTheOldOneThenWaitsForTheNew) {
    // Both calls come before the thread looks.
    arm(5 * 60'000, 5);
    // With no thread running there is nothing to wake, so the plain clock advance is enough here.
    clock->advance(5min);
    arm(10 * 60'000, 10);
    start();
    ASSERT_TRUE(notifier.wait_for(1));
    EXPECT_EQ(notifier.toasts(), std::vector<std::string>{toast_of(5)});
    advance(10min);
    ASSERT_TRUE(notifier.wait_for(2));
    EXPECT_EQ(notifier.toasts(), (std::vector<std::string>{toast_of(5), toast_of(10)}));
}

TEST_F(FocusThreadTest, TwoReplacedExpiredPeriodsGiveOneToast) {
    arm(5 * 60'000, 5);
    clock->advance(5min);
    // At the deadline of the 5-minute period, it moves to finished.
    arm(5 * 60'000, 6);
    clock->advance(5min);
    // The period of 6 minutes has expired too and replaces the untaken 5 in finished, so 5 is
    // never shown. Arming 9 later replaces 7 before it is due.
    arm(10 * 60'000, 7);
    start();
    ASSERT_TRUE(notifier.wait_for(1));
    arm(60'000, 9);
    advance(1min);
    ASSERT_TRUE(notifier.wait_for(2));
    EXPECT_EQ(notifier.toasts(), (std::vector<std::string>{toast_of(6), toast_of(9)}));
}

TEST_F(FocusThreadTest, AWallClockJumpPastTheDeadlineNotifies) {
    start();
    arm(30 * 60'000, 30);
    // set_now sends no wake-up, so the toast depends on the thread's own periodic look at the
    // clock.
    clock->set_now(clock->now() + 3h);  // no notification: the thread sees it within a second
    ASSERT_TRUE(notifier.wait_for(1));
    EXPECT_EQ(notifier.toasts(), std::vector<std::string>{toast_of(30)});
}

TEST(FocusThread, AFailedToastIsLoggedAndForgotten) {
    testing_support::DiagCapture diag;
    auto clock = std::make_shared<fakes::FakeClock>(std::chrono::system_clock::time_point{std::chrono::hours(1)});
    focus::Timer timer{clock};
    fakes::FakeNotifier notifier;
    notifier.fail = true;
    std::thread thread([&] {
        focus::wait_and_notify(
            timer, [] { return true; }, notifier);
    });
    // A length of 0 ms makes the period due at once.
    focus::arm(timer, 0, 25, focus::now(clock->now()));
    // Polls for up to about 2 s for the logged failure before shutting the thread down.
    for (int i = 0; i < 400 && diag.lines().empty(); ++i) std::this_thread::sleep_for(5ms);
    focus::close(timer);
    thread.join();
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"Showing the focus toast failed: the notifier is off\n"});
    // One id means the failed toast was tried once and not retried.
    EXPECT_EQ(notifier.ids().size(), 1u);
}

TEST(FocusIdentity, NameAndIconAreRegisteredAndTheIconWrittenOnce) {
    testing_support::TempDir dir;
    testing_support::DiagCapture diag;
    auto registry = platform::make_registry(dir.path() / "registry.json");
    // Any bytes will do for the icon, since only a byte-for-byte copy is checked.
    const std::vector<std::uint8_t> icon = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const auto folder = dir.path() / "data";
    focus::register_identity(*registry, folder, icon);
    const auto path = folder / "toast-icon.png";
    EXPECT_EQ(testing_support::read_text(path), std::string(icon.begin(), icon.end()));
    EXPECT_EQ(registry->get(focus::identity_key, "DisplayName")->text, "Mirevane");
    EXPECT_EQ(registry->get(focus::identity_key, "IconUri")->text, path.string());

    // Equal content is left alone; the value is set again.
    const auto written = std::filesystem::last_write_time(path);
    // Overwriting IconUri shows that the second call sets the value again even though the file
    // write is skipped.
    ASSERT_TRUE(registry->set(focus::identity_key, "IconUri", platform::RegValue::sz("old")));
    focus::register_identity(*registry, folder, icon);
    EXPECT_EQ(std::filesystem::last_write_time(path), written);
    EXPECT_EQ(registry->get(focus::identity_key, "IconUri")->text, path.string());
    EXPECT_TRUE(diag.lines().empty());
}

// The local data folder may be the user's own link; only the icon itself is never a link.
TEST(FocusIdentity, ALinkedDataFolderGetsTheIconAndALinkInTheIconsPlaceIsReplaced) {
    namespace fs = std::filesystem;
    const std::vector<std::uint8_t> icon = {0x89, 'P', 'N', 'G', 1, 2, 3};
    struct Case {
        const char* name;
        bool folder_linked;
        bool icon_linked;
    };
    const Case cases[] = {
        {"the folder is a link to the user's own", true, false},
        {"a link stands in the icon's place", false, true},
        {"both", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        testing_support::DiagCapture diag;
        auto registry = platform::make_registry(dir.path() / "registry.json");
        const auto real = dir.path() / "elsewhere" / "data";
        fs::create_directories(real);
        // When the folder is a link, the icon lands in the real folder but IconUri keeps the
        // linked path.
        const auto folder = c.folder_linked ? dir.path() / "data" : real;
        if (c.folder_linked) fs::create_directory_symlink(real, folder);
        const auto other = dir.path() / "other.png";
        testing_support::write_file(other, "someone else's file");
        // A link in the icon's place must be replaced by a regular file, and its target must keep
        // its own content.
        if (c.icon_linked) fs::create_symlink(other, real / "toast-icon.png");

        focus::register_identity(*registry, folder, icon);
        EXPECT_EQ(diag.lines(), std::vector<std::string>{});
        EXPECT_EQ(fs::symlink_status(real / "toast-icon.png").type(), fs::file_type::regular);
        EXPECT_EQ(testing_support::read_text(real / "toast-icon.png"), std::string(icon.begin(), icon.end()));
        EXPECT_EQ(testing_support::read_text(other), "someone else's file");
        EXPECT_EQ(registry->get(focus::identity_key, "IconUri")->text, (folder / "toast-icon.png").string());
    }
}

TEST(FocusIdentity, EachFailureIsOneLine) {
    testing_support::TempDir dir;
    testing_support::DiagCapture diag;
    auto registry = platform::make_registry(dir.path() / "registry.json");
    // This file tells the test registry to fail every set on the identity key, so each
    // register_identity call logs one line for the name.
    testing_support::write_file(dir.path() / "registry.json",
                                R"({"fail":[{"op":"set","key":"Software\\Classes\\AppUserModelId\\com.mirevane.app",)"
                                R"("error":"access denied"}]})");
    const std::vector<std::uint8_t> icon = {1, 2, 3};
    focus::register_identity(*registry, std::nullopt, icon);
    testing_support::write_file(dir.path() / "blocked", "a file where the folder should be");
    focus::register_identity(*registry, dir.path() / "blocked", icon);
    focus::register_identity(*registry, dir.path() / "data", icon);
    const auto lines = diag.lines();
    // Three calls give two lines each: the name failure plus an icon problem. These are a missing
    // folder, a file blocking the folder, and then the IconUri set failing once the icon is
    // written.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Registering Mirevane's name for notifications failed: access denied\n");
    EXPECT_EQ(lines[1], "Notifications won't show Mirevane's icon: there's no local data folder.\n");
    EXPECT_TRUE(lines[3].starts_with("Notifications won't show Mirevane's icon: writing it to " +
                                     (dir.path() / "blocked").string() + " failed: "))
        << lines[3];
    EXPECT_EQ(lines[5], "Registering Mirevane's icon for notifications failed: access denied\n");
}

TEST(FocusStandinNotifier, RecordsEachToastInAFileOfItsOwn) {
    testing_support::TempDir dir;
    auto notifier = platform::make_notifier(dir.path() / "toasts");
    const std::string xml = focus::toast_xml(25);
    ASSERT_TRUE(notifier->show(focus::app_id, xml));
    ASSERT_TRUE(notifier->show(focus::app_id, "<toast/>"));
    EXPECT_EQ(testing_support::read_text(dir.path() / "toasts" / "toast-1.xml"),
              "<!-- com.mirevane.app -->\n" + xml + "\n");
    EXPECT_EQ(testing_support::read_text(dir.path() / "toasts" / "toast-2.xml"),
              "<!-- com.mirevane.app -->\n<toast/>\n");
    // Toast files are readable and writable by the owner only.
    EXPECT_EQ(std::filesystem::status(dir.path() / "toasts" / "toast-1.xml").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A notifier made with an empty path has nowhere to record, so show reports failure.
    EXPECT_FALSE(platform::make_notifier({})->show(focus::app_id, xml));
}

}  // namespace
