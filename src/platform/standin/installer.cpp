/*
 * Stands in for the installer service. write stores the installer bytes in a fresh private folder
 * under the state folder, and start records the command line instead of running it. Both fail when
 * no state folder was given, and both honour failures that installer.json injects.
 */
#include "platform/installer.hpp"

#include <cerrno>
#include <random>
#include <system_error>

#include <sys/stat.h>

#include "platform/standin/injected.hpp"
#include "util/ascii.hpp"
#include "util/files.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

class StandinInstaller final : public Installer {
public:
    explicit StandinInstaller(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

    util::Result<fs::path> write(std::string_view file_name, std::string_view bytes) override {
        if (!folder_) return util::Error{"there's no folder to put the installer in"};
        // Injected failures are checked before any folder is made, so an injected write failure
        // leaves nothing on disk.
        if (auto failure = injected("write")) return util::Error{*failure};
        const fs::path parent = *folder_ / "installers";
        std::error_code error;
        fs::create_directories(parent, error);
        if (error) return util::system_error(error);
        // A folder nobody else made or can enter, so the file started is the file written.
        std::random_device random;
        // Each attempt tries a new random name. A name already taken is retried, any other mkdir
        // error ends the write, and eight collisions in a row report EEXIST.
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::uint8_t name[8];
            for (auto& b : name) b = static_cast<std::uint8_t>(random());
            const fs::path fresh = parent / util::ascii::hex_text(name);
            // Mode 0700 keeps other users out. mkdir fails with EEXIST instead of reusing a
            // folder, so a success always means a new folder.
            if (::mkdir(fresh.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                return util::system_error(errno);
            }
            const fs::path file = fresh / std::string(file_name);
            if (auto saved = util::save_atomic(file, bytes, util::Access::OwnerOnly); !saved) return saved.error();
            return file;
        }
        return util::system_error(EEXIST);
    }

    util::Result<void> start(const std::string& command_line) override {
        if (!folder_) return util::Error{"there's no folder to record the installer in"};
        if (auto failure = injected("start")) return util::Error{*failure};
        // start only records. Each call overwrites installer-command.txt, so the last command line
        // wins.
        return util::save_atomic(*folder_ / "installer-command.txt", command_line, util::Access::OwnerOnly);
    }

private:
    std::optional<std::string> injected(const std::string& step) const {
        return standin::injected_failure(*folder_ / "installer.json", step);
    }

    std::optional<fs::path> folder_;
};

}  // namespace

std::unique_ptr<Installer> make_installer(std::optional<std::filesystem::path> state_folder) {
    return std::make_unique<StandinInstaller>(std::move(state_folder));
}

}  // namespace platform
