#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace util {

// How a channel keeps what is sent: every message in order, only the newest,
// or (for empty wake messages) one pending wake however many were sent.
enum class Keep { All, Newest, Coalesce };

// A small channel whose send never blocks. The receiver waits until a message,
// a deadline on the steady clock, or closing.
template <class T>
class Channel {
public:
    explicit Channel(Keep keep = Keep::All) : keep_(keep) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Answers false when the channel is closed (the message is dropped).
    bool send(T message) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            if (keep_ != Keep::All) queue_.clear();
            queue_.push_back(std::move(message));
        }
        ready_.notify_one();
        return true;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    enum class Wake { Message, Timeout, Closed };

    struct Received {
        Wake wake;
        std::vector<T> messages;  // everything queued, drained at once
    };

    // Waits until a message arrives, the deadline passes or the channel closes.
    // Messages still queued when the channel closes are handed out first.
    Received receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return closed_ || !queue_.empty(); });
        return take(lock);
    }

    Received receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        return take(lock);
    }

    // Without waiting.
    Received poll() {
        std::unique_lock lock(mutex_);
        return take(lock);
    }

private:
    Received take(std::unique_lock<std::mutex>&) {
        Received out{Wake::Timeout, {}};
        if (!queue_.empty()) {
            out.wake = Wake::Message;
            out.messages.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
            queue_.clear();
        } else if (closed_) {
            out.wake = Wake::Closed;
        }
        return out;
    }

    const Keep keep_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    bool closed_ = false;
};

}  // namespace util
