// The start-up thread table's rule: which threads end start-up when they can't be created.
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/threads.hpp"
#include "platform/apartment.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

// The message for resource_unavailable_try_again is built at run time, so the expected text
// matches the wording of the platform's error category.
const std::string exhausted = std::make_error_code(std::errc::resource_unavailable_try_again).message();

// A row has an error or a line, never both. The empty field tells which rule applies to the
// thread.
struct Row {
    std::string name;
    std::string error;  // the error that ends start-up, or empty
    std::string line;   // the line written when start-up goes on, or empty
};

// Eleven threads end start-up when they can't be created. Three (focus, hotkey, updates) write a
// line and let start-up go on without them.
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

// Every row is run against a creation that fails for that name only.
TEST(StartThread, AFailedCreationFollowsTheTableForEveryThread) {
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        testing_support::DiagCapture diag;
        bool ran = false;
        // The body only sets a flag, so the creation is seen to never run it when creation fails.
        auto started = app::start_thread(app::failing_threads({row.name}), row.name, [&ran] { ran = true; });
        // A thread needed for start-up gives back the error and writes no line, so the caller
        // decides what to show.
        if (!row.error.empty()) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().text, row.error);
            EXPECT_TRUE(diag.lines().empty());
            EXPECT_FALSE(app::thread_optional(row.name));
        } else {
            // An optional thread gives success with a thread that is not joinable. Callers must
            // check joinable before joining.
            ASSERT_TRUE(started);
            EXPECT_FALSE(started->joinable());
            // The line is written once, ending in a newline.
            EXPECT_EQ(diag.lines(), std::vector<std::string>{row.line + "\n"});
            EXPECT_TRUE(app::thread_optional(row.name));
        }
        EXPECT_FALSE(ran);
    }
}

TEST(StartThread, OnlyTheNamedThreadFails) {
    const auto create = app::failing_threads({"up-next"});
    std::promise<void> ran;
    // "rates" is not in the failing set, so a real thread is made.
    auto started = app::start_thread(create, "rates", [&ran] { ran.set_value(); });
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_TRUE(started->joinable());
    // Blocking on the future shows the body really ran.
    ran.get_future().get();
    // The name is matched whole, not by its start.
    EXPECT_TRUE(app::start_thread(create, "up", [] {}));
}

// A module that creates its own thread through the given creation falls under the same table as
// app::start_thread.
TEST(StartThread, AModulesOwnStartGetsTheSameCreation) {
    testing_support::DiagCapture diag;
    const auto create = app::failing_threads({"hover", "hotkey"});
    std::atomic<int> started_bodies{0};
    // Each start function keeps its own copy of the name and joins its thread before returning, so
    // the counter is final when it returns.
    const auto module_start = [&](const std::string& name) {
        return [&, name](const app::CreateThread& given) -> util::Result<void> {
            auto t = given(name, [&] { ++started_bodies; });
            // The creation's error is passed back unchanged, so start_module_thread can apply the
            // table's rule to it.
            if (!t) return t.error();
            t->join();
            return {};
        };
    };
    // hover is a required thread, so its failure comes back as the start-up error.
    auto hover = app::start_module_thread(create, "hover", module_start("hover"));
    ASSERT_FALSE(hover);
    EXPECT_EQ(hover.error().text, "couldn't start the hover thread: " + exhausted);

    // hotkey is optional, so its failure gives success and one diagnostic line.
    EXPECT_TRUE(app::start_module_thread(create, "hotkey", module_start("hotkey")));
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"Starting the hotkey thread failed: " + exhausted +
                                                     "; the peek shortcut is off.\n"});

    EXPECT_TRUE(app::start_module_thread(create, "desk", module_start("desk")));
    // Only desk's body ran. The failed hover and hotkey creations never ran theirs.
    EXPECT_EQ(started_bodies.load(), 1);
}

