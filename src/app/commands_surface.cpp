/*
 * Implements the argument readers declared in the header and registers many commands in
 * add_surface_commands. Each command is a lambda that looks up its state by key, reads and checks
 * its arguments, then reads or changes that state. The integer readers share `whole` for bounds,
 * and every reader shares wrong_type for messages; their failures go through bad_argument so the
 * command and key are named. Getters copy a value out under a lock before converting it to JSON,
 * while the volume setters post a request to the mixer's channel instead of acting directly.
 */
#include "app/commands_surface.hpp"

#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/commands.hpp"
#include "app/windows.hpp"
#include "focus.hpp"
#include "hotkey.hpp"
#include "network.hpp"
#include "platform/displays.hpp"
#include "settings.hpp"
#include "system.hpp"
#include "updates.hpp"
#include "usage.hpp"
#include "util/thread.hpp"
#include "volume.hpp"
#include "wallpaper.hpp"

namespace commands {
namespace {

using Json = shell::Json;

// Shown as the expected value in read_u32's messages.
constexpr std::string_view u32_range = "a whole number from 0 to 4294967295";
// Shown as the expected value in read_optional_u64's messages; the "or null" matches that reader
// accepting null.
constexpr std::string_view u64_range = "a whole number from 0 upwards, or null";

// Produces "invalid type: <type word>, expected <what>", the shape every type rejection here
// takes.
std::string wrong_type(const Json& value, std::string_view expected) {
    return "invalid type: " + util::json::type_word(value) + ", expected " + std::string(expected);
}

// A whole number within 0..most, or the reader's message.
util::Result<std::uint64_t> whole(const Json& value, std::uint64_t most, std::string_view expected) {
    // A JSON 3.0 is stored as a float and is rejected; only integer literals pass.
    if (!value.is_number_integer() || value.is_number_float()) return util::Error{wrong_type(value, expected)};
    // Unsigned and signed storage are read apart, so a negative value is never cast into a huge
    // unsigned one.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // Example with most at 4294967295: 4294967296 gives "invalid value: 4294967296, expected a
        // whole number from 0 to 4294967295".
        if (n > most) return util::Error{"invalid value: " + std::to_string(n) + ", expected " + std::string(expected)};
        return n;
    }
    const auto n = value.get<std::int64_t>();
    // Example: -1 fails n < 0, while 7 passes and is cast unchanged.
    if (n < 0 || static_cast<std::uint64_t>(n) > most)
        return util::Error{"invalid value: " + std::to_string(n) + ", expected " + std::string(expected)};
    return static_cast<std::uint64_t>(n);
}

// Fields are checked in the order id, x, y, width, height, and the first problem ends the read.
util::Result<hover::HitRegion> read_region(const Json& value) {
    if (!value.is_object()) return util::Error{wrong_type(value, "a hit region object")};
    hover::HitRegion region;
    const auto id = value.find("id");
    if (id == value.end()) return util::Error{"missing field `id`"};
    if (!id->is_string()) return util::Error{"field `id`: " + wrong_type(*id, "a string")};
    region.id = id->get<std::string>();
    // Each pair ties a key to the field it fills, so the four numbers share one loop.
    const std::pair<std::string_view, std::int32_t*> numbers[] = {
        {"x", &region.x}, {"y", &region.y}, {"width", &region.width}, {"height", &region.height}};
    for (const auto& [key, field] : numbers) {
        const auto it = value.find(key);
        if (it == value.end()) return util::Error{"missing field `" + std::string(key) + "`"};
        // Integers and fractions alike pass this check and are read as double before conversion to
        // 32 bits.
        if (!it->is_number()) return util::Error{"field `" + std::string(key) + "`: " + wrong_type(*it, "a number")};
        *field = settings::to_i32(it->get<double>());
    }
    return region;
}

// Passes the command's name to state_for along with the key.
template <class T>
util::Result<std::shared_ptr<T>> state(const shell::App& app, std::string_view key, const shell::Invocation& call) {
    return shell::state_for<T>(app, key, call.command);
}

}  // namespace

// Only a JSON boolean passes; 0, 1 and "true" are rejected with the type message.
util::Result<bool> read_bool(const shell::Invocation& call, std::string_view key) {
    auto arg = argument(call, key);
    if (!arg) return arg.error();
    if (!(*arg)->is_boolean()) return bad_argument(call.command, key, wrong_type(**arg, "a boolean"));
    return (*arg)->get<bool>();
}

