/*
 * Runs util::run_on_thread and util::OwnedThread and checks what the new thread actually gets,
 * reading its stack size and name through the glibc pthread extensions. run_on_thread is expected
 * to run its body on a fresh thread and to have joined it before returning. A refused start or an
 * escaping exception comes back as an error value. Owner's destructor only wakes the thread it
 * owns, so OwnedThread's own destructor must do the waiting; the tests cover that wait, a thread
 * that destroys its own owner, and a spawn function that fails.
 */
#include "util/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "util/owned_thread.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// The body writes into locals captured by reference; reading them after the call is only sound
// because the thread is expected to have ended before run_on_thread returns.
TEST(RunOnThread, TheThreadHasTheStackAndNameAskedForAndIsJoinedBeforeTheAnswer) {
    // Two sizes either side of the usual default, so a size that isn't applied shows.
    for (const std::size_t stack : {3 * kMiB, 12 * kMiB}) {
        SCOPED_TRACE(stack);
        std::size_t seen = 0;
        std::string name;
        bool other_thread = false;
        const pthread_t caller = pthread_self();
        const auto ran = util::run_on_thread("configuration", stack, [&] {
            other_thread = !pthread_equal(caller, pthread_self());
            pthread_attr_t attr;
            // A failing ASSERT here returns from the lambda only, leaving seen or name at their
            // starting values for the checks below to catch.
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            ASSERT_EQ(pthread_attr_getstacksize(&attr, &seen), 0);
            pthread_attr_destroy(&attr);
            // Linux limits a thread name to sixteen bytes including the terminator, so the
            // 13-character name fits whole.
            char buffer[16] = {};
            ASSERT_EQ(pthread_getname_np(pthread_self(), buffer, sizeof buffer), 0);
            name = buffer;
        });
        ASSERT_TRUE(ran) << ran.error().text;
        EXPECT_TRUE(other_thread);
        EXPECT_GE(seen, stack);
        // The stack may be rounded up, but by less than a MiB: for 3 MiB, seen must lie between
        // 3145728 and 4194303.
        EXPECT_LT(seen, stack + kMiB);
        EXPECT_EQ(name, "configuration");
    }
}

TEST(RunOnThread, FailuresAreErrorValues) {
    bool ran_body = false;
    // A one-byte stack can't be given to a thread, so no thread starts and the body never runs;
    // the expected text is the system's wording for an invalid argument.
    const auto too_small = util::run_on_thread("tiny", 1, [&] { ran_body = true; });
    ASSERT_FALSE(too_small);
    EXPECT_EQ(too_small.error().text, "Invalid argument");
    EXPECT_FALSE(ran_body);

    const auto thrown = util::run_on_thread("throws", kMiB, [] { throw std::runtime_error("no memory left"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().text, "no memory left");

    // A thrown value that isn't a std::exception carries no message, so a fixed text is expected.
    const auto odd = util::run_on_thread("throws", kMiB, [] { throw 7; });
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().text, "an unknown failure");
}

// A managed state's shape: its destructor closes what the thread waits on, then the thread goes.
struct Owner {
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
    // Declared last, so it is the first member destroyed, after ~Owner's body has set closing and
    // while the mutex and condition variable it waits on still exist.
    util::OwnedThread thread;

    ~Owner() {
        {
            std::lock_guard lock(mutex);
            // Set under the mutex so a waiter can't check closing and fall asleep in between; the
            // notify follows once the lock is released.
            closing = true;
        }
        changed.notify_all();
    }
    void wait_for_closing() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return closing; });
    }
};

TEST(OwnedThread, TheOwnerGoingWaitsForTheThreadToEnd) {
    // Atomic because the owned thread writes it and this thread reads it; it is true at the check
    // only if leaving the block waited for that thread.
    std::atomic<bool> ended = false;
    {
        Owner owner;
        ASSERT_TRUE(owner.thread.start(util::spawn, "owned", [&] {
            owner.wait_for_closing();
            ended = true;
        }));
    }
    EXPECT_TRUE(ended);
}

TEST(OwnedThread, TheThreadMayDropItsOwnersLastReference) {
    auto owner = std::make_shared<Owner>();
    // The lambda's copy of holder points at the slot holding the owner, so the thread can drop
    // that reference with reset.
    auto holder = std::make_shared<std::shared_ptr<Owner>>(owner);
    auto release = std::make_shared<std::promise<void>>();
    auto gone = std::make_shared<std::promise<void>>();
    std::future<void> gone_future = gone->get_future();
    ASSERT_TRUE(owner->thread.start(util::spawn, "owned", [holder, released = release->get_future().share(), gone] {
        released.wait();
        holder->reset();  // the owner goes on its own thread, which can't wait for itself
        gone->set_value();
    }));
    // The test's own reference goes first, so holder->reset() drops the last one and ~Owner,
    // OwnedThread included, runs on the owned thread itself.
    owner.reset();
    release->set_value();
    gone_future.wait();
}

TEST(OwnedThread, AThreadThatCantStartIsAnErrorAndNothingIsKept) {
    Owner owner;
    // Shaped like util::Spawn and always failing, so start must hand back its error, and the Owner
    // leaving scope must find no thread to wait for.
    const util::Spawn failing = [](const std::string&, std::function<void()>) -> util::Result<std::jthread> {
        return util::Error{"Resource temporarily unavailable"};
    };
    const auto started = owner.thread.start(failing, "owned", [] {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, "Resource temporarily unavailable");
}

}  // namespace
