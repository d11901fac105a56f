/*
 * Tests util::monitor::run, which calls a pass first with cause Start and then again after each
 * wait. Each pass returns a Next that chooses the following wait: a duration, no timeout, or stop.
 * The Script receiver stands in for the channel wait, replaying scripted results and recording
 * each wait it was asked for. Running out of answers reports a closed channel, which ends the
 * loop. Other tests use the real receive on a live channel and store_if_changed, which stores and
 * emits a payload only when it differs or a supplied test says so.
 */
#include "util/monitor_loop.hpp"

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace monitor = util::monitor;
using namespace std::chrono_literals;
using Received = util::Channel<int>::Received;
using Wake = util::Channel<int>::Wake;

// A receiver that answers from a script and records each wait it was asked for.
struct Script {
    std::deque<Received> answers;
    std::vector<std::optional<monitor::Duration>> waits;

    monitor::Receive<int> receiver() {
        return [this](util::Channel<int>&, std::optional<monitor::Duration> wait) {
            waits.push_back(wait);
            // An exhausted script reports Closed, so every scripted run ends once the answers run
            // out.
            if (answers.empty()) return Received{Wake::Closed, {}};
            auto next = std::move(answers.front());
            answers.pop_front();
            return next;
        };
    }
};

TEST(MonitorLoop, PassesSeeWhatWokeThemAndTheLoopWaitsAsAsked) {
    util::Channel<int> channel;
    Script script;
    script.answers = {Received{Wake::Timeout, {}}, Received{Wake::Message, {1, 2}}, Received{Wake::Timeout, {}}};
    std::vector<std::pair<monitor::Cause, std::vector<int>>> seen;
    int pass_count = 0;
    monitor::run(
        channel,
        [&](monitor::Wakeup<int> wakeup) {
            seen.emplace_back(wakeup.cause, wakeup.messages);
            ++pass_count;
            // Trace: Start asks 1s and gets Timeout, pass two asks no timeout and gets {1,2}, pass
            // three asks 1s and gets Timeout, pass four asks 1s and gets Closed.
            return pass_count == 2 ? monitor::Next::until_message() : monitor::Next::after(1s);
        },
        script.receiver());

    // The closed channel after the third wait ends the loop after four passes.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, monitor::Cause::Start);
    EXPECT_EQ(seen[1].first, monitor::Cause::Timeout);
    EXPECT_EQ(seen[2].first, monitor::Cause::Message);
    EXPECT_EQ(seen[2].second, (std::vector<int>{1, 2}));
    EXPECT_EQ(seen[3].first, monitor::Cause::Timeout);
    const std::vector<std::optional<monitor::Duration>> waits{1s, std::nullopt, 1s, 1s};
    EXPECT_EQ(script.waits, waits);
}

TEST(MonitorLoop, APassThatAsksToEndEndsWithoutWaiting) {
    util::Channel<int> channel;
    Script script;
    int passes = 0;
    monitor::run(
        channel,
        [&](monitor::Wakeup<int>) {
            ++passes;
            return monitor::Next::stop();
        },
        script.receiver());
    EXPECT_EQ(passes, 1);
    // A stop from the first pass means the receiver is never consulted.
    EXPECT_TRUE(script.waits.empty());
}

TEST(MonitorLoop, RealWaitsEndOnAMessageATimeOutOrClosing) {
    util::Channel<int> channel;
    // A negative or huge wait must neither throw nor overflow the deadline.
    EXPECT_EQ(monitor::receive(channel, -5s).wake, Wake::Timeout);
    EXPECT_EQ(monitor::receive(channel, 1ms).wake, Wake::Timeout);
    // The message is already queued, so even the maximum wait returns at once with it.
    channel.send(7);
    const auto message = monitor::receive(channel, monitor::Duration::max());
    EXPECT_EQ(message.wake, Wake::Message);
    EXPECT_EQ(message.messages, std::vector<int>{7});

    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        channel.close();
    });
    int passes = 0;
    // until_message waits without a deadline; only the closer thread's close ends the wait, so
    // only the Start pass runs.
    monitor::run(channel, [&](monitor::Wakeup<int>) {
        ++passes;
        return monitor::Next::until_message();
    });
    closer.join();
    EXPECT_EQ(passes, 1);
}

TEST(MonitorLoop, StoresAndEmitsOnlyAChange) {
    std::string held = "a";
    std::vector<std::string> emitted;
    const auto emit = [&](const std::string& payload) { emitted.push_back(payload); };
    // An equal value returns false and emits nothing.
    EXPECT_FALSE(monitor::store_if_changed(held, std::string("a"), emit));
    EXPECT_TRUE(monitor::store_if_changed(held, std::string("b"), emit));
    EXPECT_EQ(held, "b");
    // A module's own test of a change: forced always publishes.
    const auto always = [](const std::string&, const std::string&) { return true; };
    // The supplied test reports a change even for equal strings, so "b" is emitted a second time.
    EXPECT_TRUE(monitor::store_if_changed(held, std::string("b"), always, emit));
    EXPECT_EQ(emitted, (std::vector<std::string>{"b", "b"}));
}

}  // namespace
