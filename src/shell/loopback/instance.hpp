#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace shell::loopback {

// The owner-only runtime folder, made when missing; refused when another user owns it,
// when it is a link, or when others may enter it.
util::Result<std::filesystem::path> runtime_folder(const std::filesystem::path& folder);

// The single-instance guard: a lock file and a Unix socket in the runtime folder. The first
// process holds the lock and listens; a later one hands its message over and leaves.
class InstanceGuard {
public:
    // A message from another process of the same user, handed over through the socket.
    using OnMessage = std::function<void(const util::json::Value& message)>;

    enum class Role { First, Second };
    struct Outcome {
        Role role = Role::First;
        std::unique_ptr<InstanceGuard> guard;  // First only
        // Second only: why the running instance couldn't be reached within the hand-over time.
        std::optional<std::string> unanswered;
    };

    // Takes the lock, or hands `message` to the running instance (waiting at most 10 s). Peers are
    // served side by side, each with 2 s for its line.
    static util::Result<Outcome> acquire(const std::filesystem::path& folder, const util::json::Value& message,
                                         OnMessage on_message);

    // Sends one message to the running instance; answers its reply.
    static util::Result<void> send(const std::filesystem::path& folder, const util::json::Value& message);

    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Lets go of the socket and the lock; a new instance may start. Safe to call twice.
    void release();

    struct Impl;

private:
    explicit InstanceGuard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::loopback
