#include "platform/standin/reread.hpp"

#include <sys/stat.h>

#include <functional>

#include "util/files.hpp"

namespace platform::standin {
namespace {

// Longer than the clock step of any file system a description lives on.
constexpr std::chrono::seconds settle_time{2};

std::int64_t nanoseconds_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t fingerprint_of(const util::Result<std::string>& text) {
    if (text) return std::hash<std::string>{}(*text);
    return ~std::hash<std::string>{}(text.error().text);
}

}  // namespace

std::optional<Stamp> stamp_of(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    return Stamp{static_cast<std::uint64_t>(facts.st_size),
                 std::int64_t{facts.st_mtim.tv_sec} * 1'000'000'000 + facts.st_mtim.tv_nsec,
                 static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
}

bool Reread::unsure(std::int64_t now) const {
    if (!stamp_) return false;
    // Only a write within the clock step of the file's time gives it that time again: one
    // between the last reading and now, with the clock near the file's time in between.
    const std::int64_t step = std::chrono::nanoseconds(settle_time).count();
    return read_at_ < stamp_->modified + step && now >= stamp_->modified - step;
}

std::optional<util::Result<std::string>> Reread::look() {
    const auto stamp = stamp_of(path_);
    // Taken before the reading: a write after it shows as a younger stamp next time.
    const std::int64_t now = nanoseconds_now();
    if (read_ && stamp == stamp_ && !unsure(now)) return std::nullopt;
    auto text = util::read_file(path_);
    const std::size_t fingerprint = fingerprint_of(text);
    const bool same = read_ && fingerprint == fingerprint_;
    read_ = true;
    stamp_ = stamp;
    read_at_ = now;
    fingerprint_ = fingerprint;
    if (same) return std::nullopt;
    return text;
}

}  // namespace platform::standin
