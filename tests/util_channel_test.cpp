/*
 * Checks util::Channel, whose receive calls return a batch of messages with a Wake reason
 * (Message, Timeout or Closed), and util::Guarded, which hands out locked access to a value. The
 * tests cover the three Keep modes, closing with messages still queued, waits that end at a
 * deadline, and several threads sending or changing a value at once. The threaded tests join their
 * jthreads before they check the result.
 */
#include "util/channel.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/guarded.hpp"

namespace {

using util::Channel;
using util::Keep;
using Wake = Channel<int>::Wake;

TEST(Channel, EachKeepModeHandsOutWhatItKeeps) {
    struct Case {
        const char* name;
        Keep keep;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {"all, in order", Keep::All, {1, 2, 3}},
        {"newest only", Keep::Newest, {3}},
        {"one pending wake", Keep::Coalesce, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Channel<int> channel(c.keep);
        // All three sends happen before any poll, so the Keep mode alone decides whether the one
        // poll gets 1, 2 and 3 or only 3.
        for (int i = 1; i <= 3; ++i) EXPECT_TRUE(channel.send(i));
        const auto got = channel.poll();
        EXPECT_EQ(got.wake, Wake::Message);
        EXPECT_EQ(got.messages, c.kept);
        // poll doesn't block: once the batch is taken it reports Timeout with no messages.
        EXPECT_EQ(channel.poll().wake, Wake::Timeout);
    }
}

TEST(Channel, ClosingHandsOutWhatIsQueuedFirstAndDropsLaterSends) {
    Channel<int> channel;
    channel.send(7);
    channel.close();
    EXPECT_TRUE(channel.closed());
    EXPECT_FALSE(channel.send(8));
    // Messages sent before close still come out first. Only after they are drained does receive
    // report Closed, and a deadline wait then returns Closed at once rather than waiting the hour.
    const auto first = channel.receive();
    EXPECT_EQ(first.wake, Wake::Message);
    EXPECT_EQ(first.messages, std::vector<int>{7});
    EXPECT_EQ(channel.receive().wake, Wake::Closed);
    EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1)).wake, Wake::Closed);
}

TEST(Channel, AnEmptyWaitEndsAtItsDeadline) {
    Channel<int> channel;
    const auto got = channel.receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    EXPECT_EQ(got.wake, Wake::Timeout);
    EXPECT_TRUE(got.messages.empty());
}

TEST(Channel, SendersOnOtherThreadsLoseNothingAndKeepTheirOwnOrder) {
    constexpr int senders = 4;
    constexpr int each = 500;
    Channel<std::pair<int, int>> channel;
    std::vector<std::jthread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&channel, s] {
            for (int i = 0; i < each; ++i) channel.send({s, i});
        });

    std::vector<int> next(senders, 0);
    int received = 0;
    // One receive can hand over several messages, so progress is counted per message, and next[s]
    // holds the index that sender s must show next for its order to hold.
    while (received < senders * each) {
        const auto got = channel.receive();
        ASSERT_EQ(got.wake, decltype(channel)::Wake::Message);
        for (const auto& [s, i] : got.messages) {
            ASSERT_EQ(i, next[s]) << "sender " << s;
            ++next[s];
            ++received;
        }
    }
    // Clearing the vector joins every sender, so all 2000 sends are in before close. With the
    // queue drained, receive must report Closed.
    threads.clear();
    channel.close();
    EXPECT_EQ(channel.receive().wake, decltype(channel)::Wake::Closed);
}

TEST(Channel, CloseWakesAWaitingReceiver) {
    Channel<int> channel;
    std::jthread closer([&channel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        channel.close();
    });
    // receive blocks with nothing queued until the close on the other thread wakes it, about 10 ms
    // later.
    EXPECT_EQ(channel.receive().wake, Wake::Closed);
}

TEST(Guarded, ChangesFromManyThreadsAllLand) {
    util::Guarded<std::vector<int>> guarded;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&guarded, t] {
                for (int i = 0; i < 1000; ++i) guarded.lock()->push_back(t);
            });
    }
    // The inner scope's jthreads join when it ends, so all 4 × 1000 pushes are done before the
    // count; a lost update would show as fewer than 4000.
    EXPECT_EQ(guarded.lock()->size(), 4000u);
}

}  // namespace
