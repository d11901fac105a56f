#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"
#include "platform/notifier.hpp"
#include "platform/registry.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace focus {

// Windows file time: 100-nanosecond units since 1601-01-01 UTC, compared signed.
using FileTime = std::int64_t;

inline constexpr std::uint64_t longest_period_ms = 86'400'000;  // one day
inline constexpr std::uint32_t fewest_minutes = 5;
inline constexpr std::uint32_t most_minutes = 90;

struct Period {
    std::uint64_t generation = 0;  // the counter's value when the period was armed
    FileTime deadline = 0;
    std::uint32_t minutes = 0;  // 5 to 90, for the notification's text
    bool operator==(const Period&) const = default;
};

struct State {
    std::optional<Period> armed;
    // A period whose deadline had passed when it was replaced, not yet taken by the focus
    // thread, so its notification still shows.
    std::optional<Period> finished;
    std::uint64_t generation = 0;
    // Set at exit so the focus thread ends.
    bool closed = false;
};

// Managed state shared by the focus_timer command and the focus thread.
// Its lock is taken before settings::Store's, never after.
class Timer {
public:
    explicit Timer(std::shared_ptr<const platform::Clock> clock = platform::make_clock()) : clock(std::move(clock)) {}

    const std::shared_ptr<const platform::Clock> clock;
    util::Guarded<State> state;
    std::condition_variable changed;
};

// An instant of the wall clock as a file time.
FileTime now(std::chrono::system_clock::time_point at);

// Arms the period ending `ends_in_ms` after `now` (at most a day), or disarms with none;
// an expired armed period moves to `finished` first. Wakes the focus thread afterwards.
void arm(Timer& timer, std::optional<std::uint64_t> ends_in_ms, std::uint32_t minutes, FileTime now);

inline constexpr std::string_view app_id = "com.mirevane.app";
inline constexpr std::string_view identity_key = "Software\\Classes\\AppUserModelId\\com.mirevane.app";
inline constexpr std::string_view icon_file_name = "toast-icon.png";

// Writes `text` as a text value, creating the key.
util::Result<void> set_text_value(platform::Registry& registry, std::string_view key, std::string_view name,
                                  std::string_view text);

// Text put into toast XML: markup characters as entities, control characters other than
// tab, line feed and carriage return dropped.
std::string xml_escape(std::string_view text);

// The "Focus done" toast for a period of `minutes`.
std::string toast_xml(std::uint32_t minutes);

// Registers the program's name and icon for notifications, logging each failure.
void register_identity(platform::Registry& registry, const std::optional<std::filesystem::path>& local_data,
                       std::span<const std::uint8_t> icon_png);

// Takes the period of `generation` whose deadline has come (the finished one first), or none.
std::optional<Period> take_due(State& state, std::uint64_t generation, FileTime now);

// Waits for each deadline and shows its toast when `notify_on` says so at that moment;
// returns once the state is closed. `notify_on` is called with the timer's lock held.
void wait_and_notify(Timer& timer, const std::function<bool()>& notify_on, platform::Notifier& notifier);

// Ends wait_and_notify.
void close(Timer& timer);

}  // namespace focus
