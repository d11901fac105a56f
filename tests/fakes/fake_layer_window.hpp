#pragma once

#include <mutex>

#include "platform/layer_window.hpp"

namespace fakes {

// A layer window whose client area the test sets, and which can fail to answer it.
class FakeLayerWindow final : public platform::LayerWindow {
public:
    FakeLayerWindow(std::int32_t width, std::int32_t height) : rect_{0, 0, width, height} {}

    util::Result<platform::Rect> client_rect() const override {
        std::lock_guard lock(mutex_);
        if (fail_) return util::Error{"the window is gone"};
        return rect_;
    }
    void set_rect(platform::Rect rect) {
        std::lock_guard lock(mutex_);
        rect_ = rect;
    }
    void set_failing(bool fail) {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }

private:
    mutable std::mutex mutex_;
    platform::Rect rect_;
    bool fail_ = false;
};

}  // namespace fakes
