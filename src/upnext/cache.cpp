/*
 * Converts the upnext types to JSON and reads a saved cache back. Reading checks each field
 * strictly and rejects wrong types, out-of-range integers, missing fields and repeated keys, with
 * a message for each. read_cache reads the top-level object with a streaming reader, and
 * known_from and event_from check the nested values it hands them. load_cache reads the file only
 * when a path is given and a URL and `on` are wanted. It deletes the file when those are not set
 * or when the stored key differs from the wanted one. save_cache passes to_json(cache) to the
 * shared feed saver.
 */
#include "upnext.hpp"

#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "util/diag.hpp"
#include "util/feed_poller.hpp"
#include "util/files.hpp"

// The cache file upnext.json and the payloads written as JSON.
namespace upnext {
namespace {

using Json = util::json::Value;
// An integer that JSON holds as unsigned and is above this cannot be read as a signed Millis, so
// the readers reject it before calling get<Millis>.
constexpr Millis max_millis = std::numeric_limits<Millis>::max();

// There is one entry for each State shown, and to_string looks its text up here.
constexpr util::feed::Words<State, 5> state_words{{{State::Off, "off"},
                                                   {State::NoFeed, "no-feed"},
                                                   {State::Loading, "loading"},
                                                   {State::Ok, "ok"},
                                                   {State::Offline, "offline"}}};

// The message names the found value's type word and then the kind that was expected.
std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + util::json::type_word(found) + ", expected " + std::string(expected);
}

// Checks title, start, end and allDay in that order, first that each is present and then its type,
// and returns the first failure. The range checks run only once every type has passed. Keys other
// than these four are ignored.
util::Result<Event> event_from(const Json& value) {
    if (!value.is_object()) return util::Error{invalid_type(value, "struct Event")};
    Event out;
    // Gives a null pointer for an absent key, so a missing field and a field of the wrong type get
    // different messages.
    const auto field = [&](const char* key) -> const Json* {
        const auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    const Json* title = field("title");
    const Json* start = field("start");
    const Json* end = field("end");
    const Json* all_day = field("allDay");
    if (!title) return util::Error{"missing field `title`"};
    if (!title->is_string()) return util::Error{invalid_type(*title, "a string")};
    if (!start) return util::Error{"missing field `start`"};
    if (!start->is_number_integer()) return util::Error{invalid_type(*start, "i64")};
    if (!end) return util::Error{"missing field `end`"};
    if (!end->is_number_integer()) return util::Error{invalid_type(*end, "i64")};
    if (!all_day) return util::Error{"missing field `allDay`"};
    if (!all_day->is_boolean()) return util::Error{invalid_type(*all_day, "a boolean")};
    // is_number_integer also accepts unsigned values, so a start of 2^63 passes the type check and
    // has to be refused here.
    if (start->is_number_unsigned() && start->get<std::uint64_t>() > std::uint64_t(max_millis))
        return util::Error{"invalid value: integer out of range for i64"};
    if (end->is_number_unsigned() && end->get<std::uint64_t>() > std::uint64_t(max_millis))
        return util::Error{"invalid value: integer out of range for i64"};
    out.title = title->get<std::string>();
    out.start = start->get<Millis>();
    out.end = end->get<Millis>();
    out.allDay = all_day->get<bool>();
    return out;
}

// The first event that fails to read fails the whole Known, so no partial event list is ever
// returned.
util::Result<Known> known_from(const Json& value) {
    if (!value.is_object()) return util::Error{invalid_type(value, "struct Known")};
    Known out;
    const auto events = value.find("events");
    if (events == value.end()) return util::Error{"missing field `events`"};
    if (!events->is_array()) return util::Error{invalid_type(*events, "a sequence")};
    for (const auto& element : *events) {
        auto event = event_from(element);
        if (!event) return event.error();
        out.events.push_back(std::move(*event));
    }
    // An absent checkedAt and a null one both leave checkedAt empty, which matches checked_json
    // writing null for an empty value.
    if (const auto checked = value.find("checkedAt"); checked != value.end() && !checked->is_null()) {
        if (!checked->is_number_integer()) return util::Error{invalid_type(*checked, "i64")};
        if (checked->is_number_unsigned() && checked->get<std::uint64_t>() > std::uint64_t(max_millis))
            return util::Error{"invalid value: integer out of range for i64"};
        out.checkedAt = checked->get<Millis>();
    }
    return out;
}

// Writes an empty optional as null, so known_from reads it back as empty.
Json checked_json(const std::optional<Millis>& checked) { return checked ? Json(*checked) : Json(nullptr); }
}  // namespace

std::string_view to_string(State state) { return util::feed::to_text(state_words, state); }

Json to_json(const Event& event) {
    return Json{{"title", event.title}, {"start", event.start}, {"end", event.end}, {"allDay", event.allDay}};
}

// checkedAt is written even when empty, as null.
Json to_json(const Known& known) {
    Json events = Json::array();
    for (const auto& event : known.events) events.push_back(to_json(event));
    Json out = Json::object();
    out["events"] = std::move(events);
    out["checkedAt"] = checked_json(known.checkedAt);
    return out;
}

// view_json is given the state's text and a callback that adds the `events` array to its output.
Json to_json(const View& view) {
    return util::feed::view_json(view, to_string(view.state), [&view](Json& out) {
        Json events = Json::array();
        for (const auto& event : view.events) events.push_back(to_json(event));
        out["events"] = std::move(events);
    });
}

// read_cache expects a top-level object with a `key` field and a `known` field.
Json to_json(const Cache& cache) { return util::feed::keyed_record(cache.key, "known", to_json(cache.known)); }

// The fields may come in any order. Any other key is skipped, but it is still counted, so a
// repeated unknown key fails as well. Checks made after a value has been read report through
// reader.fail.
util::Result<Cache> read_cache(std::string_view text) {
    util::json::Reader reader(text);
    if (auto r = reader.begin_object(); !r) return r.error();
    std::optional<std::string> key;
    std::optional<Known> known;
    std::set<std::string> seen;
    while (true) {
        auto name = reader.next_key();
        if (!name) return name.error();
        // An empty name means the object has closed.
        if (!*name) break;
        if (!seen.insert(**name).second) return reader.fail("duplicate key `" + **name + "`");
        if (**name == "key" || **name == "known") {
            auto value = reader.value();
            if (!value) return value.error();
            if (**name == "key") {
                if (!value->is_string()) return reader.fail(invalid_type(*value, "a string"));
                key = value->get<std::string>();
            } else {
                auto read = known_from(*value);
                if (!read) return reader.fail(read.error().text);
                known = std::move(*read);
            }
        } else if (auto skipped = reader.skip(); !skipped) {
            return skipped.error();
        }
    }
    // Both fields are checked only after the whole object has been read. reader.end must then
    // succeed as well.
    if (!key) return reader.fail("missing field `key`");
    if (!known) return reader.fail("missing field `known`");
    if (auto r = reader.end(); !r) return r.error();
    return Cache{std::move(*key), std::move(*known)};
}

// A file that is already gone counts as deleted. Other failures are reported through diag and
// never thrown, because the error_code overload of remove is used.
void delete_cache(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        util::diag("Deleting " + path.string() + " failed: " + util::system_error(error).text);
}

std::optional<Cache> load_cache(const std::optional<std::filesystem::path>& path, const Wanted& wanted) {
    if (!path) return std::nullopt;
    // With caching off or no URL, a file left from earlier is removed.
    if (!wanted.url || !wanted.on) {
        delete_cache(*path);
        return std::nullopt;
    }
    const auto text = util::read_file(*path);
    // A file that cannot be read gives no cache and no message.
    if (!text) return std::nullopt;
    auto cache = read_cache(*text);
    // Content that cannot be parsed is reported, but unlike a key mismatch the file is left in
    // place.
    if (!cache) {
        util::diag(util::feed::ignoring_line(*path, cache.error().text));
        return std::nullopt;
    }
    // The file belongs to another key (another feed or settings), so it is removed.
    if (cache->key != wanted.key) {
        delete_cache(*path);
        return std::nullopt;
    }
    return std::move(*cache);
}

void save_cache(const std::filesystem::path& path, const Cache& cache) { util::feed::save_cache(path, to_json(cache)); }

}  // namespace upnext
