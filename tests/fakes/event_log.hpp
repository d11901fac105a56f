#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace fakes {

// The events an application emits to the pages, "name payload" each, from any thread.
class EventLog {
public:
    explicit EventLog(shell::App& app) {
        app.add_event_sink([this](const std::string& name, const shell::Json& payload) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(name + " " + payload.dump());
            }
            changed_.notify_all();
        });
    }

    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until `count` events have arrived; false when they don't within the limit.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

}  // namespace fakes
