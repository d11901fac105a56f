/*
 * Thread creation as a swappable function, and the start-up rule for creation failures. A
 * CreateThread is either util::spawn, a test wrapper that fails chosen names, or a wrapper that
 * makes each new thread enter an apartment before its body. start_thread and start_module_thread
 * both pass any failure to thread_failed. thread_failed looks the name up in a fixed table of
 * three optional threads: those only log a line naming what the user loses, and every other name
 * becomes a fatal error.
 */
#include "app/threads.hpp"

#include <system_error>
#include <utility>

#include "util/diag.hpp"
#include "util/thread.hpp"

namespace app {
namespace {

struct Optional {
    const char* name;
    const char* consequence;
};

// The threads start-up goes on without, each with what the user loses.
constexpr Optional optional_threads[] = {
    {"focus", "focus time won't notify."},
    {"hotkey", "the peek shortcut is off."},
    {"updates", "updates are checked only when asked."},
};

// Linear search by exact name. A name not in the table gives null, which makes that thread
// required.
const Optional* find_optional(const std::string& name) {
    for (const auto& t : optional_threads)
        if (name == t.name) return &t;
    return nullptr;
}

// The log line calls the update thread by its purpose, not its name.
std::string purpose(const std::string& name) { return name == "updates" ? "update" : name; }

// The writer and the desk thread carry no name of the table's; their texts say what they are.
std::string fatal_text(const std::string& name) {
    // Example: "up-next" gives "couldn't start the up-next thread".
    if (name == "settings writer") return "couldn't start the settings writer";
    return "couldn't start the " + name + " thread";
}

}  // namespace

CreateThread system_threads() {
    return [](const std::string& name, std::function<void()> body) { return util::spawn(name, std::move(body)); };
}

CreateThread failing_threads(std::set<std::string> names) {
    return
        [names = std::move(names)](const std::string& name, std::function<void()> body) -> util::Result<std::jthread> {
            // Names are matched exactly; every other name is spawned for real.
            if (names.contains(name)) {
                return util::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return util::spawn(name, std::move(body));
        };
}

CreateThread in_apartment(CreateThread create, std::shared_ptr<platform::Apartments> apartments,
                          platform::Apartment kind, std::string failed) {
    return [create = std::move(create), apartments = std::move(apartments), kind, failed = std::move(failed)](
               const std::string& name, std::function<void()> body) {
        // The wrapper runs on the new thread, so the apartment is entered by the same thread that
        // then runs body. A null apartments skips entering altogether.
        return create(name, [apartments, kind, failed, body = std::move(body)] {
            if (apartments)
                if (auto joined = apartments->enter(kind); !joined) util::diag(failed + joined.error().text);
            body();
        });
    };
}

bool thread_optional(const std::string& name) { return find_optional(name) != nullptr; }

util::Result<void> thread_failed(const std::string& name, const util::Error& error) {
    if (const auto* t = find_optional(name)) {
        // Example: "updates" failing with text E logs "Starting the update thread failed: E;
        // updates are checked only when asked."
        util::diag("Starting the " + purpose(name) + " thread failed: " + error.text + "; " + t->consequence);
        return {};
    }
    // The system error's code is kept alongside the new text.
    return util::Error{fatal_text(name) + ": " + error.text, error.code};
}

util::Result<std::jthread> start_thread(const CreateThread& create, const std::string& name,
                                        std::function<void()> body) {
    auto thread = create(name, std::move(body));
    if (thread) return thread;
    if (auto r = thread_failed(name, thread.error()); !r) return r.error();
    // Reached only for a table name. An empty std::jthread owns no thread, so its destructor
    // neither requests stop nor joins.
    return std::jthread{};
}

util::Result<void> start_module_thread(const CreateThread& create, const std::string& name,
                                       const std::function<util::Result<void>(const CreateThread&)>& start) {
    auto started = start(create);
    // Any error from start goes through the rule, not only a failed creation.
    if (started) return started;
    return thread_failed(name, started.error());
}

}  // namespace app
