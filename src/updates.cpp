/*
 * Keeps the update state behind the `updates` event. A check moves the view from idle, up to date
 * or error through checking to up to date, ready or error, and install turns a ready update into a
 * running installer or an install error. check() marks the view as checking under the lock and
 * hands run_check to the asynchronous runtime; run_check runs the unlocked check task, and
 * record() stores its outcome. Every change is published as the event together with a queued tray
 * relabel. auto_check, called by run's loop each tick, starts a check only when automatic updates
 * are on and the recheck interval since the last start has passed.
 */
#include "updates.hpp"

#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/installer.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"
#include "util/utf8.hpp"

namespace updates {
namespace {

// Always yields one more part than there are separators: "a..b" gives "a", "", "b", and an empty
// text gives a single empty part, which identifier_chars then rejects.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto next = text.find(at);
        parts.push_back(text.substr(0, next));
        if (next == std::string_view::npos) return parts;
        text.remove_prefix(next + 1);
    }
}

// An identifier of the pre-release or build part must be non-empty and hold only characters
// isalnum accepts, or hyphens; the cast keeps isalnum defined for bytes above 127.
bool identifier_chars(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

// False for an empty identifier, so "" never counts as numeric.
bool all_digits(std::string_view id) {
    for (const char c : id)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !id.empty();
}

// Refuses non-digits and leading zeros ("01") before parsing; from_chars then reports an error for
// values above 2^64−1, so "18446744073709551616" is refused rather than wrapped. Both errors quote
// the whole version text, not just the part.
util::Result<std::uint64_t> number(std::string_view part, std::string_view text) {
    std::uint64_t value = 0;
    if (!all_digits(part) || (part.size() > 1 && part[0] == '0'))
        return util::Error{"`" + std::string(text) + "` is not a semantic version"};
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size())
        return util::Error{"`" + std::string(text) + "` is not a semantic version"};
    return value;
}

// Drops every leading 'v', so "vv1.2.3" reads as "1.2.3".
std::string_view strip_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

}  // namespace

// Cuts from the right: build metadata after the first '+', then pre-release after the first '-' in
// what is left, then exactly three dot-separated numbers. For "1.2.3-rc.1+b-7" the build is "b-7",
// the pre-release is "rc.1" and the numbers are 1, 2 and 3. The '-' inside the build is never
// taken as the pre-release marker, because the build is cut off first.
util::Result<Semver> parse_semver(std::string_view text) {
    const util::Error bad{"`" + std::string(text) + "` is not a semantic version"};
    Semver version;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        for (const auto id : split(version.build, '.'))
            if (!identifier_chars(id)) return bad;
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        for (const auto id : split(version.pre_release, '.')) {
            if (!identifier_chars(id)) return bad;
            // Numeric pre-release identifiers may not have leading zeros ("rc.01" is refused),
            // while build identifiers may.
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad;
        }
        rest = rest.substr(0, dash);
    }
    const auto parts = split(rest, '.');
    if (parts.size() != 3) return bad;
    auto major = number(parts[0], text);
    auto minor = number(parts[1], text);
    auto patch = number(parts[2], text);
    if (!major || !minor || !patch) return bad;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Takes the first tab-separated field that starts with "version:" (8 characters). When both sides
// parse, they are compared as whole Semvers, so "v1.2.3" matches an announced "1.2.3", but
// "1.2.3+a" does not match "1.2.3+b". If either side fails to parse, the raw texts must be
// identical, leading 'v' included.
util::Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced) {
    std::optional<std::string_view> signed_for;
    for (const auto field : split(trusted_comment, '\t')) {
        if (field.starts_with("version:")) {
            signed_for = field.substr(8);
            break;
        }
    }
    if (!signed_for) return util::Error{"the signature states no version it was signed for"};
    const auto a = parse_semver(strip_v(*signed_for));
    const auto b = parse_semver(strip_v(announced));
    const bool match = (a && b) ? *a == *b : *signed_for == announced;
    if (match) return {};
    return util::Error{"the signature was made for version " + std::string(*signed_for) +
                       ", not the announced version " + std::string(announced)};
}

std::string_view to_string(Status status) {
    switch (status) {
        case Status::Idle: return "idle";
        case Status::Checking: return "checking";
        case Status::UpToDate: return "upToDate";
        case Status::Ready: return "ready";
        case Status::Error: return "error";
    }
    return "error";
}

std::string_view to_string(Failure failure) {
    switch (failure) {
        case Failure::Check: return "check";
        case Failure::Install: return "install";
    }
    return "check";
}

// All five keys are always written, and absent optionals become JSON null, so the payload has the
// same shape in every state.
util::json::Value serialize(const View& view) {
    using util::json::Value;
    Value v = Value::object();
    v["version"] = view.version;
    v["status"] = std::string(to_string(view.status));
    v["available"] = view.available ? Value(*view.available) : Value(nullptr);
    v["checkedAt"] = view.checkedAt ? Value(*view.checkedAt) : Value(nullptr);
    v["failed"] = view.failed ? Value(std::string(to_string(*view.failed))) : Value(nullptr);
    return v;
}

