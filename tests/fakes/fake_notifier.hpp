/*
 * Records toast notifications for tests. show() keeps the app id and the XML under a mutex and
 * signals a condition variable, and wait_for() lets a test block until a given number of toasts
 * have arrived.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.hpp"

namespace fakes {

// Keeps every toast's XML; can be told to fail.
class FakeNotifier final : public platform::Notifier {
public:
    util::Result<void> show(std::string_view app_id, std::string_view toast_xml) override {
        {
            std::lock_guard lock(mutex_);
            // The id is kept even when showing fails, so ids() can hold more entries than
            // toasts().
            ids_.emplace_back(app_id);
            if (fail) return util::Error{"the notifier is off"};
            toasts_.emplace_back(toast_xml);
        }
        changed_.notify_all();
        return {};
    }

    std::vector<std::string> toasts() const {
        std::lock_guard lock(mutex_);
        return toasts_;
    }
    std::vector<std::string> ids() const {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        // Answers false when the limit passes first, and answers at once when the count is already
        // reached.
        return changed_.wait_for(lock, limit, [&] { return toasts_.size() >= count; });
    }

    bool fail = false;  // set before the thread starts

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> toasts_;
    std::vector<std::string> ids_;
};

}  // namespace fakes
