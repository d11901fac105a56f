/*
 * Works out the program's folders, each a known folder joined with the identifier; nothing is
 * created on disk. The settings, caches and local data folders share one helper that writes a line
 * when the known folder can't be found and answers none. The state folder goes round that helper,
 * so its absence is silent.
 */
#include "app/folders.hpp"

#include <string>
#include <string_view>

#include "app/config.hpp"
#include "util/diag.hpp"

namespace app {
namespace {

std::optional<std::filesystem::path> resolve(const platform::KnownFolders& folders, platform::KnownFolder which,
                                             std::string_view before, std::string_view after) {
    auto base = folders.get(which);
    if (!base) {
        // The line wraps the platform's error text, so for settings it reads "No folder for
        // settings.json (<error>); changes last until Quit."
        util::diag(std::string(before) + base.error().text + std::string(after));
        return std::nullopt;
    }
    return *base / identifier;
}

}  // namespace

std::optional<std::filesystem::path> config_folder(const platform::KnownFolders& folders) {
    return resolve(folders, platform::KnownFolder::RoamingAppData, "No folder for settings.json (",
                   "); changes last until Quit.");
}

std::optional<std::filesystem::path> caches_folder(const platform::KnownFolders& folders) {
    return resolve(folders, platform::KnownFolder::LocalAppData,
                   "No folder for the usage, weather, rates and Up next caches (", ").");
}

std::optional<std::filesystem::path> local_data_folder(const platform::KnownFolders& folders) {
    return resolve(folders, platform::KnownFolder::LocalAppData, "No local data folder for the notification icon (",
                   ").");
}

// Kept apart from resolve() on purpose: a missing state folder only means the facilities start
// empty, so no diag line is written.
std::optional<std::filesystem::path> state_folder(const platform::KnownFolders& folders) {
    auto base = folders.get(platform::KnownFolder::State);
    if (!base) return std::nullopt;
    return *base / identifier;
}

}  // namespace app
