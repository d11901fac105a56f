/*
 * Stands in for the shell's window backend. Each call takes the mutex and appends what was asked
 * to its own list, and the accessors hand back copies of those lists under the same lock. The
 * fail_open, fail_op and fail_tray switches make the matching call answer an error instead, and a
 * failed call records nothing.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace fakes {

// A window backend that records what the shell asked of it and can be told to fail.
class FakeShellBackend final : public shell::Backend {
public:
    struct Op {
        std::string label;
        shell::WindowOp op;
        // Defaulted equality lets a test compare ops() with an expected list.
        bool operator==(const Op&) const = default;
    };

    util::Result<shell::NativeHandle> open_window(const shell::WindowSpec& spec) override {
        std::lock_guard lock(mutex_);
        if (fail_open) return util::Error{*fail_open};
        opened_.push_back(spec);
        // Handles start at 100 and grow by one per successful open; a failed open uses none.
        return next_handle_++;
    }

    util::Result<void> window_op(const std::string& label, shell::WindowOp op) override {
        std::lock_guard lock(mutex_);
        // Only the operation named in fail_op fails; any other one is still recorded.
        if (fail_op && fail_op->op == op) return util::Error{fail_op->text};
        ops_.push_back({label, op});
        return {};
    }

    util::Result<void> show_tray(const shell::TrayMenu& menu) override {
        std::lock_guard lock(mutex_);
        if (fail_tray) return util::Error{*fail_tray};
        trays_.push_back(menu);
        return {};
    }

    // Closing a window and removing the tray cannot fail here.
    void close_window(const std::string& label) override {
        std::lock_guard lock(mutex_);
        closed_.push_back(label);
    }

    void remove_tray() override {
        std::lock_guard lock(mutex_);
        tray_removed_ = true;
    }

    std::vector<std::string> closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    bool tray_removed() const {
        std::lock_guard lock(mutex_);
        return tray_removed_;
    }

    std::vector<shell::WindowSpec> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<Op> ops() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }
    std::vector<shell::TrayMenu> trays() const {
        std::lock_guard lock(mutex_);
        return trays_;
    }

    struct FailOp {
        shell::WindowOp op;
        std::string text;
    };
    // Set before use; read under the backend's calls.
    std::optional<std::string> fail_open;
    std::optional<FailOp> fail_op;
    std::optional<std::string> fail_tray;

private:
    mutable std::mutex mutex_;
    std::vector<shell::WindowSpec> opened_;
    std::vector<Op> ops_;
    std::vector<shell::TrayMenu> trays_;
    std::vector<std::string> closed_;
    bool tray_removed_ = false;
    shell::NativeHandle next_handle_ = 100;
};

}  // namespace fakes
