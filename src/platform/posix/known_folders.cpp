/*
 * Maps each KnownFolder to an XDG base directory read through the injected getenv. Config, data
 * and state fall back to .config, .local/share and .local/state under HOME, while Runtime has no
 * fallback and fails. Both the variable and HOME count only when they are non-empty absolute
 * paths.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>

namespace platform {
namespace {

// The XDG base directories: a variable that is set to an absolute path wins, otherwise the
// fallback under HOME; a relative value is ignored as the base-directory rules say.
class XdgFolders final : public KnownFolders {
public:
    explicit XdgFolders(Getenv getenv) : getenv_(std::move(getenv)) {}

    util::Result<std::filesystem::path> get(KnownFolder folder) const override {
        switch (folder) {
            case KnownFolder::RoamingAppData: return base("XDG_CONFIG_HOME", ".config");
            case KnownFolder::LocalAppData: return base("XDG_DATA_HOME", ".local/share");
            case KnownFolder::State: return base("XDG_STATE_HOME", ".local/state");
            case KnownFolder::Runtime: {
                // Runtime has no HOME fallback, so an unset, empty or relative XDG_RUNTIME_DIR is
                // an error.
                if (auto dir = absolute("XDG_RUNTIME_DIR")) return *dir;
                return util::Error{"XDG_RUNTIME_DIR is not set to an absolute path"};
            }
        }
        // Reached only for a value outside the enumerators.
        return util::Error{"unknown folder"};
    }

private:
    std::optional<std::filesystem::path> absolute(const std::string& name) const {
        const auto value = getenv_(name);
        // An empty value is treated exactly like an unset one.
        if (!value || value->empty()) return std::nullopt;
        std::filesystem::path path(*value);
        if (!path.is_absolute()) return std::nullopt;
        return path;
    }

    util::Result<std::filesystem::path> base(const std::string& name, const char* fallback) const {
        if (auto dir = absolute(name)) return *dir;
        // For example, with XDG_DATA_HOME unset and HOME=/home/u, LocalAppData gives
        // /home/u/.local/share.
        if (auto home = absolute("HOME")) return *home / fallback;
        return util::Error{"neither " + name + " nor HOME is set to an absolute path"};
    }

    Getenv getenv_;
};

}  // namespace

std::optional<std::string> process_getenv(const std::string& name) {
    // A variable set to an empty string answers an empty string, not none; `absolute` then treats
    // it as unset.
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

// The getenv function is kept and called on every `get`, so each lookup reads the environment
// afresh.
std::unique_ptr<KnownFolders> make_known_folders(Getenv getenv) {
    return std::make_unique<XdgFolders>(std::move(getenv));
}

}  // namespace platform
