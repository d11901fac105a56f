#include "platform/audio_endpoint.hpp"

#include <mutex>
#include <string>

#include "platform/standin/write_back.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using util::json::Value;

constexpr const char* description_name = "audio.json";
constexpr float default_level = 0.5f;

// The default output device as audio.json in the stand-in state folder describes it, read
// afresh at every call: {"level": 0.0 to 1.0, "muted": bool, "device": false for no output
// device, "fail": {"read": text, "set": text}}. Without the file it is a device at half
// level, not muted. A set writes the new level or mute into the file, so the file always
// holds what the device was last given; without a folder the device keeps them itself.
class StandinAudioEndpoint final : public AudioEndpoint {
public:
    explicit StandinAudioEndpoint(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

    util::Result<float> level() override {
        std::lock_guard lock(mutex_);
        auto device = read("read");
        if (!device) return device.error();
        return device->level;
    }
    util::Result<bool> muted() override {
        std::lock_guard lock(mutex_);
        auto device = read("read");
        if (!device) return device.error();
        return device->muted;
    }
    util::Result<void> set_level(float level) override {
        std::lock_guard lock(mutex_);
        return change([level](Value& doc) { doc["level"] = level; });
    }
    util::Result<void> set_mute(bool muted) override {
        std::lock_guard lock(mutex_);
        return change([muted](Value& doc) { doc["muted"] = muted; });
    }
    void reset() override {}

private:
    struct Device {
        float level = default_level;
        bool muted = false;
    };

    util::Result<Value> description() const {
        if (!folder_) return Value::object();
        auto text = util::read_file(*folder_ / description_name);
        if (!text) {
            if (util::is_not_found(text.error())) return Value::object();
            return text.error();
        }
        auto doc = util::json::parse(*text);
        if (!doc) return util::Error{"the described device can't be read (" + doc.error().text + ")"};
        if (!doc->is_object()) return util::Error{"the described device can't be read (expected an object)"};
        return std::move(*doc);
    }

    // The description, or the failure it asks of `call` (or of every call, without a device).
    util::Result<Value> checked(const char* call) const {
        auto doc = description();
        if (!doc) return doc.error();
        if (doc->contains("device") && (*doc)["device"] == false) return util::Error{"there's no output device"};
        if (const auto fail = doc->find("fail"); fail != doc->end() && fail->is_object()) {
            const auto text = fail->find(call);
            if (text != fail->end() && text->is_string()) return util::Error{text->get<std::string>()};
        }
        return doc;
    }

    util::Result<Device> read(const char* call) const {
        if (!folder_) return kept_;
        auto doc = checked(call);
        if (!doc) return doc.error();
        Device device;
        if (const auto l = doc->find("level"); l != doc->end()) {
            if (!l->is_number() || l->get<double>() < 0 || l->get<double>() > 1)
                return util::Error{"the described level isn't between 0 and 1"};
            device.level = l->get<float>();
        }
        if (const auto m = doc->find("muted"); m != doc->end()) {
            if (!m->is_boolean()) return util::Error{"the described mute isn't true or false"};
            device.muted = m->get<bool>();
        }
        return device;
    }

    template <class Edit>
    util::Result<void> change(const Edit& edit) {
        if (!folder_) {
            Value doc = Value::object();
            edit(doc);
            if (doc.contains("level")) kept_.level = doc["level"].get<float>();
            if (doc.contains("muted")) kept_.muted = doc["muted"].get<bool>();
            return {};
        }
        auto doc = checked("set");
        if (!doc) return doc.error();
        edit(*doc);
        std::error_code error;
        fs::create_directories(*folder_, error);
        if (error) return util::system_error(error);
        return standin::write_back(*folder_ / description_name, *doc);
    }

    const std::optional<fs::path> folder_;
    std::mutex mutex_;
    Device kept_;  // the device without a folder
};

}  // namespace

std::unique_ptr<AudioEndpoint> make_audio_endpoint(const std::optional<std::filesystem::path>& folder) {
    return std::make_unique<StandinAudioEndpoint>(folder);
}

}  // namespace platform
