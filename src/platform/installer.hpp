#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace platform {

// Puts a downloaded installer on disk and starts it.
class Installer {
public:
    virtual ~Installer() = default;

    // Writes `bytes` into a fresh folder that only the user can open, under `file_name` (a bare
    // name, already checked); answers the file's full path.
    virtual util::Result<std::filesystem::path> write(std::string_view file_name, std::string_view bytes) = 0;
    // Starts `command_line` as the system runs a program; success means the installer runs.
    virtual util::Result<void> start(const std::string& command_line) = 0;
};

// On this machine nothing is installed: the package goes under `<state folder>/installers/`, the
// command line is recorded in `<state folder>/installer-command.txt`, and nothing starts.
// `<state folder>/installer.json` makes a step fail, for tests:
//   {"fail": {"write": "error text", "start": "error text"}}
// Without a state folder every write fails.
std::unique_ptr<Installer> make_installer(std::optional<std::filesystem::path> state_folder);

}  // namespace platform