// system_threads creates real threads, so the value set in the body arrives through the promise.
TEST(StartThread, TheSystemCreationRunsTheBody) {
    std::promise<int> value;
    auto started = app::start_thread(app::system_threads(), "weather", [&value] { value.set_value(7); });
    ASSERT_TRUE(started);
    EXPECT_EQ(value.get_future().get(), 7);
}

// Records each join; fails every join when told to.
class FakeApartments final : public platform::Apartments {
public:
    explicit FakeApartments(std::optional<std::string> failure) : failure_(std::move(failure)) {}
    // The kind is recorded before the failure check, so a failed join is still counted. The mutex
    // is needed because enter runs on the created thread while the test reads joined().
    util::Result<void> enter(platform::Apartment kind) override {
        std::lock_guard lock(mutex_);
        joined_.push_back(kind);
        if (failure_) return util::Error{*failure_};
        return {};
    }
    // Gives a copy taken under the lock, so the test never reads the vector while a thread appends
    // to it.
    std::vector<platform::Apartment> joined() {
        std::lock_guard lock(mutex_);
        return joined_;
    }

private:
    const std::optional<std::string> failure_;
    std::mutex mutex_;
    std::vector<platform::Apartment> joined_;
};

// Both cases must join exactly once before the body. The failing case must also write the prefix
// and error as one line, and still run the body.
TEST(ThreadApartments, EachThreadJoinsBeforeItsBodyAndOneThatCantSaysSoAndGoesOn) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "fails" : "joins");
        testing_support::DiagCapture diag;
        auto apartments =
            std::make_shared<FakeApartments>(fails ? std::optional<std::string>("0x80010106") : std::nullopt);
        // in_apartment wraps system_threads, so every thread it creates first enters the
        // multi-threaded apartment.
        const auto create = app::in_apartment(app::system_threads(), apartments, platform::Apartment::MultiThreaded,
                                              "CoInitializeEx for the volume failed: ");
        std::size_t joined_before_body = 0;
        // The body records how many joins it saw on entry. A count of 1 means the join came first.
        auto thread = create("volume", [&] { joined_before_body = apartments->joined().size(); });
        ASSERT_TRUE(thread);
        thread->join();
        EXPECT_EQ(joined_before_body, 1u);
        EXPECT_EQ(apartments->joined(), std::vector<platform::Apartment>{platform::Apartment::MultiThreaded});
        EXPECT_EQ(diag.lines(), fails
                                    ? testing_support::diag_lines({"CoInitializeEx for the volume failed: 0x80010106"})
                                    : std::vector<std::string>{});
    }
}

// Creation fails, so no thread exists to join an apartment, and enter is never called.
TEST(ThreadApartments, AThreadThatCantBeCreatedJoinsNothing) {
    auto apartments = std::make_shared<FakeApartments>(std::nullopt);
    const auto create = app::in_apartment(app::failing_threads({"desk"}), apartments,
                                          platform::Apartment::SingleThreaded, "CoInitializeEx failed: ");
    EXPECT_FALSE(create("desk", [] {}));
    EXPECT_TRUE(apartments->joined().empty());
}

// make_apartments is given a folder holding apartments.json. Only the kind named under "fail"
// fails, and with no folder at all, entering succeeds.
TEST(ThreadApartments, TheStandInFailsOnlyTheKindItsDescriptionNames) {
    testing_support::TempDir folder;
    auto apartments = platform::make_apartments(folder.path());
    // Before the file exists the join succeeds. After it is written, the same object fails, so the
    // file is read when enter is called.
    EXPECT_TRUE(apartments->enter(platform::Apartment::SingleThreaded));
    ASSERT_TRUE(util::save_atomic(folder.path() / "apartments.json", R"({"fail": {"singleThreaded": "0x80010106"}})"));
    const auto single = apartments->enter(platform::Apartment::SingleThreaded);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().text, "0x80010106");
    EXPECT_TRUE(apartments->enter(platform::Apartment::MultiThreaded));
    // No folder means no description to read, so this join succeeds.
    EXPECT_TRUE(platform::make_apartments(std::nullopt)->enter(platform::Apartment::MultiThreaded));
}

}  // namespace
