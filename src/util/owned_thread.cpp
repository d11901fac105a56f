#include "util/owned_thread.hpp"

#include <utility>

namespace util {

OwnedThread::~OwnedThread() {
    if (!thread_.joinable()) return;
    // The thread itself may drop the owner's last reference at the end of a pass.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

Result<void> OwnedThread::start(const Spawn& spawn, const std::string& name, std::function<void()> body) {
    auto thread = spawn(name, std::move(body));
    if (!thread) return thread.error();
    thread_ = std::move(*thread);
    return {};
}

}  // namespace util
