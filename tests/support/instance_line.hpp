#pragma once

#include <filesystem>
#include <string>

// Shared by the tests and the benchmarks, so it needs nothing of the test framework.
namespace testing_support {

// One line to the running program's instance socket, as the stand-in tray's clicks and a second
// launch arrive; false when the socket can't be reached or takes less than the whole line.
bool send_line(const std::filesystem::path& socket_path, const std::string& line);

}  // namespace testing_support
