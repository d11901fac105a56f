/*
 * Stands in for toast notifications by recording each toast in its own numbered file in a folder.
 * Each file holds the app id in an XML comment, followed by the toast XML. The mutex serialises
 * the shows made through one object.
 */
#include "platform/notifier.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

namespace platform {
namespace {

class RecordingNotifier final : public Notifier {
public:
    explicit RecordingNotifier(std::filesystem::path folder) : folder_(std::move(folder)) {}

    util::Result<void> show(std::string_view app_id, std::string_view toast_xml) override {
        // An empty folder means there is nowhere to record, and this fails before anything is
        // created.
        if (folder_.empty()) return util::Error{"there is no folder to record toasts in"};
        std::lock_guard lock(mutex_);
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec) return util::system_error(ec);
        const std::string record = "<!-- " + std::string(app_id) + " -->\n" + std::string(toast_xml) + "\n";
        // The first free number, so a record is never overwritten.
        for (int n = 1;; ++n) {
            const auto path = folder_ / ("toast-" + std::to_string(n) + ".xml");
            // O_EXCL creates the file or fails in one step, so a number another writer already
            // took is skipped, not overwritten.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return util::system_error(errno);
            const auto written = ::write(fd, record.data(), record.size());
            const int saved = errno;
            ::close(fd);
            // A short write counts as a failure with EIO, and the partly written file is left in
            // place.
            if (written != static_cast<ssize_t>(record.size())) return util::system_error(written < 0 ? saved : EIO);
            return {};
        }
    }

private:
    const std::filesystem::path folder_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(const std::filesystem::path& folder) {
    return std::make_unique<RecordingNotifier>(folder);
}

}  // namespace platform
