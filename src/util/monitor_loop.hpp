#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "util/channel.hpp"

// The shape the local monitors share: a pass that reads its facilities and publishes,
// then a wait on the module's channel until a deadline, a message or closing.
namespace util::monitor {

using Duration = std::chrono::steady_clock::duration;

// What started a pass.
enum class Cause { Start, Message, Timeout };

template <class Message>
struct Wakeup {
    Cause cause = Cause::Start;
    std::vector<Message> messages;  // everything that was queued, in order
};

// What a pass asks of the loop next: wait this long, wait for a message only, or end.
struct Next {
    bool end = false;
    std::optional<Duration> wait;  // none: no time limit

    static Next after(Duration wait) { return Next{false, wait}; }
    static Next until_message() { return Next{}; }
    static Next stop() { return Next{true, std::nullopt}; }
};

// Waits on the channel for `wait` (none: no limit), on the real monotonic clock.
template <class Message>
typename Channel<Message>::Received receive(Channel<Message>& channel, std::optional<Duration> wait) {
    if (!wait) return channel.receive();
    const auto now = std::chrono::steady_clock::now();
    const Duration span = *wait < Duration::zero() ? Duration::zero() : *wait;
    if (span > std::chrono::steady_clock::time_point::max() - now) return channel.receive();
    return channel.receive_until(now + span);
}

// How the loop waits; tests hand in a scripted one.
template <class Message>
using Receive = std::function<typename Channel<Message>::Received(Channel<Message>&, std::optional<Duration>)>;

// The thread body: a pass at once, then after every wait, until the channel closes or a
// pass asks to end. `pass` takes a Wakeup<Message> and answers Next.
template <class Message, class Pass>
void run(Channel<Message>& channel, Pass&& pass, const Receive<Message>& wait = Receive<Message>{&receive<Message>}) {
    Wakeup<Message> wakeup;
    for (;;) {
        const Next next = pass(std::move(wakeup));
        if (next.end) return;
        auto received = wait(channel, next.wait);
        using Wake = typename Channel<Message>::Wake;
        if (received.wake == Wake::Closed) return;
        wakeup = Wakeup<Message>{received.wake == Wake::Message ? Cause::Message : Cause::Timeout,
                                 std::move(received.messages)};
    }
}

// Under the caller's lock: when `changed(held, next)`, stores `next` in `held` and emits
// it (the event goes out under the same lock, so an older payload can't overtake a newer
// one); answers whether it did.
template <class Payload, class Changed, class Emit>
bool store_if_changed(Payload& held, Payload next, const Changed& changed, const Emit& emit) {
    if (!changed(static_cast<const Payload&>(held), static_cast<const Payload&>(next))) return false;
    held = std::move(next);
    emit(static_cast<const Payload&>(held));
    return true;
}

// The same with plain inequality as the test of a change.
template <class Payload, class Emit>
bool store_if_changed(Payload& held, Payload next, const Emit& emit) {
    return store_if_changed(
        held, std::move(next), [](const Payload& a, const Payload& b) { return !(a == b); }, emit);
}

}  // namespace util::monitor
