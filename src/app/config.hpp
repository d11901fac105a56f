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
#include "util/json.hpp"
#include "util/result.hpp"

namespace app {

inline constexpr std::string_view product_name = "Mirevane";
inline constexpr std::string_view version_text = "0.1.0";
inline constexpr std::string_view identifier = "com.mirevane.app";

// A semantic version: three numbers, then optional pre-release and build metadata.
struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the "-"
    std::string build;        // without the "+"
    bool operator==(const Semver&) const = default;
};

util::Result<Semver> parse_semver(std::string_view text);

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
std::string update_manifest_url();

// The updater's signed-version rule: the trusted comment's "version:" field must state
// the announced version (leading "v"s ignored; semantic versions compared field by field,
// otherwise the texts as written).
util::Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced);

}  // namespace app
