#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/channel.hpp"
#include "util/diag.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace shell {
class App;
}

// The shape the web feeds share: a state behind one lock, a thread that polls and
// then waits on a wake channel, a generation that lets a settings change overrule
// a poll in flight, an event only when the view changed, and a cache file.
namespace util::feed {

struct Wake {};
using WakeChannel = Channel<Wake>;

inline std::shared_ptr<WakeChannel> make_wake_channel() { return std::make_shared<WakeChannel>(Keep::Coalesce); }

// The wait after a failed poll.
inline constexpr std::chrono::seconds retry_after{120};

// What a poll came to, which chooses the next wait.
enum class Outcome { Good, Failed, Idle };

template <class View, class Wanted>
struct Held {
    View view;
    Wanted wanted;
    // Raised by every settings change; a poll whose generation moved is dropped.
    std::uint64_t generation = 0;
};

// The managed state of one feed.
template <class View, class Wanted>
class State {
public:
    State(shell::App& app, std::shared_ptr<WakeChannel> wake, std::optional<std::filesystem::path> cache_path,
          View view, Wanted wanted)
        : app_(app), wake_(std::move(wake)), cache_path_(std::move(cache_path)),
          held_(Held<View, Wanted>{std::move(view), std::move(wanted), 0}) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // The state holds the only sender: dropping it ends the feed's thread.
    ~State() { wake_->close(); }

