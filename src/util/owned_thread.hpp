#pragma once

#include <functional>
#include <string>
#include <thread>

#include "util/result.hpp"
#include "util/thread.hpp"

namespace util {

// A thread that a managed state owns and waits for when the state goes, so the thread never
// outlives the application. The owner closes what the thread waits on in its destructor's body,
// which runs before its members are destroyed.
class OwnedThread {
public:
    OwnedThread() = default;
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;
    ~OwnedThread();

    // Starts `body` on a thread named `name` made by `spawn`, and keeps it.
    Result<void> start(const Spawn& spawn, const std::string& name, std::function<void()> body);

private:
    std::jthread thread_;
};

}  // namespace util
