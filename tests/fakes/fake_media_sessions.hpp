#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/media_sessions.hpp"

namespace fakes {

// A player that answers each press with the set answer; it can be held so a test sees
// what happens before the player acts.
class FakeMediaSessions final : public platform::MediaSessions {
public:
    util::Result<bool> press(platform::MediaKey key) override {
        std::unique_lock lock(mutex_);
        presses_.push_back(key);
        released_.wait(lock, [&] { return !held_; });
        return answer_;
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
};

}  // namespace fakes
