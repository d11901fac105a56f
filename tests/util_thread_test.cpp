#include "util/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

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
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            ASSERT_EQ(pthread_attr_getstacksize(&attr, &seen), 0);
            pthread_attr_destroy(&attr);
            char buffer[16] = {};
            ASSERT_EQ(pthread_getname_np(pthread_self(), buffer, sizeof buffer), 0);
            name = buffer;
        });
        ASSERT_TRUE(ran) << ran.error().text;
        EXPECT_TRUE(other_thread);
        EXPECT_GE(seen, stack);
        EXPECT_LT(seen, stack + kMiB);
        EXPECT_EQ(name, "configuration");
    }
}

TEST(RunOnThread, FailuresAreErrorValues) {
    bool ran_body = false;
    const auto too_small = util::run_on_thread("tiny", 1, [&] { ran_body = true; });
    ASSERT_FALSE(too_small);
    EXPECT_EQ(too_small.error().text, "Invalid argument");
    EXPECT_FALSE(ran_body);

    const auto thrown = util::run_on_thread("throws", kMiB, [] { throw std::runtime_error("no memory left"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().text, "no memory left");

    const auto odd = util::run_on_thread("throws", kMiB, [] { throw 7; });
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().text, "an unknown failure");
}

}  // namespace
