/*
 * A thread-safe fake audio device that keeps a level and mute flag, with every access under one
 * mutex. Reads fail while fail() holds a message, and sets fail while fail_sets() holds one; the
 * two are independent. Every attempted set and mute is recorded even when it fails. Tests seed
 * state with set() and inspect the counters and recordings afterwards.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_endpoint.hpp"

namespace fakes {

// A device that keeps level and mute; `fail` makes every call fail until cleared, and
// every set and reset is recorded.
class FakeAudioEndpoint final : public platform::AudioEndpoint {
public:
    // Counts each read, including failed ones; muted() is not counted.
    util::Result<float> level() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        if (failure_) return util::Error{*failure_};
        return level_;
    }
    util::Result<bool> muted() override {
        std::lock_guard lock(mutex_);
        if (failure_) return util::Error{*failure_};
        return muted_;
    }
    // The level is recorded before the failure check, so refused attempts show in sets() while the
    // stored level stays unchanged.
    util::Result<void> set_level(float level) override {
        std::lock_guard lock(mutex_);
        sets_.push_back(level);
        if (set_failure_) return util::Error{*set_failure_};
        level_ = level;
        return {};
    }
    util::Result<void> set_mute(bool muted) override {
        std::lock_guard lock(mutex_);
        mutes_.push_back(muted);
        if (set_failure_) return util::Error{*set_failure_};
        muted_ = muted;
        return {};
    }
    // Only counts resets; level and mute are untouched.
    void reset() override {
        std::lock_guard lock(mutex_);
        ++resets_;
    }

    // Seeds state directly, without recording a set or mute.
    void set(float level, bool muted) {
        std::lock_guard lock(mutex_);
        level_ = level;
        muted_ = muted;
    }
    void fail(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    void fail_sets(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        set_failure_ = std::move(failure);
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int resets() {
        std::lock_guard lock(mutex_);
        return resets_;
    }
    std::vector<float> sets() {
        std::lock_guard lock(mutex_);
        return sets_;
    }
    std::vector<bool> mutes() {
        std::lock_guard lock(mutex_);
        return mutes_;
    }

private:
    std::mutex mutex_;
    // Starts at half level and unmuted until set() or a successful set changes it.
    float level_ = 0.5f;
    bool muted_ = false;
    std::optional<std::string> failure_;
    std::optional<std::string> set_failure_;
    int reads_ = 0;
    int resets_ = 0;
    std::vector<float> sets_;
    std::vector<bool> mutes_;
};

}  // namespace fakes