View initial_view(std::string version) { return View{std::move(version), Status::Idle, {}, {}, {}}; }

// The install offer needs both Ready and a known version; any other view, including Ready without
// a version, shows the check label.
std::string tray_label(const View& view) {
    if (view.status == Status::Ready && view.available) return "Restart to update to " + *view.available;
    return std::string(check_label);
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A negative count, meaning a time before the epoch, is clamped to 0 rather than wrapped by
    // the unsigned cast.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Updater::Updater(shell::App& app_handle, std::string version, Services services_given)
    : app(app_handle), services(std::move(services_given)),
      fields(Fields{initial_view(std::move(version)), {}, {}, recheck_ms}) {}

View Updater::view() { return fields.lock()->view; }

// Emits first, then queues the relabel for the main thread. The queued step holds copies of the
// label and the relabel function, so it does not reach back into the Updater. A failure to queue
// or to relabel is only logged, and the view stays as published.
void publish(Updater& updater, const View& view) {
    shell::emit_or_log(updater.app, event, serialize(view));
    static constexpr std::string_view relabel_failed = "Changing the tray's update item failed: ";
    auto queued =
        updater.app.run_on_main([label = tray_label(view), relabel = updater.services.relabel](shell::App& app) {
            if (!relabel) return;
            if (auto changed = relabel(app, label); !changed)
                util::diag(std::string(relabel_failed) + changed.error().text);
        });
    if (!queued) util::diag(std::string(relabel_failed) + queued.error().text);
}

namespace {

constexpr std::string_view check_failed = "Checking for updates failed: ";

std::uint64_t now_ms(const Updater& updater) { return unix_ms(updater.services.clock->now()); }

// How a check ended.
struct Outcome {
    // Defaults to Failed, so an Outcome built by failed() only needs its text.
    enum class Kind { NoUpdate, Downloaded, Failed } kind = Kind::Failed;
    std::optional<Pending> pending;
    std::string failure;
    bool signature = false;
};

// Clears the pending update along with the offered version, so an error view never offers an
// install. A signature failure waits the full 21,600,000 ms (6 hours) before the next automatic
// check; any other failure waits 1,800,000 ms (30 minutes).
void record_failure(Updater::Fields& f, bool signature) {
    f.view.status = Status::Error;
    f.view.available.reset();
    f.view.failed = Failure::Check;
    f.pending.reset();
    f.recheck_ms = signature ? recheck_ms : retry_ms;
}

void record(Updater& updater, Outcome outcome) {
    if (outcome.kind == Outcome::Kind::Failed) util::diag(std::string(check_failed) + outcome.failure);
    auto f = updater.fields.lock();
    const auto now = now_ms(updater);
    f->recheck_ms = recheck_ms;
    switch (outcome.kind) {
        case Outcome::Kind::NoUpdate:
            f->view.status = Status::UpToDate;
            f->view.available.reset();
            // checkedAt moves only on a successful check; failures leave the previous time in
            // place.
            f->view.checkedAt = now;
            f->view.failed.reset();
            f->pending.reset();
            break;
        case Outcome::Kind::Downloaded:
            f->view.status = Status::Ready;
            f->view.available = outcome.pending->update.version;
            f->view.checkedAt = now;
            f->view.failed.reset();
            // Stores the downloaded bytes in the state; install() later takes them out under the
            // same lock.
            f->pending = std::move(outcome.pending);
            break;
        case Outcome::Kind::Failed: record_failure(*f, outcome.signature); break;
    }
    // Published while the lock is still held, so views reach the event in the order they were
    // stored.
    publish(updater, f->view);
}

Outcome failed(const util::Error& error, bool signature = false) {
    Outcome outcome;
    outcome.failure = error.text;
    outcome.signature = signature;
    return outcome;
}

// Steps A to D of a check, without the lock.
Outcome check_task(const Services& services) {
    // Works on a copy of the configuration, so an environment override changes the endpoints of
    // this check only.
    Config config = services.config;
    const auto value = services.getenv ? services.getenv("MIREVANE_UPDATE_URL") : std::nullopt;
    // A value that is not valid UTF-8, or is blank after trimming, is ignored and the configured
    // endpoints stay. A non-blank value that is not an absolute address, or is not https, fails
    // the check.
    if (value && util::utf8::valid(*value)) {
        const auto address = util::utf8::trim(*value);
        if (!address.empty()) {
            if (!absolute_address(address)) return failed(util::Error{"MIREVANE_UPDATE_URL isn't an address"});
            if (auto replaced = replace_endpoints(config, address); !replaced) return failed(replaced.error());
        }
    }
    auto found = updates::check(config);
    if (!found) return failed(found.error());
    // No newer version means nothing is downloaded; record() also drops any earlier pending
    // update.
    if (!*found) return Outcome{Outcome::Kind::NoUpdate, {}, {}, false};
    Release release = std::move(**found);

    // The name the release was signed for is tested before anything is downloaded.
    if (auto name = signed_file_name(release.signature, config.product); !name) return failed(name.error(), true);

    // download() reads the timeout from the release, so it is copied from the configuration here.
    release.download_timeout = config.download_timeout;
    auto bytes = download(config, release);
    // A download error keeps the long interval only when verification produced it; transport
    // errors get the short retry.
    if (!bytes) return failed(bytes.error(), is_signature_error(bytes.error()));
    Outcome outcome;
    outcome.kind = Outcome::Kind::Downloaded;
    // The flag starts false; install's before-exit hook sets it, so a later failure can tell that
    // the windows are already gone.
    outcome.pending = Pending{std::move(release), std::move(*bytes), std::make_shared<std::atomic<bool>>(false)};
    return outcome;
}

}  // namespace

// Answers the current view unchanged while a check runs or an update waits. Otherwise it clears
// the earlier failure, records the start time that auto_check measures from, and publishes
// Checking before the task is started. The whole step holds the lock.
View check(Updater& updater) {
    auto f = updater.fields.lock();
    if (f->view.status == Status::Checking || f->view.status == Status::Ready) return f->view;
    f->view.failed.reset();
    f->view.status = Status::Checking;
    f->started_at = now_ms(updater);
    publish(updater, f->view);
    util::Result<void> started = util::Error{"there's no runtime for the check"};
    if (updater.services.start_task)
        started = updater.services.start_task(updater.app, [&app = updater.app] { run_check(app); });
    if (!started) {
        // A task that never runs would leave "checking" for good; it counts as a failed check.
        util::diag(std::string(check_failed) + started.error().text);
        record_failure(*f, false);
        publish(updater, f->view);
    }
    return f->view;
}

void run_check(shell::App& app) {
    const auto updater = app.try_state<Updater>();
    if (!updater) return;
    record(*updater, check_task(updater->services));
}

// Takes the pending update out under the lock first, so a second install call finds nothing and
// answers the view unchanged. On success the program is ended through the end service. On failure
// the error view is stored, and if the windows had already closed the program is restarted instead
// of publishing.
View install(Updater& updater) {
    std::optional<Pending> pending;
    {
        auto f = updater.fields.lock();
        pending = std::move(f->pending);
        // A moved-from optional stays engaged, so this reset is what actually empties it.
        f->pending.reset();
    }
    if (!pending) return updater.view();

    const auto& services = updater.services;
    // Captures the shared flag by value, so the hook and this function read the same atomic.
    // client's install calls the hook after writing the installer and before starting it.
    const auto before_exit = [&updater, closed = pending->closed] {
        closed->store(true);
        if (updater.services.clean_up) updater.services.clean_up(updater.app);
    };
    auto installed = services.installer ? updates::install(services.config, pending->update, pending->bytes,
                                                           *services.installer, before_exit)
                                        : util::Result<void>(util::Error{"there's no installer"});
    if (installed) {
        if (services.end) services.end(updater.app);
        return updater.view();
    }

    // True means the hook already ran, so only starting the installer can have failed.
    const bool closed = pending->closed->load();
    View answer;
    {
        auto f = updater.fields.lock();
        f->view.status = Status::Error;
        f->view.available.reset();
        f->view.failed = Failure::Install;
        f->pending.reset();
        // Counts as a start, so auto_check waits a full recheck interval before it tries again
        // after a failed install.
        f->started_at = now_ms(updater);
        f->recheck_ms = recheck_ms;
        if (closed) {
            util::diag("Starting the update's installer failed after the tray and the windows had closed: " +
                       installed.error().text + ". Starting Mirevane again.");
        } else {
            util::diag("Installing the update failed: " + installed.error().text);
            publish(updater, f->view);
        }
        answer = f->view;
    }
    // The restart runs outside the lock: it saves the settings and lets the instance guard go.
    if (closed && services.restart) services.restart(updater.app);
    return answer;
}

// A missing Store, or autoUpdate off, skips the pass. The wait is kept only when the clock reads
// at or after the last start and less than the interval has passed. With no start yet, or a clock
// that went back, the pass calls check(), which itself refuses while checking or ready. For
// example, with a start at 1,000,000 and an interval of 21,600,000, a pass at 5,000,000 returns
// and one at 22,600,000 checks.
void auto_check(shell::App& app) {
    bool on = false;
    if (const auto store = app.try_state<settings::Store>()) on = store->look().settings.autoUpdate;
    if (!on) return;
    const auto updater = app.try_state<Updater>();
    if (!updater) return;
    std::optional<std::uint64_t> started_at;
    std::uint64_t interval = 0;
    std::uint64_t now = 0;
    {
        // Released before check(), which takes the same lock itself.
        auto f = updater->fields.lock();
        now = now_ms(*updater);
        started_at = f->started_at;
        interval = f->recheck_ms;
    }
    if (started_at && now >= *started_at && now - *started_at < interval) return;
    (void)check(*updater);
}

// Every pass follows a wait, so the first automatic check comes one tick after start; the loop
// ends as soon as sleep returns false.
void run(shell::App& app, const Sleep& sleep) {
    while (sleep(tick)) auto_check(app);
}

}  // namespace updates
