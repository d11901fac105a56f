/*
 * Gives each install state its display name; any value outside the three enumerators also reads as
 * "error".
 */
#include "hooks.hpp"

namespace hooks {

std::string_view to_string(InstallState state) {
    switch (state) {
        case InstallState::Installed: return "installed";
        case InstallState::NotInstalled: return "not-installed";
        case InstallState::Error: return "error";
    }
    return "error";
}

}  // namespace hooks
