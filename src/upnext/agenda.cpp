/*
 * Keeps the up-next agenda: the wanted feed, the events last read and the view last emitted, all
 * in one guarded Held. A background thread polls: it copies the target under the lock, fetches and
 * reads the feed without it, then stores the outcome under the lock, emitting only when the view
 * changed and saving the cache after a good fetch. A settings change replaces the state, bumps the
 * generation so a poll already in flight is discarded, and wakes the thread. The thread holds only
 * a weak pointer to the agenda.
 */
#include "upnext.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <sodium.h>

#include "settings.hpp"
#include "shell/app.hpp"
#include "util/ascii.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"
#include "util/utf8.hpp"

// The managed state, its thread and the settings change.
namespace upnext {
namespace {

namespace utf8 = util::utf8;

std::string fetch_failed_line(const std::string& error) { return "Couldn't get the calendar feed: " + error; }

// The hex digest of the feed address is the cache key, so a cache file is reused only for the same
// address.
std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return util::ascii::hex_text(digest);
}

// What a poll copies under the lock before fetching.
struct Target {
    std::string url;
    std::string key;
    std::uint64_t generation = 0;
};

}  // namespace

// The address is trimmed before the check; a refused one leaves both url and key empty, which
// initial reads as NoFeed.
Wanted wanted(bool on, std::string_view ics_url) {
    Wanted out;
    out.on = on;
    out.url = feed_url(utf8::trim(ics_url));
    if (out.url) out.key = sha256_hex(*out.url);
    return out;
}

Wanted wanted(const settings::Settings& settings) { return wanted(settings.upNext, settings.icsUrl); }

Start initial(const Wanted& wanted, const std::optional<Cache>& cache) {
    if (!wanted.on) return {State::Off, {}};
    if (!wanted.url) return {State::NoFeed, {}};
    // Cached events are shown only when their key matches this address; the state stays Loading
    // until a poll stores an answer.
    if (cache && wanted.key && cache->key == *wanted.key) return {State::Loading, cache->known};
    return {State::Loading, {}};
}

View view(State state, const Known& known, Millis now) {
    std::vector<Event> current;
    for (const auto& event : known.events)
        if (event.end > now) current.push_back(event);
    // Ended events are already gone; e.g. at now = 100, events (start 50, end 80), (150, 200) and
    // (90, 300) keep only the last two, ordered 90 then 150. The stable sort keeps the stored
    // order among equal starts.
    std::stable_sort(current.begin(), current.end(), [now](const Event& a, const Event& b) {
        const bool a_started = a.start <= now;
        const bool b_started = b.start <= now;
        if (a_started != b_started) return a_started;
        return a.start < b.start;
    });
    if (current.size() > view_events) current.resize(view_events);
    return View{state, std::move(current), known.checkedAt};
}

Millis now_millis(const platform::Clock& clock) { return static_cast<Millis>(util::feed::unix_ms(clock.now())); }

void emit(shell::App& app, const View& view) { shell::emit_or_log(app, event_name, to_json(view)); }

Agenda::Agenda(shell::App& app_, std::optional<std::filesystem::path> cache_path_, Held held_, Fetch get_,
               std::shared_ptr<const platform::Clock> clock_, std::function<zones::Zone()> local_zone_)
    : app(app_), cache_path(std::move(cache_path_)), held(std::move(held_)), get(std::move(get_)),
      clock(std::move(clock_)), local_zone(std::move(local_zone_)) {}

// Closing the channel ends run's wait, so the thread's loop can finish.
Agenda::~Agenda() { wake->close(); }

util::Result<void> Agenda::start(std::weak_ptr<Agenda> self, const util::Spawn& spawn) {
    // The thread captures a weak pointer and its own copy of the channel, so it keeps the channel
    // alive but never the agenda.
    return thread_.start(spawn, "up-next", [self = std::move(self), wake = wake] { run(self, wake); });
}

std::shared_ptr<Agenda> make_agenda(shell::App& app, const Wanted& wanted,
                                    const std::optional<std::filesystem::path>& caches_folder, Fetch get,
                                    std::shared_ptr<const platform::Clock> clock,
                                    std::function<zones::Zone()> local_zone) {
    std::optional<std::filesystem::path> path;
    // Without a caches folder there is no path, so no cache is read or saved.
    if (caches_folder) path = *caches_folder / "upnext.json";
    const auto cache = load_cache(path, wanted);
    const Start start = initial(wanted, cache);
    Agenda::Held held;
    held.state = start.state;
    held.known = start.known;
    held.wanted = wanted;
    // Seeding last_view with what the start state shows means the first store emits only if the
    // poll changes it.
    held.last_view = view(start.state, start.known, now_millis(*clock));
    return std::make_shared<Agenda>(app, std::move(path), std::move(held), std::move(get), std::move(clock),
                                    std::move(local_zone));
}

