#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/icon.hpp"
#include "shell/capability.hpp"
#include "shell/pages.hpp"
#include "updates.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/version.hpp"

namespace app {

inline constexpr std::string_view product_name = "Mirevane";
inline constexpr std::string_view version_text = util::project_version;
inline constexpr std::string_view identifier = "com.mirevane.app";

// The version rules belong to the updater.
using updates::parse_semver;
using updates::Semver;

// The shell's record of who the program is.
struct Package {
    std::string name;
    Semver version;
    std::string version_text;
    std::string authors;
    std::string description;
};

// The origins a page of ours meets: its own, the wallpaper scheme's and the command channel's.
struct Origins {
    std::string pages;
    std::string wallpaper;
    std::string ipc;
};

// The read-only application context the shell is built from.
struct Context {
    Package package;
    std::string identifier;
    shell::Capability capability;
    util::json::Value updater;                // the updater's settings, under the key "updater"
    std::optional<Icon> default_window_icon;  // for windows that set no icon of their own
};

Context build_context();

// The configuration is built on a thread of its own with this stack, joined at once.
inline constexpr std::size_t configuration_stack_bytes = std::size_t(8) << 20;

// Runs `build` on the configuration thread; a thread that can't be created or a build that
// fails is an error value naming which.
util::Result<Context> build_context_on_thread(std::size_t stack_bytes = configuration_stack_bytes,
                                              const std::function<Context()>& build = build_context);

// The policy's four directives in their order; the origins carry the port on this machine.
std::string content_security_policy(const Origins& origins);

// The pages as compiled in, with the policy for these origins.
shell::Pages embedded_pages(const Origins& origins);

// Build settings, fixed when the executable is built and never changed at run time.
std::string_view update_host();
std::string_view update_pubkey();  // Base64 of a minisign public-key file
// A certificate authority file that update requests trust instead of the system's; empty in a
// shipped build, set only by a test build.
std::string_view update_ca_file();
std::string update_manifest_url();
using updates::check_signed_version;

}  // namespace app
