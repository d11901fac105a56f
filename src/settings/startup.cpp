/*
 * Keeps the startWithWindows setting and the Windows startup registry entries in step, and applies
 * settings changes. Startup counts as active when the run value is a string and the approved
 * value, if any, doesn't have the low bit of its first byte set; adding writes the quoted
 * executable path and removes such a disabling mark. sync_startup and reconcile_look write the
 * real registry state back into the store, change_startup returns the state a change actually
 * reached, and apply runs normalizing, the day stamp, startup, change steps, storing, emitting and
 * after steps in that order.
 */
#include "settings.hpp"

#include "platform/clock.hpp"
#include "platform/registry.hpp"
#include "util/diag.hpp"

namespace settings {
namespace {

constexpr std::string_view add_failed = "Adding Mirevane to Windows startup failed: ";
constexpr std::string_view point_failed = "Pointing Windows startup at this Mirevane failed: ";
constexpr std::string_view remove_failed = "Removing Mirevane from Windows startup failed: ";

// Disabled only when the approved value exists, is non-empty and its first byte is odd.
bool marks_disabled(const std::optional<std::vector<std::uint8_t>>& approved) {
    return approved && !approved->empty() && ((*approved)[0] & 1) != 0;
}

// May be null; each caller checks before use.
platform::Registry* registry_of(Store& store) { return store.services().registry.get(); }

util::Error no_registry() { return util::Error{"The registry can't be reached"}; }

}  // namespace

std::optional<std::vector<std::uint8_t>> startup_approved(platform::Registry& registry) {
    auto value = registry.get(approved_key, entry_name);
    // A value of any other type is treated as absent.
    if (!value || value->type != platform::RegType::Binary) return std::nullopt;
    return std::move(value->bytes);
}

bool startup_active(platform::Registry& registry) {
    const auto run = registry.get(run_key, entry_name);
    if (!run || (run->type != platform::RegType::Sz && run->type != platform::RegType::ExpandSz)) return false;
    return !marks_disabled(startup_approved(registry));
}

util::Result<void> add_to_startup(platform::Registry& registry, const std::filesystem::path& executable) {
    if (executable.empty()) return util::Error{"The path of the running program is unknown"};
    // Quoted so a path with spaces is read as one program path.
    if (auto r = registry.set(run_key, entry_name, platform::RegValue::sz("\"" + executable.string() + "\"")); !r) {
        return r;
    }
    if (marks_disabled(startup_approved(registry))) {
        // A missing approved entry counts as success.
        if (auto r = registry.remove(approved_key, entry_name); !r && !platform::is_missing(r.error())) return r;
    }
    return {};
}

util::Result<void> remove_from_startup(platform::Registry& registry) {
    // Leaves the approved entry alone; a missing run value counts as success.
    if (auto r = registry.remove(run_key, entry_name); !r && !platform::is_missing(r.error())) return r;
    return {};
}

void sync_startup(Store& store, bool start_stated) {
    platform::Registry* registry = registry_of(store);
    const bool setting = store.look().settings.startWithWindows;
    bool active = registry && startup_active(*registry);
    const bool disabled = registry && marks_disabled(startup_approved(*registry));
    // Without a stated start, startup is added unless the approved entry disables it, and active
    // then reports whether adding worked; with one, an active entry the setting wants is rewritten
    // to this executable, a failure only logged.
    if (!start_stated) {
        if (!disabled) {
            auto r =
                registry ? add_to_startup(*registry, store.services().executable) : util::Result<void>{no_registry()};
            active = r.has_value();
            if (!r) util::diag(std::string(add_failed) + r.error().text);
        }
    } else if (active && setting) {
        if (auto r = add_to_startup(*registry, store.services().executable); !r) {
            util::diag(std::string(point_failed) + r.error().text);
        }
    }
    Settings copy;
    {
        auto held = store.lock();
        // The store takes the registry's real state, not the saved wish.
        held->settings.startWithWindows = active;
        copy = held->settings;
    }
    // Sent to the writer only when the record may have changed.
    if (!start_stated || active != setting) store.send(copy);
}

Look reconcile_look(shell::App& app, Store& store) {
    platform::Registry* registry = registry_of(store);
    const bool active = registry && startup_active(*registry);
    Look copy;
    {
        auto held = store.lock();
        // Already in step: returns the look without saving or emitting.
        if (held->settings.startWithWindows == active) return *held;
        held->settings.startWithWindows = active;
        copy = *held;
    }
    store.send(copy.settings);
    emit_look(app, copy);
    return copy;
}

bool change_startup(Store& store, bool old_value, bool new_value) {
    platform::Registry* registry = registry_of(store);
    // On failure the old value is returned, so the setting matches what the registry still holds.
    if (new_value && !old_value) {
        auto r = registry ? add_to_startup(*registry, store.services().executable) : util::Result<void>{no_registry()};
        if (r) return true;
        util::diag(std::string(add_failed) + r.error().text);
        return old_value;
    }
    if (!new_value && old_value) {
        auto r = registry ? remove_from_startup(*registry) : util::Result<void>{no_registry()};
        if (r) return false;
        util::diag(std::string(remove_failed) + r.error().text);
        return old_value;
    }
    // No change asked for: reports the registry's actual state, false without a registry.
    return registry && startup_active(*registry);
}

Look apply(shell::App& app, Store& store, const Settings& incoming) {
    const Settings old = store.look().settings;
    Settings applied = normalize(incoming);
    // The page can't set the day stamp: a new pack, or turning the daily roll on, starts today.
    if (applied.wallpaper != old.wallpaper || (applied.wallpaperDaily && !old.wallpaperDaily)) {
        applied.wallpaperDay = format_date(store.services().clock->local_today());
    } else {
        applied.wallpaperDay = old.wallpaperDay;
    }
    // Startup is settled before the change steps, so they see the state actually reached.
    applied.startWithWindows = change_startup(store, old.startWithWindows, applied.startWithWindows);
    // Change steps get the old and new records before the store is updated; after steps get the
    // stored look.
    for (const auto& step : store.services().steps.change) step(app, old, applied);
    Look look = store.set(applied);
    emit_look(app, look);
    for (const auto& step : store.services().steps.after) step(app, store, look);
    return look;
}

Look reset(shell::App& app, Store& store) {
    Settings record;
    // Keeps the current startup choice so a reset neither adds nor removes the registry entry.
    record.startWithWindows = store.look().settings.startWithWindows;
    return apply(app, store, record);
}

}  // namespace settings
