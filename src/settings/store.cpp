/*
 * Holds the current look behind a lock and saves settings on a writer thread. Store::set
 * normalizes a record, recomputes the sun theme, updates the look and sends the record over a
 * channel; run_writer keeps the newest record, writes it once save_delay passes with nothing
 * newer, and on close writes any pending record before returning. flush_writer, also run by the
 * destructor, closes the channel and then joins the writer.
 */
#include "settings.hpp"

#include <system_error>

#include "platform/clock.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace settings {
void Debounce::take(Settings record, Instant now) {
    // Each new record replaces the pending one and restarts the delay, so only the latest of a
    // burst is saved.
    pending_ = std::move(record);
    deadline_ = now + save_delay;
}

std::optional<Debounce::Instant> Debounce::deadline() const {
    if (!pending_) return std::nullopt;
    return deadline_;
}

std::optional<Settings> Debounce::due(Instant now) {
    // Due once now reaches the deadline, equality included.
    if (!pending_ || now < deadline_) return std::nullopt;
    return flush();
}

std::optional<Settings> Debounce::flush() {
    std::optional<Settings> out = std::move(pending_);
    pending_.reset();
    return out;
}

util::Result<void> save(const std::filesystem::path& path, const Settings& record) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A failure to create the folder stops the save.
    if (ec) return util::system_error(ec);
    // It can hold a private calendar address.
    return util::save_atomic(path, file_text(record), util::Access::OwnerOnly);
}

void run_writer(const std::shared_ptr<Channel>& channel, const std::filesystem::path& path,
                std::shared_ptr<const platform::Clock> clock) {
    if (!clock) clock = platform::make_clock();
    const auto save_now = [&](const Settings& record) {
        // A failed save is logged and that record dropped; later records still save.
        if (auto r = save(path, record); !r) util::diag("Saving the settings failed: " + r.error().text);
    };
    Debounce debounce;
    for (;;) {
        const auto deadline = debounce.deadline();
        // Waits with no time limit while nothing is pending.
        auto received = deadline ? channel->receive_until(*deadline) : channel->receive();
        switch (received.wake) {
            // Only the newest record of a batch matters.
            case Channel::Wake::Message: debounce.take(std::move(received.messages.back()), clock->steady()); break;
            case Channel::Wake::Timeout:
                if (auto record = debounce.due(clock->steady())) save_now(*record);
                break;
            case Channel::Wake::Closed:
                // Closing saves a pending record at once, without waiting for its deadline.
                if (auto record = debounce.flush()) save_now(*record);
                return;
        }
    }
}

Store::Store(std::shared_ptr<Channel> sender, Look look, Services services)
    : sender_(std::move(sender)), look_(std::move(look)), services_(std::move(services)) {
    if (!services_.clock) services_.clock = platform::make_clock();
}

Store::~Store() { flush_writer(*this); }

Look Store::look() {
    auto held = look_.lock();
    return *held;
}

Look Store::set(const Settings& record) {
    // Time is read before taking the lock.
    const auto now = services_.clock->now();
    Settings normalized = normalize(record);
    Look answer;
    {
        auto held = look_.lock();
        // The sun theme is recomputed from the place on every set.
        held->sunTheme = sun_theme(normalized.weatherPlace, now);
        held->settings = normalized;
        answer = *held;
    }
    // Sent after the lock is released.
    send(normalized);
    return answer;
}

void Store::send(const Settings& record) {
    // Without a channel nothing is saved.
    if (sender_) sender_->send(record);
}

void Store::adopt_writer(std::jthread writer) {
    std::lock_guard lock(writer_mutex_);
    writer_ = std::move(writer);
}

void flush_writer(Store& store) {
    // run_writer returns only on Closed, so the join below can finish only after this close.
    if (store.sender_) store.sender_->close();
    std::jthread writer;
    {
        std::lock_guard lock(store.writer_mutex_);
        writer = std::move(store.writer_);
    }
    // Joined here, outside every lock, when `writer` ends.
}

void emit_look(shell::App& app, const Look& look) { shell::emit_or_log(app, look_event, look.serialize()); }

}  // namespace settings
