/*
 * Fakes the system media session for tests. press() records each key and answers the set answer,
 * optionally blocking while the fake is held, and current() answers the set session after running
 * a test callback, while the thumbnail methods serve set bytes. One mutex guards every field.
 * Presses wait on a condition variable that release() signals, so a test thread can hold the
 * player, watch presses() and then release it.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media_sessions.hpp"

namespace fakes {

// A player that answers each press with the set answer; it can be held so a test sees
// what happens before the player acts. Its session and thumbnail are what the test sets.
class FakeMediaSessions final : public platform::MediaSessions {
public:
    util::Result<bool> press(platform::MediaKey key) override {
        std::unique_lock lock(mutex_);
        // Recorded before waiting, so presses() already shows a held press.
        presses_.push_back(key);
        released_.wait(lock, [&] { return !held_; });
        return answer_;
    }
    util::Result<platform::MediaProperties> current() override {
        std::function<void()> during;
        {
            std::lock_guard lock(mutex_);
            // The callback is copied under the lock and run after the lock is dropped, so it may
            // call session(), answer() or other locking methods without deadlocking on the
            // non-recursive mutex.
            during = during_;
        }
        if (during) during();
        std::lock_guard lock(mutex_);
        return session_;
    }
    // Runs inside every `current`, outside the fake's lock.
    void during_current(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        during_ = std::move(f);
    }
    util::Result<std::uint64_t> thumbnail_size() override {
        std::lock_guard lock(mutex_);
        // Only thumbnail_size counts as a read, whether or not it fails.
        ++thumbnail_reads_;
        if (!thumbnail_) return thumbnail_.error();
        // A claimed size can exceed the bytes: with 10 bytes and a claim of 20, read_thumbnail(20)
        // fails with "the stream ended early".
        return thumbnail_size_ ? *thumbnail_size_ : std::uint64_t{thumbnail_->size()};
    }
    util::Result<std::vector<std::uint8_t>> read_thumbnail(std::uint64_t size) override {
        std::lock_guard lock(mutex_);
        if (!thumbnail_) return thumbnail_.error();
        if (size > thumbnail_->size()) return util::Error{"the stream ended early"};
        return std::vector<std::uint8_t>(thumbnail_->begin(), thumbnail_->begin() + static_cast<std::ptrdiff_t>(size));
    }
    void session(util::Result<platform::MediaProperties> s) {
        std::lock_guard lock(mutex_);
        session_ = std::move(s);
    }
    // The thumbnail's bytes, and a size the stream claims when it isn't theirs.
    void thumbnail(util::Result<std::vector<std::uint8_t>> bytes, std::optional<std::uint64_t> claimed = {}) {
        std::lock_guard lock(mutex_);
        thumbnail_ = std::move(bytes);
        thumbnail_size_ = claimed;
    }
    int thumbnail_reads() {
        std::lock_guard lock(mutex_);
        return thumbnail_reads_;
    }
    void answer(util::Result<bool> a) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(a);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    std::vector<platform::MediaKey> presses() {
        std::lock_guard lock(mutex_);
        return presses_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    util::Result<bool> answer_ = true;
    std::vector<platform::MediaKey> presses_;
    bool held_ = false;
    util::Result<platform::MediaProperties> session_ = util::Error{"no session"};
    util::Result<std::vector<std::uint8_t>> thumbnail_ = util::Error{"no thumbnail"};
    std::optional<std::uint64_t> thumbnail_size_;
    int thumbnail_reads_ = 0;
    std::function<void()> during_;
};

}  // namespace fakes
