#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace platform {

// The per-user folders the program keeps its files in.
enum class KnownFolder {
    RoamingAppData,  // settings and the Claude Code integration's files
    LocalAppData,    // caches and local data
    Runtime,         // the single-instance guard and the windows' launch addresses
    State,           // the stand-ins' state
};

class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // The folder itself, or why it can't be had.
    virtual util::Result<std::filesystem::path> get(KnownFolder folder) const = 0;
};

using Getenv = std::function<std::optional<std::string>(const std::string&)>;

// The environment of this process, for the factories below.
std::optional<std::string> process_getenv(const std::string& name);

std::unique_ptr<KnownFolders> make_known_folders(Getenv getenv);

}  // namespace platform