    shell::App& app() const { return app_; }
    // Makes the thread poll at once; false when its channel has closed.
    bool wake() const { return wake_->send(Wake{}); }
    const std::optional<std::filesystem::path>& cache_path() const { return cache_path_; }
    typename Guarded<Held<View, Wanted>>::Handle lock() { return held_.lock(); }

private:
    shell::App& app_;
    std::shared_ptr<WakeChannel> wake_;
    std::optional<std::filesystem::path> cache_path_;
    Guarded<Held<View, Wanted>> held_;
};

// The managed state of a feed that asks a service of its own; tests hand in theirs.
template <class View, class Wanted, class Service>
class Served : public State<View, Wanted> {
public:
    Served(shell::App& app, std::shared_ptr<WakeChannel> wake, std::optional<std::filesystem::path> cache_path,
           View view, Wanted wanted, Service service)
        : State<View, Wanted>(app, std::move(wake), std::move(cache_path), std::move(view), std::move(wanted)),
          service_(std::move(service)) {}
    const Service& service() const { return service_; }

private:
    Service service_;
};

// What one poll asks of its module.
template <class View, class Wanted, class Target>
struct Hooks {
    // Under the lock: the request and cache key, or none with nothing to fetch.
    std::function<std::optional<Target>(const Wanted&)> target;
    // Outside every lock: fetch and read. Answers the new view (from the copy) or the
    // whole log line of the failure.
    std::function<Result<View>(const Target&, const View& copy)> fetch;
    // The copy after a failed poll: the same data, state "offline".
    std::function<View(View copy)> offline;
    std::function<bool(const View&)> is_ok;
    // Emits the module's event; called with the lock held.
    std::function<void(shell::App&, const View&)> emit;
    // The cache file's record for a stored view.
    std::function<json::Value(const Target&, const View&)> cache_record;
    // The view a settings change starts from (for `change`).
    std::function<View(const Wanted&)> restart;
};

// The hooks of a feed whose view has a `state` with the words Ok and Offline and whose
// cache file holds `Cache{target, view}`: a failed poll keeps the data as offline and
// only an ok view is cached. The module adds `fetch` and `restart`.
template <class Cache, class View, class Wanted, class Target>
Hooks<View, Wanted, Target> usual_hooks(std::optional<Target> (*target)(const Wanted&),
                                        void (*emit)(shell::App&, const View&)) {
    Hooks<View, Wanted, Target> hooks;
    hooks.target = target;
    hooks.emit = emit;
    hooks.offline = [](View copy) {
        copy.state = decltype(copy.state)::Offline;
        return copy;
    };
    hooks.is_ok = [](const View& view) { return view.state == decltype(view.state)::Ok; };
    hooks.cache_record = [](const Target& key, const View& view) { return Cache{key, view}.to_json(); };
    return hooks;
}

// The usual hooks of a served feed: `fetch` asks the state's service, and a settings change
// starts the view from the cache `load` reads, as `initial` builds it.
template <class Cache, class View, class Wanted, class Target, class Service>
Hooks<View, Wanted, Target> served_hooks(
    const Served<View, Wanted, Service>& served, std::optional<Target> (*target)(const Wanted&),
    void (*emit)(shell::App&, const View&), Result<View> (*fetch)(const Service&, const Target&, const View& copy),
    View (*initial)(const Wanted&, const std::optional<Cache>&),
    std::optional<Cache> (*load)(const std::optional<std::filesystem::path>&, const Wanted&)) {
    auto hooks = usual_hooks<Cache>(target, emit);
    hooks.fetch = [service = served.service(), fetch](const Target& key, const View& copy) {
        return fetch(service, key, copy);
    };
    hooks.restart = [&served, initial, load](const Wanted& next) {
        return initial(next, load(served.cache_path(), next));
    };
    return hooks;
}

void save_cache(const std::filesystem::path& path, const json::Value& record);

// One poll: copy under the lock, fetch outside it, store and emit only when the
// generation held and the view changed, then save the cache.
template <class View, class Wanted, class Target>
Outcome poll_once(State<View, Wanted>& state, const Hooks<View, Wanted, Target>& hooks) {
    std::uint64_t generation = 0;
    std::optional<View> copy;
    std::optional<Target> target;
    {
        auto held = state.lock();
        generation = held->generation;
        copy = held->view;
        target = hooks.target(held->wanted);
    }
    if (!target) return Outcome::Idle;

    auto fetched = hooks.fetch(*target, *copy);
    const Outcome outcome = fetched ? Outcome::Good : Outcome::Failed;
    if (!fetched) diag(fetched.error().text);
    View next = fetched ? std::move(*fetched) : hooks.offline(std::move(*copy));

    bool stored = false;
    {
        auto held = state.lock();
        // A poll that fetched while the settings changed answers the old request; drop it.
        if (held->generation == generation && !(next == held->view)) {
            held->view = next;
            hooks.emit(state.app(), held->view);
            stored = true;
        }
    }
    if (stored && hooks.is_ok(next) && state.cache_path()) {
        save_cache(*state.cache_path(), hooks.cache_record(*target, next));
    }
    return outcome;
}

// A settings change: when the feed's part of the settings differs, the view restarts,
// the generation moves so a poll in flight is dropped, the event goes out, and the
// thread is woken when there is something to fetch. Runs on the main thread, the only
// writer of `wanted`, so the part compared stays held while the cache is read.
template <class View, class Wanted, class Target>
void change(State<View, Wanted>& state, const Wanted& next, const Hooks<View, Wanted, Target>& hooks) {
    if (state.lock()->wanted == next) return;
    // The cache is read with the lock let go: no file work while the state is held.
    View view = hooks.restart(next);
    auto held = state.lock();
    held->view = std::move(view);
    ++held->generation;
    held->wanted = next;
    hooks.emit(state.app(), held->view);
    if (hooks.target(next)) state.wake();
}

// Waits for a wake message or the end of `interval`; false once the channel has closed.
bool wait(WakeChannel& wake, std::chrono::steady_clock::duration interval);

// The wait after a poll: `interval` after a good or idle one, retry_after after a failed one.
std::chrono::seconds next_wait(Outcome outcome, std::chrono::seconds interval);

// How the thread waits between polls; tests hand in a fake clock.
using Sleep = std::function<bool(WakeChannel&, std::chrono::steady_clock::duration)>;

// The thread body: `pass` polls once (none when the state has gone), then `sleep` waits
// for next_wait or a wake message.
void run_loop(WakeChannel& wake, std::chrono::seconds interval, const std::function<std::optional<Outcome>()>& pass,
              const Sleep& sleep = Sleep{&wait});

// The thread body of a feed whose managed state is `Managed`: run_loop polling it for as
// long as `app` still holds it. (`App` is shell::App; as a template parameter it keeps
// the shell's header out of this one.)
template <class Managed, class App>
void run_managed(App& app, WakeChannel& wake, std::chrono::seconds interval, Outcome (*poll)(Managed&)) {
    run_loop(wake, interval, [&app, poll]() -> std::optional<Outcome> {
        const auto managed = app.template try_state<Managed>();
        if (!managed) return std::nullopt;
        return poll(*managed);
    });
}

// Reads a cache file: a missing or unreadable file is none without a word; one that
// doesn't parse, or that `read` refuses, is logged as "Ignoring ..." and is none.
template <class Record>
std::optional<Record> load_cache(const std::filesystem::path& path,
                                 const std::function<Result<Record>(const json::Value&)>& read);

// A cache record of the web feeds: {"key": <what the data answers>, "<data_key>": <the data>}.
json::Value keyed_record(json::Value key, std::string_view data_key, json::Value data);
// Reads one, the key object first: `read_key` gets the key's object, `read_data` the data.
template <class Cache, class ReadKey, class ReadData>
Result<Cache> read_keyed_record(const json::Value& value, std::string_view data_key, const ReadKey& read_key,
                                const ReadData& read_data);

// Unix milliseconds of a wall-clock time; a time before 1970 gives 0.
std::uint64_t unix_ms(std::chrono::system_clock::time_point at);

// The line for a cache that can't be parsed.
std::string ignoring_line(const std::filesystem::path& path, std::string_view error);

// Reading helpers for cache records and replies: each answers the member or an
// error naming it; "optional" ones answer none for a missing member or null.
Result<const json::Value*> member(const json::Value& object, std::string_view key);
Result<std::string> text_member(const json::Value& object, std::string_view key);
Result<std::optional<std::string>> optional_text_member(const json::Value& object, std::string_view key);
Result<double> number_member(const json::Value& object, std::string_view key);
Result<std::int64_t> integer_member(const json::Value& object, std::string_view key, std::int64_t low,
                                    std::int64_t high);
Result<std::optional<std::int64_t>> optional_integer_member(const json::Value& object, std::string_view key,
                                                            std::int64_t low, std::int64_t high);
Result<std::optional<std::uint64_t>> optional_unsigned_member(const json::Value& object, std::string_view key);
Result<bool> bool_member(const json::Value& object, std::string_view key);
Error expected(std::string_view key, std::string_view what, const json::Value& found);

// A feed's state words: each state with its text, the first one standing in for a value
// the table lacks.
template <class Word, std::size_t N>
using Words = std::array<std::pair<Word, std::string_view>, N>;

template <class Word, std::size_t N>
std::string_view to_text(const Words<Word, N>& words, Word word) {
    for (const auto& [value, text] : words)
        if (value == word) return text;
    return words.front().second;
}

template <class Word, std::size_t N>
std::optional<Word> from_text(const Words<Word, N>& words, std::string_view text) {
    for (const auto& [value, word_text] : words)
        if (word_text == text) return value;
    return std::nullopt;
}

// A feed's view as JSON: its state word, what `fill` adds, then checkedAt.
template <class View, class Fill>
json::Value view_json(const View& view, std::string_view state, const Fill& fill) {
    json::Value out = json::Value::object();
    out["state"] = std::string(state);
    fill(out);
    out["checkedAt"] = view.checkedAt ? json::Value(*view.checkedAt) : json::Value(nullptr);
    return out;
}

// Reads a view that view_json wrote, `name` naming it in the errors: the state word (as
// `parse` reads it), what `read` takes into the view, then checkedAt.
template <class View, class Parse, class Read>
Result<View> read_view(const json::Value& value, std::string_view name, const Parse& parse, const Read& read);

// ---- template definitions ----

std::optional<std::string> read_cache_text(const std::filesystem::path& path);

template <class Record>
std::optional<Record> load_cache(const std::filesystem::path& path,
                                 const std::function<Result<Record>(const json::Value&)>& read) {
    const auto text = read_cache_text(path);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (!value) {
        diag(ignoring_line(path, value.error().text));
        return std::nullopt;
    }
    auto record = read(*value);
    if (!record) {
        diag(ignoring_line(path, record.error().text));
        return std::nullopt;
    }
    return std::move(*record);
}

template <class Cache, class ReadKey, class ReadData>
Result<Cache> read_keyed_record(const json::Value& value, std::string_view data_key, const ReadKey& read_key,
                                const ReadData& read_data) {
    if (!value.is_object()) return Error{"expected an object"};
    auto key_object = member(value, "key");
    if (!key_object) return key_object.error();
    if (!(*key_object)->is_object()) return expected("key", "an object", **key_object);
    auto key = read_key(**key_object);
    if (!key) return key.error();
    auto data_value = member(value, data_key);
    if (!data_value) return data_value.error();
    auto data = read_data(**data_value);
    if (!data) return data.error();
    return Cache{std::move(*key), std::move(*data)};
}

template <class View, class Parse, class Read>
Result<View> read_view(const json::Value& value, std::string_view name, const Parse& parse, const Read& read) {
    if (!value.is_object()) return Error{"expected `" + std::string(name) + "` to be an object"};
    View out;
    auto state_text = text_member(value, "state");
    if (!state_text) return state_text.error();
    const auto state = parse(*state_text);
    if (!state) return Error{"`state` is \"" + *state_text + "\", which isn't a " + std::string(name) + " state"};
    out.state = *state;
    if (auto taken = read(value, out); !taken) return taken.error();
    auto checked = optional_unsigned_member(value, "checkedAt");
    if (!checked) return checked.error();
    out.checkedAt = *checked;
    return out;
}

}  // namespace util::feed
