#include "platform/media_sessions.hpp"

namespace platform {
namespace {

// No player publishes a session on this machine: every call finds none.
class StandinMediaSessions final : public MediaSessions {
public:
    util::Result<bool> press(MediaKey) override { return none(); }
    util::Result<MediaProperties> current() override { return none(); }
    util::Result<std::uint64_t> thumbnail_size() override { return none(); }
    util::Result<std::vector<std::uint8_t>> read_thumbnail(std::uint64_t) override { return none(); }

private:
    static util::Error none() { return util::Error{"there's no current media session"}; }
};

}  // namespace

std::unique_ptr<MediaSessions> make_media_sessions() { return std::make_unique<StandinMediaSessions>(); }

}  // namespace platform
