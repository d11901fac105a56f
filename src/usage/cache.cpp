/*
 * Turns the two cached readings, sign-in and status line, into JSON and back, and decides when the
 * poller rewrites the cache file. initial seeds Fields from what load_cache read, marks those
 * readings as already written and computes the first view. save_cache compares the live readings
 * with the written copies and writes only when they differ. A change that moves nothing but the
 * `at` stamps is held back until at_only_write_gap has passed. read_reading and read_limit check
 * each nested object and hand back the first error; a missing or null window or reading stays
 * empty.
 */
#include "usage.hpp"

#include "usage/shared.hpp"

// usage.json: the readings written when they change, and read back at start-up.
namespace usage {
namespace {

namespace fs = std::filesystem;
namespace feed = util::feed;
using util::json::Value;

// A write that would only move the `at` stamps waits until more than this many milliseconds have
// passed since the last write: at exactly 60000 it goes through.
constexpr std::uint64_t at_only_write_gap = 59'999;  // ms

// A missing reading becomes JSON null, which load_cache and read_reading skip on load, so an empty
// slot comes back empty.
Value reading_json(const std::optional<Reading>& reading) {
    if (!reading) return nullptr;
    Value v = Value::object();
    v["session"] = limit_json(reading->session);
    v["week"] = limit_json(reading->week);
    v["at"] = reading->at;
    return v;
}

// True when both are empty, or both hold readings whose session and week limits match. `at` is not
// compared, so readings that differ only in their stamp count as the same.
bool same_windows(const std::optional<Reading>& a, const std::optional<Reading>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->session == b->session && a->week == b->week);
}

}  // namespace

// The keys signIn and statusLine are the ones load_cache looks up; renaming one here loses that
// reading on the next start.
Value to_json(const Readings& readings) {
    Value v = Value::object();
    v["signIn"] = reading_json(readings.signIn);
    v["statusLine"] = reading_json(readings.statusLine);
    return v;
}

// Both written copies start equal to the cached readings and last_write starts at now, so
// save_cache does not rewrite the file just read. last_view is computed here so the first emit
// fires only on a real change.
Fields initial(bool enabled, const Readings& cached, std::uint64_t now, zones::Date today) {
    Fields fields;
    fields.enabled = enabled;
    fields.sign_in = cached.signIn;
    fields.status_line = cached.statusLine;
    fields.written_sign_in = cached.signIn;
    fields.written_status_line = cached.statusLine;
    fields.last_write = now;
    fields.last_view = view(fields, today);
    return fields;
}

// Does nothing without a cache path, or when neither reading differs from what was last written.
void save_cache(Poller& poller, Fields& fields, std::uint64_t now) {
    if (!poller.cache_path()) return;
    if (fields.sign_in == fields.written_sign_in && fields.status_line == fields.written_status_line) return;
    // Clamped at zero so a clock that steps backwards cannot wrap the unsigned difference into a
    // huge gap.
    const std::uint64_t since = now > fields.last_write ? now - fields.last_write : 0;
    // A status line posting every few seconds moves only the stamps: one write a minute is enough.
    if (same_windows(fields.sign_in, fields.written_sign_in) &&
        same_windows(fields.status_line, fields.written_status_line) && since <= at_only_write_gap)
        return;
    feed::save_cache(*poller.cache_path(), to_json(Readings{fields.sign_in, fields.status_line}));
    // Recording what was written is what lets the next call's equality checks skip unchanged
    // readings.
    fields.written_sign_in = fields.sign_in;
    fields.written_status_line = fields.status_line;
    fields.last_write = now;
}

// `used` must be a number; `resetsAt` may be missing or null, which gives an empty reset time.
util::Result<Limit> read_limit(const Value& value) {
    if (!value.is_object()) return util::Error{"expected struct Limit, found " + util::json::type_word(value)};
    auto used = feed::number_member(value, "used");
    if (!used) return used.error();
    auto resets = feed::optional_text_member(value, "resetsAt");
    if (!resets) return resets.error();
    return Limit{*used, std::move(*resets)};
}

// A Reading needs `at` as an unsigned whole number, while session and week are each optional.
util::Result<Reading> read_reading(const Value& value) {
    if (!value.is_object()) return util::Error{"expected struct Reading, found " + util::json::type_word(value)};
    Reading reading;
    // Each pair maps a JSON key to the field it fills, so one loop parses both windows. A missing
    // or null key leaves that window empty, while a malformed one fails the whole reading.
    for (const auto& [key, slot] : {std::pair{"session", &reading.session}, std::pair{"week", &reading.week}}) {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null()) continue;
        auto limit = read_limit(*it);
        if (!limit) return limit.error();
        *slot = std::move(*limit);
    }
    auto at = feed::optional_unsigned_member(value, "at");
    if (!at) return at.error();
    // optional_unsigned_member accepts absence, so the required field is enforced here.
    if (!*at) return util::Error{"missing field `at`"};
    reading.at = **at;
    return reading;
}

std::optional<Readings> load_cache(const std::optional<fs::path>& path) {
    // No path means there is no cache to read.
    if (!path) return std::nullopt;
    // The parser rejects anything but an object and fails on the first malformed reading; a
    // missing or null signIn or statusLine stays empty.
    return feed::load_cache<Readings>(*path, [](const Value& value) -> util::Result<Readings> {
        if (!value.is_object()) return util::Error{"expected struct Readings, found " + util::json::type_word(value)};
        Readings readings;
        for (const auto& [key, slot] :
             {std::pair{"signIn", &readings.signIn}, std::pair{"statusLine", &readings.statusLine}}) {
            const auto it = value.find(key);
            if (it == value.end() || it->is_null()) continue;
            auto reading = read_reading(*it);
            if (!reading) return reading.error();
            *slot = std::move(*reading);
        }
        return readings;
    });
}

}  // namespace usage
