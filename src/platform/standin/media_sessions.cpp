#include "platform/media_sessions.hpp"

namespace platform {
namespace {

// FIXME: no player publishes a session on this machine yet; every press finds none.
class StandinMediaSessions final : public MediaSessions {
public:
    util::Result<bool> press(MediaKey) override { return util::Error{"there's no current media session"}; }
};

}  // namespace

std::unique_ptr<MediaSessions> make_media_sessions() { return std::make_unique<StandinMediaSessions>(); }

}  // namespace platform
