#include "platform/media_sessions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <string_view>

#include "platform/standin/reread.hpp"
#include "platform/standin/write_back.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using util::json::Value;

constexpr const char* description_name = "media.json";
constexpr const char* presses_name = "media-keys.txt";
constexpr int status_paused = 5;
constexpr std::string_view no_session = "there's no current media session";
constexpr const char* not_in_folder = "the thumbnail must be a file in the stand-in folder";

std::string_view key_text(MediaKey key) {
    switch (key) {
        case MediaKey::Previous: return "previous";
        case MediaKey::Toggle: return "toggle";
        case MediaKey::Next: return "next";
    }
    return "?";
}

// The text a failure the description asks of `call` carries, if it asks for one.
std::optional<std::string> injected(const Value& doc, const char* call) {
    const auto fail = doc.find("fail");
    if (fail == doc.end() || !fail->is_object()) return std::nullopt;
    const auto text = fail->find(call);
    if (text == fail->end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

// A text member: missing is empty, anything but a text is a failed read.
std::optional<std::u16string> text_of(const Value& doc, const char* key) {
    if (!doc.contains(key)) return std::u16string();
    if (!doc[key].is_string()) return std::nullopt;
    std::u16string out;
    for (const char32_t c : util::utf8::decode(doc[key].get<std::string>())) {
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// A whole number in the signed 64-bit range; anything else is a failed read.
std::optional<std::int64_t> ticks_of(const Value& object, const char* key) {
    if (!object.contains(key)) return std::nullopt;
    const auto& v = object[key];
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return v.get<std::int64_t>();
}

// A player described by media.json in the stand-in state folder, read afresh at every call:
// {"title", "artist" (texts; null fails the read), "status" (4 playing, 5 paused),
//  "timeline": {"position", "start", "end", "lastUpdated"} (100-ns units, the last since
//  1601; a missing member fails its read), "thumbnail" (a picture file, relative to the
//  folder), "fail": {"current", "thumbnail", "read": texts the calls fail with},
//  "keys": {"previous", "toggle", "next": true accepts, false turns down, a text fails}}.
// Without the file there is no session. Each press is one line in media-keys.txt, and an
// accepted toggle flips the described status between playing and paused.
class StandinMediaSessions final : public MediaSessions {
public:
    explicit StandinMediaSessions(std::optional<fs::path> folder) : folder_(std::move(folder)) {
        if (folder_) file_.emplace(*folder_ / description_name);
    }

    util::Result<bool> press(MediaKey key) override {
        std::lock_guard lock(mutex_);
        auto doc = description();  // a copy to change
        if (!doc) return doc.error();
        if (auto recorded = record_press(key); !recorded) return recorded.error();
        bool accepted = true;
        if (const auto keys = doc->find("keys"); keys != doc->end() && keys->is_object()) {
            const auto answer = keys->find(std::string(key_text(key)));
            if (answer != keys->end() && answer->is_string()) return util::Error{answer->get<std::string>()};
            if (answer != keys->end() && answer->is_boolean()) accepted = answer->get<bool>();
        }
        if (accepted && key == MediaKey::Toggle) {
            const bool playing = doc->contains("status") && (*doc)["status"] == media_status_playing;
            (*doc)["status"] = playing ? status_paused : media_status_playing;
            if (auto saved = standin::write_back(*folder_ / description_name, *doc); !saved) return saved.error();
        }
        return accepted;
    }

    util::Result<MediaProperties> current() override {
        std::lock_guard lock(mutex_);
        thumbnail_.reset();
        const auto& doc = description();
        if (!doc) return doc.error();
        if (auto failure = injected(*doc, "current")) return util::Error{*failure};
        MediaProperties p;
        p.title = text_of(*doc, "title");
        p.artist = text_of(*doc, "artist");
        if (doc->contains("status") && (*doc)["status"].is_number_integer()) p.status = (*doc)["status"].get<int>();
        if (const auto t = doc->find("timeline"); t != doc->end() && t->is_object()) {
            p.timeline = MediaTimeline{ticks_of(*t, "position"), ticks_of(*t, "start"), ticks_of(*t, "end"),
                                       ticks_of(*t, "lastUpdated")};
        }
        if (const auto t = doc->find("thumbnail"); t != doc->end() && t->is_string()) {
            p.has_thumbnail = true;
            // A player hands over bytes, never a path: only a file of the folder itself is read.
            const fs::path name = t->get<std::string>();
            const bool plain = !name.empty() && name == name.filename() && name != "." && name != "..";
            thumbnail_ = Thumbnail{*folder_ / name,
                                   plain ? injected(*doc, "thumbnail") : std::optional<std::string>(not_in_folder),
                                   injected(*doc, "read")};
        }
        return p;
    }

    util::Result<std::uint64_t> thumbnail_size() override {
        std::lock_guard lock(mutex_);
        if (!thumbnail_) return util::Error{"there's no thumbnail"};
        if (thumbnail_->open_failure) return util::Error{*thumbnail_->open_failure};
        std::error_code error;
        const auto size = fs::file_size(thumbnail_->path, error);
        if (error) return util::system_error(error);
        return static_cast<std::uint64_t>(size);
    }

    util::Result<std::vector<std::uint8_t>> read_thumbnail(std::uint64_t size) override {
        std::lock_guard lock(mutex_);
        if (!thumbnail_) return util::Error{"there's no thumbnail"};
        if (thumbnail_->read_failure) return util::Error{*thumbnail_->read_failure};
        auto bytes = util::read_file(thumbnail_->path, util::ReadRules{.limit = static_cast<std::size_t>(size)});
        if (!bytes) return bytes.error();
        // A file that shrank since its size was taken reads short, as a stream would.
        return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    }

private:
    struct Thumbnail {
        fs::path path;
        std::optional<std::string> open_failure;
        std::optional<std::string> read_failure;
    };

    // Looked at on every call, read again only when it changed. The mutex is held.
    const util::Result<Value>& description() {
        if (file_)
            if (auto text = file_->look()) described_ = parse(*text);
        return described_;
    }

    static util::Result<Value> parse(const util::Result<std::string>& text) {
        if (!text) {
            if (util::is_not_found(text.error())) return util::Error{std::string(no_session)};
            return text.error();
        }
        auto doc = util::json::parse(*text);
        if (!doc) return util::Error{"the described player can't be read (" + doc.error().text + ")"};
        if (!doc->is_object()) return util::Error{"the described player can't be read (expected an object)"};
        return std::move(*doc);
    }

    util::Result<void> record_press(MediaKey key) const {
        const auto path = *folder_ / presses_name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return util::system_error(errno);
        const std::string line = std::string(key_text(key)) + "\n";
        const auto written = ::write(fd, line.data(), line.size());
        const int saved = errno;
        ::close(fd);
        if (written != static_cast<ssize_t>(line.size())) return util::system_error(written < 0 ? saved : EIO);
        return {};
    }

    const std::optional<fs::path> folder_;
    std::mutex mutex_;  // guards what follows
    std::optional<standin::Reread> file_;
    util::Result<Value> described_{util::Error{std::string(no_session)}};
    std::optional<Thumbnail> thumbnail_;  // named by the last `current`
};

}  // namespace

std::unique_ptr<MediaSessions> make_media_sessions(const std::optional<std::filesystem::path>& folder) {
    return std::make_unique<StandinMediaSessions>(folder);
}

}  // namespace platform
