#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace {

struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int quits = 0;
};

// Each held request reaches the watcher as one call, and none ends the process on its own.
TEST(ProcessQuitRequests, EachHeldRequestReachesTheWatcherInsteadOfEndingTheProcess) {
    platform::hold_quit_requests();
    // Shared, because the watcher thread outlives the test.
    auto seen = std::make_shared<Seen>();
    platform::watch_quit_requests([seen] {
        std::lock_guard lock(seen->mutex);
        ++seen->quits;
        seen->changed.notify_all();
    });
    int expected = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        ++expected;
        std::unique_lock lock(seen->mutex);
        ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen->quits >= expected; }));
        EXPECT_EQ(seen->quits, expected);
    }
}

}  // namespace
