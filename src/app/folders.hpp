#pragma once

#include <filesystem>
#include <optional>

#include "platform/known_folders.hpp"

namespace app {

// The program's folders, each the known folder joined with the identifier. One that can't be
// resolved writes its line and is absent for the rest of the run; none is created here.
std::optional<std::filesystem::path> config_folder(const platform::KnownFolders& folders);
std::optional<std::filesystem::path> caches_folder(const platform::KnownFolders& folders);
std::optional<std::filesystem::path> local_data_folder(const platform::KnownFolders& folders);
// The stand-in facilities' description files; without one they simply start empty, so no line.
std::optional<std::filesystem::path> state_folder(const platform::KnownFolders& folders);

}  // namespace app
