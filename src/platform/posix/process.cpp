#include "platform/process.hpp"

#include <system_error>

namespace platform {

util::Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return util::system_error(ec);
    return path;
}

}  // namespace platform
