#pragma once

#include <cstdint>
#include <memory>

#include "platform/rect.hpp"
#include "util/result.hpp"

namespace platform {

// The transparent layer window that shows the layer page.
class LayerWindow {
public:
    virtual ~LayerWindow() = default;
    // The client area, relative to itself (left and top are normally 0).
    virtual util::Result<Rect> client_rect() const = 0;
};

// The layer window of this platform, sized `width` by `height` device pixels where the
// platform can't measure it (the stand-in).
std::unique_ptr<LayerWindow> make_layer_window(std::int32_t width, std::int32_t height);

}  // namespace platform
