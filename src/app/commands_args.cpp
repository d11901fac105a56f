/*
 * Reads command arguments from an Invocation's JSON, giving either the value or a bad_argument
 * rejection that names the command, the key and what was wrong. Each required reader starts with
 * argument(), so a missing key and args that aren't an object both read as "it is missing";
 * read_optional_u64 treats both as none. Whole numbers go through whole(), which handles JSON's
 * signed and unsigned integer forms. Region lists are read element by element, so the message
 * names the failing index.
 */
#include "app/commands_args.hpp"

#include <limits>

#include "settings.hpp"
#include "util/json.hpp"

namespace commands {
namespace {

// Range wording used in messages; it must agree with the limit passed alongside it to whole().
constexpr std::string_view u32_range = "a whole number from 0 to 4294967295";
constexpr std::string_view u64_range = "a whole number from 0 upwards, or null";

std::string wrong_type(const Json& value, std::string_view expected) {
    return "invalid type: " + util::json::type_word(value) + ", expected " + std::string(expected);
}

// A whole number within 0..most, or the reader's message.
util::Result<std::uint64_t> whole(const Json& value, std::uint64_t most, std::string_view expected) {
    // Only JSON integers pass: 3.0 is a float and gets the wrong-type message even though its
    // value is whole.
    if (!value.is_number_integer() || value.is_number_float()) return util::Error{wrong_type(value, expected)};
    // Unsigned values are read as uint64_t directly, so values above INT64_MAX skip the signed
    // read. Example: 5000000000 against most 4294967295 gives "invalid value: 5000000000, expected
    // …".
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > most) return util::Error{"invalid value: " + std::to_string(n) + ", expected " + std::string(expected)};
        return n;
    }
    // A signed value may be negative; -1 is refused here before the cast, so the cast below never
    // wraps.
    const auto n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > most)
        return util::Error{"invalid value: " + std::to_string(n) + ", expected " + std::string(expected)};
    return static_cast<std::uint64_t>(n);
}

util::Result<hover::HitRegion> read_region(const Json& value) {
    if (!value.is_object()) return util::Error{wrong_type(value, "a hit region object")};
    hover::HitRegion region;
    // The id is checked first, so an object missing several fields reports `id` before any number.
    const auto id = value.find("id");
    if (id == value.end()) return util::Error{"missing field `id`"};
    if (!id->is_string()) return util::Error{"field `id`: " + wrong_type(*id, "a string")};
    region.id = id->get<std::string>();
    // The key-to-field table lets one loop check presence and type and convert all four numbers,
    // in this order.
    const std::pair<std::string_view, std::int32_t*> numbers[] = {
        {"x", &region.x}, {"y", &region.y}, {"width", &region.width}, {"height", &region.height}};
    for (const auto& [key, field] : numbers) {
        const auto it = value.find(key);
        if (it == value.end()) return util::Error{"missing field `" + std::string(key) + "`"};
        if (!it->is_number()) return util::Error{"field `" + std::string(key) + "`: " + wrong_type(*it, "a number")};
        *field = settings::to_i32(it->get<double>());
    }
    return region;
}

}  // namespace

util::Error bad_argument(std::string_view command, std::string_view key, std::string_view message) {
    return util::Error{"The command `" + std::string(command) + "` can't read its argument `" + std::string(key) +
                       "`: " + std::string(message)};
}

util::Result<const Json*> argument(const shell::Invocation& call, std::string_view key) {
    if (call.args.is_object()) {
        const auto it = call.args.find(key);
        // Points into call.args, so the pointer is valid only while the invocation lives.
        if (it != call.args.end()) return &*it;
    }
    // Args that aren't an object also land here, with the same "it is missing" message.
    return bad_argument(call.command, key, "it is missing");
}

util::Result<bool> read_bool(const shell::Invocation& call, std::string_view key) {
    auto arg = argument(call, key);
    if (!arg) return arg.error();
    if (!(*arg)->is_boolean()) return bad_argument(call.command, key, wrong_type(**arg, "a boolean"));
    return (*arg)->get<bool>();
}

util::Result<double> read_number(const shell::Invocation& call, std::string_view key) {
    auto arg = argument(call, key);
    if (!arg) return arg.error();
    if (!(*arg)->is_number()) return bad_argument(call.command, key, wrong_type(**arg, "a number"));
    return (*arg)->get<double>();
}

util::Result<std::uint32_t> read_u32(const shell::Invocation& call, std::string_view key) {
    auto arg = argument(call, key);
    if (!arg) return arg.error();
    // whole() works in 64 bits; the cast below can't lose bits, since the limit passed is uint32's
    // maximum.
    auto n = whole(**arg, std::numeric_limits<std::uint32_t>::max(), u32_range);
    if (!n) return bad_argument(call.command, key, n.error().text);
    return static_cast<std::uint32_t>(*n);
}

util::Result<std::optional<std::uint64_t>> read_optional_u64(const shell::Invocation& call, std::string_view key) {
    // Unlike the required readers, non-object args, a missing key and a null value all give an
    // empty optional rather than a rejection.
    if (!call.args.is_object()) return std::optional<std::uint64_t>{};
    const auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) return std::optional<std::uint64_t>{};
    auto n = whole(*it, std::numeric_limits<std::uint64_t>::max(), u64_range);
    if (!n) return bad_argument(call.command, key, n.error().text);
    return std::optional<std::uint64_t>{*n};
}

util::Result<std::string> read_text(const shell::Invocation& call, std::string_view key) {
    auto arg = argument(call, key);
    if (!arg) return arg.error();
    if (!(*arg)->is_string()) return bad_argument(call.command, key, wrong_type(**arg, "a string"));
    return (*arg)->get<std::string>();
}

util::Result<media::Action> read_action(const shell::Invocation& call, std::string_view key) {
    auto text = read_text(call, key);
    if (!text) return text.error();
    // parse_action decides which words are accepted; the message lists the three expected.
    if (auto action = media::parse_action(*text)) return *action;
    return bad_argument(call.command, key,
                        "unknown variant `" + *text + "`, expected one of `previous`, `toggle`, `next`");
}

util::Result<std::vector<hover::HitRegion>> read_hit_regions(const shell::Invocation& call, std::string_view key) {
    auto arg = argument(call, key);
    if (!arg) return arg.error();
    const Json& list = **arg;
    if (!list.is_array()) return bad_argument(call.command, key, wrong_type(list, "a list of hit regions"));
    std::vector<hover::HitRegion> regions;
    regions.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The index counts from 0, so a third entry without width reads "region 2: missing field
        // `width`".
        auto region = read_region(list[i]);
        // The first bad region stops the read and discards the regions already collected.
        if (!region) return bad_argument(call.command, key, "region " + std::to_string(i) + ": " + region.error().text);
        regions.push_back(std::move(*region));
    }
    return regions;
}

}  // namespace commands
