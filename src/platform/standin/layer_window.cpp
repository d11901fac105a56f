#include "platform/layer_window.hpp"

namespace platform {
namespace {

// FIXME: the page is shown by a browser window whose size this stand-in can't read;
// it answers the size it was given (the primary display's work area).
class StandinLayerWindow final : public LayerWindow {
public:
    StandinLayerWindow(std::int32_t width, std::int32_t height) : rect_{0, 0, width, height} {}
    util::Result<Rect> client_rect() const override { return rect_; }

private:
    Rect rect_;
};

}  // namespace

std::unique_ptr<LayerWindow> make_layer_window(std::int32_t width, std::int32_t height) {
    return std::make_unique<StandinLayerWindow>(width < 0 ? 0 : width, height < 0 ? 0 : height);
}

}  // namespace platform
