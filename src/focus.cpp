/*
 * Times focus periods and shows a toast when one ends. arm, on the command side, replaces the
 * armed Period under the Timer's lock, bumping the generation and moving an already expired period
 * to finished. wait_and_notify, on the focus thread, sleeps on the condition variable in steps of
 * at most a second. It takes the due period with take_due and shows toast_xml through the notifier
 * with the lock released; close ends it. Times are Windows file times taken from the system clock.
 * register_identity writes the name and icon the notifications use into the registry.
 */
#include "focus.hpp"

#include <algorithm>

#include "util/diag.hpp"
#include "wallpaper/packs.hpp"

namespace focus {
namespace {

constexpr FileTime unix_epoch = 116'444'736'000'000'000;  // 1970-01-01 as a file time
// 10,000 units of 100 ns make a millisecond.
constexpr FileTime per_ms = 10'000;
constexpr std::string_view title = "Focus done";
constexpr std::string_view body_end = " minutes are up. Time for a break.";
constexpr std::string_view display_name = "Mirevane";

}  // namespace

// The cast truncates to 100 ns units before the offset is added, so the Unix epoch itself maps to
// unix_epoch.
FileTime now(std::chrono::system_clock::time_point at) {
    const auto since_1970 = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
        at.time_since_epoch());
    return unix_epoch + since_1970.count();
}

// Example: ends_in_ms 1500 gives a length of 15,000,000 and a deadline of now + 15,000,000, while
// minutes 120 is clamped to 90. A longer request is capped at a day, and a deadline that would
// overflow leaves the timer disarmed. The new generation makes any period the focus thread picked
// earlier fail take_due.
void arm(Timer& timer, std::optional<std::uint64_t> ends_in_ms, std::uint32_t minutes, FileTime now) {
    {
        auto s = timer.state.lock();
        // Overwrites any finished period not yet taken.
        if (s->armed && s->armed->deadline <= now) s->finished = s->armed;
        ++s->generation;
        s->armed.reset();
        if (ends_in_ms) {
            const auto length = static_cast<FileTime>(std::min(*ends_in_ms, longest_period_ms)) * per_ms;
            FileTime deadline = 0;
            if (!__builtin_add_overflow(now, length, &deadline))
                s->armed = Period{s->generation, deadline, std::clamp(minutes, fewest_minutes, most_minutes)};
        }
    }
    // Notified after the lock's scope ends.
    timer.changed.notify_all();
}

util::Result<void> set_text_value(platform::Registry& registry, std::string_view key, std::string_view name,
                                  std::string_view text) {
    return registry.set(key, name, platform::RegValue::sz(std::string(text)));
}

// Example: "a<b" followed by byte 0x01 gives "a&lt;b"; byte 0x7F is kept.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so a byte walk sees each
    // code point below 0x80 whole.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t':
            case '\n':
            case '\r': out += c; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

// For 25 minutes the body reads "25 minutes are up. Time for a break."
std::string toast_xml(std::uint32_t minutes) {
    const std::string body = std::to_string(minutes) + std::string(body_end);
    return "<toast><visual><binding template=\"ToastGeneric\"><text>" + xml_escape(title) + "</text><text>" +
           xml_escape(body) + "</text></binding></visual></toast>";
}

// A failure to register the name doesn't stop the icon; the icon is written to the local data
// folder and its path registered.
void register_identity(platform::Registry& registry, const std::optional<std::filesystem::path>& local_data,
                       std::span<const std::uint8_t> icon_png) {
    if (auto named = set_text_value(registry, identity_key, "DisplayName", display_name); !named)
        util::diag("Registering Mirevane's name for notifications failed: " + named.error().text);
    const std::string no_icon = "Notifications won't show Mirevane's icon: ";
    if (!local_data) {
        util::diag(no_icon + "there's no local data folder.");
        return;
    }
    auto path = wallpaper::write_once(*local_data, icon_file_name, icon_png);
    if (!path) {
        util::diag(no_icon + "writing it to " + local_data->string() + " failed: " + path.error().text + ".");
        return;
    }
    if (auto set = set_text_value(registry, identity_key, "IconUri", path->string()); !set)
        util::diag("Registering Mirevane's icon for notifications failed: " + set.error().text);
}

// A finished period keeps its own generation, so once wait_and_notify has picked it, it is still
// taken after a later arm. The slot is cleared before the copy is returned.
std::optional<Period> take_due(State& state, std::uint64_t generation, FileTime now) {
    for (auto* slot : {&state.finished, &state.armed}) {
        if (*slot && (*slot)->generation == generation && (*slot)->deadline <= now) {
            const Period taken = **slot;
            slot->reset();
            return taken;
        }
    }
    return std::nullopt;
}

// Prefers finished over armed. With neither, it waits for a change; otherwise it waits until the
// deadline, at most a second, then tries to take the picked period at the current time. An armed
// period that arm replaced before it expired fails take_due, and the loop picks again.
void wait_and_notify(Timer& timer, const std::function<bool()>& notify_on, platform::Notifier& notifier) {
    auto s = timer.state.lock();
    auto& lock = s.unique_lock();
    while (!s->closed) {
        const std::optional<Period> picked = s->finished ? s->finished : s->armed;
        if (!picked) {
            timer.changed.wait(lock);
            continue;
        }
        const FileTime before = now(timer.clock->now());
        if (picked->deadline > before) {
            // At most a second, so a changed wall clock or a sleep delays the toast by a second.
            const auto left = std::chrono::microseconds((picked->deadline - before) / 10 + 1);
            timer.changed.wait_for(lock, std::min<std::chrono::microseconds>(left, std::chrono::seconds(1)));
        }
        if (s->closed) break;
        const auto taken = take_due(*s, picked->generation, now(timer.clock->now()));
        // Here the period is already taken, so when notify_on says no, its toast is dropped, not
        // delayed.
        if (!taken || !notify_on()) continue;
        // Showing runs without the lock, so arm and close aren't held up; closed is checked again
        // after relocking.
        lock.unlock();
        if (auto shown = notifier.show(app_id, toast_xml(taken->minutes)); !shown)
            util::diag("Showing the focus toast failed: " + shown.error().text);
        lock.lock();
    }
}

void close(Timer& timer) {
    timer.state.lock()->closed = true;
    timer.changed.notify_all();
}

}  // namespace focus
