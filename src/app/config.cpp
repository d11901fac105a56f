/*
 * Supplies the build-time update settings and assembles the application context the shell starts
 * from: package identity, capability, updater settings and default icon. It also builds the
 * content security policy and the embedded pages for given origins. The #error checks make the
 * three update macros mandatory at compile time. build_context_on_thread runs a context builder on
 * a thread of its own and turns an exception or a failed start into an error value.
 */
#include "app/config.hpp"

#include <exception>

#include "app/embedded_pages.hpp"
#include "util/thread.hpp"

#ifndef MIREVANE_UPDATE_HOST
#error "MIREVANE_UPDATE_HOST must be defined by the build"
#endif
#ifndef MIREVANE_UPDATE_PUBKEY
#error "MIREVANE_UPDATE_PUBKEY must be defined by the build"
#endif
#ifndef MIREVANE_UPDATE_CA_FILE
#error "MIREVANE_UPDATE_CA_FILE must be defined by the build"
#endif

namespace app {
namespace {

constexpr std::string_view manifest_path = "/updates/mirevane/latest.json";

}  // namespace

std::string_view update_host() { return MIREVANE_UPDATE_HOST; }
std::string_view update_pubkey() { return MIREVANE_UPDATE_PUBKEY; }
std::string_view update_ca_file() { return MIREVANE_UPDATE_CA_FILE; }

std::string update_manifest_url() { return "https://" + std::string(update_host()) + std::string(manifest_path); }

Context build_context() {
    Context context;
    context.identifier = std::string(identifier);
    context.package.name = std::string(product_name);
    context.package.version_text = std::string(version_text);
    // The text is a constant of ours; a failure here would be a build mistake.
    if (auto parsed = parse_semver(version_text)) context.package.version = *parsed;
    context.package.authors = "The Mirevane developers";
    context.package.description = "A desktop widget layer";

    context.capability.windows = {"desktop", "settings"};
    context.capability.commands = {"plugin:event|listen", "plugin:event|unlisten"};
    // Marks the capability as local only, alongside the two windows and the event listen commands
    // above.
    context.capability.local_only = true;

    util::json::Value updater = util::json::Value::object();
    // The endpoint list holds only the one manifest URL.
    updater["endpoints"] = util::json::Value::array({update_manifest_url()});
    updater["pubkey"] = std::string(update_pubkey());
    updater["requireSignedVersion"] = true;
    updater["windows"] = util::json::Value::object({{"installMode", "passive"}});
    context.updater = std::move(updater);
    context.default_window_icon = default_window_icon(standin_large_icon_size);
    return context;
}

util::Result<Context> build_context_on_thread(std::size_t stack_bytes, const std::function<Context()>& build) {
    std::optional<Context> built;
    std::optional<std::string> failure;
    // The lambda captures locals by reference, which relies on the thread being joined before
    // built and failure are read below.
    auto ran = util::run_on_thread("configuration", stack_bytes, [&] {
        try {
            built = build();
        } catch (const std::exception& e) {
            // Only std::exception is caught; its what() text becomes the failure message.
            failure = e.what();
        }
    });
    if (!ran) return util::Error{"couldn't start the configuration thread: " + ran.error().text, ran.error().code};
    // A builder that neither threw nor produced a context is reported as "no context".
    if (failure || !built) return util::Error{"building the configuration failed: " + failure.value_or("no context")};
    return std::move(*built);
}

std::string content_security_policy(const Origins& origins) {
    return "default-src 'self'; img-src 'self' " + origins.wallpaper +
           " data:; style-src 'self' 'unsafe-inline'; connect-src ipc: " + origins.ipc;
}

shell::Pages embedded_pages(const Origins& origins) {
    shell::Pages pages;
    for (const auto& file : embedded_files()) pages.files.push_back({file.path, file.brotli});
    // Each script hash source is copied into the pages next to the policy built below.
    for (const auto hash : script_hash_sources()) pages.script_hashes.emplace_back(hash);
    pages.policy = content_security_policy(origins);
    return pages;
}

}  // namespace app