namespace {

// Copies what a poll needs; none when there is nothing to fetch.
std::optional<Target> target_of(Agenda& agenda) {
    const auto held = agenda.held.lock();
    if (!held->wanted.on || !held->wanted.url || !held->wanted.key) return std::nullopt;
    return Target{*held->wanted.url, *held->wanted.key, held->generation};
}

util::feed::Outcome store(Agenda& agenda, const Target& target, Millis now, util::Result<std::vector<Event>> result) {
    // The outcome follows the fetch alone, even when its answer is then discarded, so the wait
    // before the next poll still reflects it.
    const auto wait = result ? util::feed::Outcome::Good : util::feed::Outcome::Failed;
    auto held = agenda.held.lock();
    // A poll that fetched while the settings changed answers for an address no longer wanted.
    if (held->generation != target.generation) return wait;
    if (result) {
        held->state = State::Ok;
        held->known = Known{std::move(*result), now};
    } else {
        // A failure keeps the known events and their checkedAt; only the state turns Offline.
        held->state = State::Offline;
    }
    View fresh = view(held->state, held->known, now);
    if (fresh != held->last_view) {
        held->last_view = fresh;
        emit(agenda.app, fresh);
    }
    // Saved only after a good fetch, under the lock, with the key the fetch was made for.
    if (held->state == State::Ok && agenda.cache_path) save_cache(*agenda.cache_path, Cache{target.key, held->known});
    return wait;
}

std::optional<util::feed::Outcome> poll_weak(const std::weak_ptr<Agenda>& weak, Memory& memory) {
    std::optional<Target> target;
    Fetch get;
    Millis now = 0;
    zones::Zone local = nullptr;
    {
        // The strong pointer lives only for this block, so the agenda can be destroyed while the
        // fetch runs; afterwards none is returned.
        const auto agenda = weak.lock();
        if (!agenda) return std::nullopt;
        target = target_of(*agenda);
        if (!target) return util::feed::Outcome::Idle;
        get = agenda->get;
        now = now_millis(*agenda->clock);
        local = agenda->local_zone();
    }
    auto result = fetch(target->url, now, memory, get, local);
    if (!result) util::diag(fetch_failed_line(result.error().text));
    const auto agenda = weak.lock();
    if (!agenda) return std::nullopt;
    return store(*agenda, *target, now, std::move(result));
}

}  // namespace

// The same steps as poll_weak, but with the agenda held by reference throughout.
util::feed::Outcome poll(Agenda& agenda, Memory& memory) {
    const auto target = target_of(agenda);
    if (!target) return util::feed::Outcome::Idle;
    const Millis now = now_millis(*agenda.clock);
    auto result = fetch(target->url, now, memory, agenda.get, agenda.local_zone());
    if (!result) util::diag(fetch_failed_line(result.error().text));
    return store(agenda, *target, now, std::move(result));
}

void run(std::weak_ptr<Agenda> agenda, const std::shared_ptr<WakeChannel>& wake) {
    // Memory lives as long as the thread, so reported zones and the left-out count carry across
    // polls.
    Memory memory;
    util::feed::run_loop(*wake, interval, [&] { return poll_weak(agenda, memory); });
}

void apply(Agenda& agenda, const Wanted& next) {
    auto held = agenda.held.lock();
    // An unchanged setting neither reloads, emits nor bumps the generation.
    if (held->wanted == next) return;
    const auto cache = load_cache(agenda.cache_path, next);
    const Start start = initial(next, cache);
    held->state = start.state;
    held->known = start.known;
    held->last_view = view(start.state, start.known, now_millis(*agenda.clock));
    // A poll that copied the old generation now has its answer dropped in store.
    held->generation += 1;
    held->wanted = next;
    emit(agenda.app, held->last_view);
    // Only a fetchable feed wakes the thread at once; otherwise a poll would just answer Idle.
    if (next.on && next.url) agenda.wake->send(Wake{});
}

void settings_changed(Agenda& agenda, const settings::Settings& settings) { apply(agenda, wanted(settings)); }

}  // namespace upnext
