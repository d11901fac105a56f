#include "platform/audio_endpoint.hpp"

#include <mutex>

namespace platform {
namespace {

// A device that keeps the level and mute it is given.
class StandinAudioEndpoint final : public AudioEndpoint {
public:
    util::Result<float> level() override {
        std::lock_guard lock(mutex_);
        return level_;
    }
    util::Result<bool> muted() override {
        std::lock_guard lock(mutex_);
        return muted_;
    }
    util::Result<void> set_level(float level) override {
        std::lock_guard lock(mutex_);
        level_ = level;
        return {};
    }
    util::Result<void> set_mute(bool muted) override {
        std::lock_guard lock(mutex_);
        muted_ = muted;
        return {};
    }
    void reset() override {}

private:
    std::mutex mutex_;
    float level_ = 0.5f;
    bool muted_ = false;
};

}  // namespace

std::unique_ptr<AudioEndpoint> make_audio_endpoint() { return std::make_unique<StandinAudioEndpoint>(); }

}  // namespace platform
