#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace shell {

using Json = util::json::Value;
class App;

// One call of a command from a page.
struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window;  // label of the calling window
};

// Receives every emitted event; must never block (it queues and returns).
using EventSink = std::function<void(const std::string& event, const Json& payload)>;
using Step = std::function<void(App&)>;

// The application handle: managed states by type, the main-thread loop, the event emitter.
// The shell never runs program code while it holds a lock of its own.
class App {
public:
    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // Registers a managed state once; a second state of the same type is refused (false).
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(state)));
    }
    // The managed state of type T, or null when none is registered.
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(find_erased(typeid(T)));
    }

    // Sends an event to every page. Never blocks; safe from any thread with any module lock held.
    util::Result<void> emit(std::string_view event, Json payload);
    void add_event_sink(EventSink sink);

    // Queues a step for the main thread. Never blocks; safe from any thread.
    void run_on_main(Step step);

    // Runs the main-thread loop: `setup` first, then queued steps one at a time until exit()
    // is asked for. A failing setup ends the loop at once; its error is answered.
    util::Result<int> run(const std::function<util::Result<void>(App&)>& setup);

    // Asks the loop to end with `code` after the current step.
    void exit(int code);
    bool exit_requested() const;

    // Runs `task` on the asynchronous runtime (a small pool, never the main thread).
    void spawn_async(std::function<void()> task);

    // True while the calling thread is the one running the loop.
    bool on_main_thread() const;

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> find_erased(std::type_index type) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The rejection text for a command whose managed state is missing.
std::string missing_state_text(std::string_view key, std::string_view command);

// Looks up a command's managed state, or the rejection naming its key and the command.
template <class T>
util::Result<std::shared_ptr<T>> state_for(const App& app, std::string_view key, std::string_view command) {
    if (auto state = app.try_state<T>()) return state;
    return util::Error{missing_state_text(key, command)};
}

}  // namespace shell