// Integers and fractions both pass and are read as double.
util::Result<double> read_number(const shell::Invocation& call, std::string_view key) {
    auto arg = argument(call, key);
    if (!arg) return arg.error();
    if (!(*arg)->is_number()) return bad_argument(call.command, key, wrong_type(**arg, "a number"));
    return (*arg)->get<double>();
}

util::Result<std::uint32_t> read_u32(const shell::Invocation& call, std::string_view key) {
    auto arg = argument(call, key);
    if (!arg) return arg.error();
    // The bound is checked inside whole, so the narrowing cast below cannot lose bits.
    auto n = whole(**arg, std::numeric_limits<std::uint32_t>::max(), u32_range);
    if (!n) return bad_argument(call.command, key, n.error().text);
    return static_cast<std::uint32_t>(*n);
}

// Unlike the other readers this does not go through argument: an args value that is not an object,
// an absent key and null all give none instead of an error.
util::Result<std::optional<std::uint64_t>> read_optional_u64(const shell::Invocation& call, std::string_view key) {
    if (!call.args.is_object()) return std::optional<std::uint64_t>{};
    const auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) return std::optional<std::uint64_t>{};
    // With the bound at the largest uint64, only a wrong type or a negative value can fail here.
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

// The text is read first, so a non-string gets the type message and an unknown string gets the
// variant message.
util::Result<media::Action> read_action(const shell::Invocation& call, std::string_view key) {
    auto text = read_text(call, key);
    if (!text) return text.error();
    if (auto action = media::parse_action(*text)) return *action;
    return bad_argument(call.command, key,
                        "unknown variant `" + *text + "`, expected one of `previous`, `toggle`, `next`");
}

// The index in a region's message counts from 0; for example, a third region without an id reads
// "region 2: missing field `id`".
util::Result<std::vector<hover::HitRegion>> read_hit_regions(const shell::Invocation& call, std::string_view key) {
    auto arg = argument(call, key);
    if (!arg) return arg.error();
    const Json& list = **arg;
    if (!list.is_array()) return bad_argument(call.command, key, wrong_type(list, "a list of hit regions"));
    std::vector<hover::HitRegion> regions;
    // Reserving the list's size avoids regrowth; an early return discards what was read so far.
    regions.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto region = read_region(list[i]);
        if (!region) return bad_argument(call.command, key, "region " + std::to_string(i) + ": " + region.error().text);
        regions.push_back(std::move(*region));
    }
    return regions;
}

