#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace app {

inline constexpr std::string_view start_failure = "Mirevane couldn't start";

// The line for a start-up that ends: a thread that start-up can't do without is reported by its
// own line ("couldn't start the usage thread: ..."); anything else as the shell's report.
std::string start_failure_line(const std::string& error);

// True when an argument after the program path is exactly "--settings".
bool settings_flag_given(const std::vector<std::string>& args);

// True when MIREVANE_ALIGN exists (any value, the empty string too); read once per process.
bool align_mode();

// A second launch: its arguments and folder are ignored; the settings window comes forward.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// The runtime folder for the instance guard and the launch addresses: $XDG_RUNTIME_DIR
// joined with the identifier, else a private folder of this user under the temporary folder.
std::string runtime_folder_name(const std::optional<std::string>& xdg_runtime_dir,
                                const std::optional<std::string>& tmpdir, unsigned uid);

// The program: assembles the shell, runs the loop and answers the process's exit code
// (0 after Quit and for a second launch that handed over, 101 when start-up fails).
int run(int argc, char** argv);

}  // namespace app
