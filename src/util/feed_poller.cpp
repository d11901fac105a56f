/*
 * Shared pieces for feed pollers: writing a cache file, the wait-and-repeat loop, and readers that
 * pull typed members out of JSON with error texts naming the key. save_cache creates the parent
 * directory, renders pretty JSON and saves atomically, logging any failure through diag rather
 * than returning it. run_loop calls pass until it returns nothing, sleeping interval after each
 * outcome, or retry_after after a failure, and stops when the sleep reports a closed channel. The
 * member readers return Result values, so the first error reaches the caller unchanged.
 */
#include "util/feed_poller.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "util/files.hpp"

namespace util::feed {

void save_cache(const std::filesystem::path& path, const json::Value& record) {
    const auto fail = [&](const std::string& error) { diag("Saving " + path.string() + " failed: " + error); };
    // A bare file name has no parent directory to create.
    if (path.has_parent_path()) {
        std::error_code code;
        std::filesystem::create_directories(path.parent_path(), code);
        if (code) return fail(system_error(code).text);
    }
    std::string text;
    // Rendering may throw; the exception text becomes the logged error and nothing is saved.
    try {
        text = json::pretty(record);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (auto saved = save_atomic(path, text); !saved) fail(saved.error().text);
}

bool wait(WakeChannel& wake, std::chrono::steady_clock::duration interval) {
    const auto now = std::chrono::steady_clock::now();
    // Adding interval to now could overflow the time_point. An interval too large to add waits
    // with no deadline instead, such as steady_clock::duration::max().
    const bool representable = interval <= std::chrono::steady_clock::time_point::max() - now;
    const auto received = representable ? wake.receive_until(now + interval) : wake.receive();
    // True on a message or a timeout, and false only once the channel is closed and drained.
    return received.wake != WakeChannel::Wake::Closed;
}

std::chrono::seconds next_wait(Outcome outcome, std::chrono::seconds interval) {
    // retry_after replaces the interval only for Failed; every other outcome keeps the interval.
    return outcome == Outcome::Failed ? retry_after : interval;
}

void run_loop(WakeChannel& wake, std::chrono::seconds interval, const std::function<std::optional<Outcome>()>& pass,
              const Sleep& sleep) {
    for (;;) {
        // An empty optional from pass ends the loop, as does a sleep that returns false.
        const auto outcome = pass();
        if (!outcome) return;
        if (!sleep(wake, next_wait(*outcome, interval))) return;
    }
}

std::optional<std::string> read_cache_text(const std::filesystem::path& path) {
    // Any read error becomes an empty result, and its text is dropped.
    auto text = read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Times before the epoch clamp to 0, since the result is unsigned.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

json::Value keyed_record(json::Value key, std::string_view data_key, json::Value data) {
    json::Value out = json::Value::object();
    out["key"] = std::move(key);
    out[std::string(data_key)] = std::move(data);
    return out;
}

std::string ignoring_line(const std::filesystem::path& path, std::string_view error) {
    return "Ignoring " + path.string() + ": it can't be parsed (" + std::string(error) + ").";
}

// Builds text of the form: `key` is <type word>, expected <what>.
Error expected(std::string_view key, std::string_view what, const json::Value& found) {
    std::string text = "`";
    text += key;
    text += "` is ";
    text += json::type_word(found);
    text += ", expected ";
    text += what;
    return Error{std::move(text)};
}

// A missing key and a non-object are separate errors. A null member is returned as found, unlike
// the optional readers, which treat null as absent.
Result<const json::Value*> member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return Error{"expected an object holding `" + std::string(key) + "`"};
    const auto it = object.find(key);
    if (it == object.end()) return Error{"missing field `" + std::string(key) + "`"};
    return &*it;
}

Result<std::string> text_member(const json::Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return value.error();
    if (!(*value)->is_string()) return expected(key, "a string", **value);
    return (*value)->get<std::string>();
}

Result<std::optional<std::string>> optional_text_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return Error{"expected an object holding `" + std::string(key) + "`"};
    const auto it = object.find(key);
    // Absent and null both give an empty optional; only a value of another type is an error.
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return expected(key, "a string or null", *it);
    return std::optional<std::string>{it->get<std::string>()};
}

Result<double> number_member(const json::Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return value.error();
    if (!(*value)->is_number()) return expected(key, "a number", **value);
    return (*value)->get<double>();
}

namespace {

Result<std::int64_t> integer_value(const json::Value& value, std::string_view key, std::int64_t low,
                                   std::int64_t high) {
    const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // The high < 0 test rejects every unsigned value when the range is all negative, and keeps
        // the cast of high to unsigned from wrapping.
        if (high < 0 || n > static_cast<std::uint64_t>(high)) return expected(key, range, value);
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < low || n > high) return expected(key, range, value);
        return n;
    }
    // Any other value, such as a floating-point number or a string, fails with the range text.
    return expected(key, range, value);
}

}  // namespace

Result<std::int64_t> integer_member(const json::Value& object, std::string_view key, std::int64_t low,
                                    std::int64_t high) {
    auto value = member(object, key);
    if (!value) return value.error();
    return integer_value(**value, key, low, high);
}

Result<std::optional<std::int64_t>> optional_integer_member(const json::Value& object, std::string_view key,
                                                            std::int64_t low, std::int64_t high) {
    if (!object.is_object()) return Error{"expected an object holding `" + std::string(key) + "`"};
    const auto it = object.find(key);
    // Absent or null gives empty; a present value must be a whole number in range.
    if (it == object.end() || it->is_null()) return std::optional<std::int64_t>{};
    auto n = integer_value(*it, key, low, high);
    if (!n) return n.error();
    return std::optional<std::int64_t>{*n};
}

Result<std::optional<std::uint64_t>> optional_unsigned_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return Error{"expected an object holding `" + std::string(key) + "`"};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>{};
    // Non-negative integers stored either as unsigned or as signed are accepted; negatives,
    // floating-point numbers and other types are errors.
    if (it->is_number_unsigned()) return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return std::optional<std::uint64_t>{static_cast<std::uint64_t>(it->get<std::int64_t>())};
    }
    return expected(key, "an unsigned whole number or null", *it);
}

Result<bool> bool_member(const json::Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return value.error();
    if (!(*value)->is_boolean()) return expected(key, "a boolean", **value);
    return (*value)->get<bool>();
}

}  // namespace util::feed