void add_surface_commands(Table& table) {
    // usage::current_view builds the view from the poller before it is converted.
    table.add("get_usage", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto poller = state<usage::Poller>(app, "poller", call);
        if (!poller) return poller.error();
        return usage::to_json(usage::current_view(**poller));
    });

    table.add("get_media", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto media = state<media::Media>(app, "media", call);
        if (!media) return media.error();
        // The lock is a temporary that lives only through this statement, so the track is copied
        // under it and to_json runs unlocked.
        const auto track = (*media)->state.lock()->track;
        return media::to_json(track);
    });

    table.add("media_control", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto action = read_action(call, "action");
        if (!action) return action.error();
        // The player may take its time; the main thread never waits for it.
        auto media = app.try_state<media::Media>();
        try {
            std::thread([media = std::move(media), action = *action] {
                util::guarded_call("The media-control thread", [&] { media::control(media, action); });
            }).detach();
        } catch (const std::system_error& e) {
            return util::Error{"Couldn't start the media-control thread: " + e.code().message()};
        }
        return Json(nullptr);
    });

    table.add("get_volume", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto mixer = state<volume::Mixer>(app, "mixer", call);
        if (!mixer) return mixer.error();
        const auto held = (*mixer)->state.lock()->volume;
        return volume::to_json(held);
    });

    table.add("set_volume", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto mixer = state<volume::Mixer>(app, "mixer", call);
        if (!mixer) return mixer.error();
        // Any number is accepted; volume::level_from converts it to the request's level.
        auto level = read_number(call, "level");
        if (!level) return level.error();
        // A volume thread that has ended drops the request; the page learns the truth from `volume`.
        if ((*mixer)->requests)
            (void)(*mixer)->requests->send(volume::Request{volume::Request::SetLevel, volume::level_from(*level)});
        // Null is answered whether or not the request was sent.
        return Json(nullptr);
    });

    table.add("set_mute", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto mixer = state<volume::Mixer>(app, "mixer", call);
        if (!mixer) return mixer.error();
        auto muted = read_bool(call, "muted");
        if (!muted) return muted.error();
        // true becomes 1 and false becomes 0 in the request's value.
        if ((*mixer)->requests)
            (void)(*mixer)->requests->send(
                volume::Request{volume::Request::SetMute, static_cast<std::uint8_t>(*muted ? 1 : 0)});
        return Json(nullptr);
    });

    table.add("get_system", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto monitor = state<sysload::Monitor>(app, "monitor", call);
        if (!monitor) return monitor.error();
        // The whole stats value is copied under the lock, so to_json works on a snapshot.
        const auto stats = *(*monitor)->stats.lock();
        return sysload::to_json(stats);
    });

    table.add("get_network", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto lookout = state<network::Lookout>(app, "lookout", call);
        if (!lookout) return lookout.error();
        // Copied under the lock like the stats above, then converted unlocked.
        const auto status = *(*lookout)->status.lock();
        return network::to_json(status);
    });

    table.add("focus_timer", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto timer = state<focus::Timer>(app, "focus", call);
        if (!timer) return timer.error();
        auto ends_in_ms = read_optional_u64(call, "endsInMs");
        if (!ends_in_ms) return ends_in_ms.error();
        auto minutes = read_u32(call, "minutes");
        if (!minutes) return minutes.error();
        // Both arguments are checked before arm runs, so a rejected call leaves the timer
        // untouched.
        focus::arm(**timer, *ends_in_ms, *minutes, focus::now());
        return Json(nullptr);
    });

    table.add("set_hit_regions", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto hover = state<hover::Hover>(app, "hover", call);
        if (!hover) return hover.error();
        auto regions = read_hit_regions(call, "regions");
        if (!regions) return regions.error();
        hover::set_hit_regions(**hover, *regions);
        return Json(nullptr);
    });

    table.add("set_editing", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto on = read_bool(call, "on");
        if (!on) return on.error();
        // Answers whatever set_edit_mode returns, wrapped as JSON.
        return Json(desk::set_edit_mode(app, *on));
    });

    table.add("get_editing",
              [](shell::App&, const shell::Invocation&) -> util::Result<Json> { return Json(desk::EDITING.load()); });

    table.add("get_peek", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto shortcut = state<hotkey::Shortcut>(app, "shortcut", call);
        if (!shortcut) return shortcut.error();
        const auto status = *(*shortcut)->status.lock();
        return hotkey::serialize(status);
    });

    table.add("get_displays", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto store = state<settings::Store>(app, "store", call);
        if (!store) return store.error();
        // The saved display choice from the settings look is passed to display_list alongside the
        // live displays.
        const auto saved = (*store)->look().settings.display;
        std::vector<desk::Display> monitors;
        platform::NameTable names;
        // The facility is registered at start-up; without it there is nothing to list.
        if (const auto facility = app.try_state<platform::Displays>()) {
            monitors = desk::displays(*facility);
            names = facility->names();
        }
        // With no facility, monitors and names stay empty, and the list is built from the saved
        // choice alone.
        return desk::to_json(desk::display_list(std::move(monitors), names, saved));
    });

    table.add("get_updates", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto updater = state<updates::Updater>(app, "updater", call);
        if (!updater) return updater.error();
        // Answers the updater's current view without changing it.
        return updates::serialize((*updater)->view());
    });

    table.add("check_updates", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto updater = state<updates::Updater>(app, "updater", call);
        if (!updater) return updater.error();
        // The view returned by check is what is serialized and answered.
        return updates::serialize(updates::check(**updater));
    });

    table.add("install_update", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto updater = state<updates::Updater>(app, "updater", call);
        if (!updater) return updater.error();
        // The view returned by install is what is serialized and answered.
        return updates::serialize(updates::install(**updater));
    });

    table.add("show_settings", [](shell::App& app, const shell::Invocation&) -> util::Result<Json> {
        // Takes no arguments and always answers null.
        app::open_settings(app);
        return Json(nullptr);
    });

    table.add("wallpaper", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto current = state<wallpaper::Current>(app, "current", call);
        if (!current) return current.error();
        const auto image = (*current)->get();
        // With no current image, serialize gets an empty optional instead of info.
        return wallpaper::serialize(image ? std::optional(image->info) : std::nullopt);
    });
}

}  // namespace commands
