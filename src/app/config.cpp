#include "app/config.hpp"

#include <cctype>
#include <charconv>
#include <exception>
#include <optional>
#include <vector>

#include "app/embedded_pages.hpp"
#include "util/thread.hpp"

#ifndef MIREVANE_UPDATE_HOST
#error "MIREVANE_UPDATE_HOST must be defined by the build"
#endif
#ifndef MIREVANE_UPDATE_PUBKEY
#error "MIREVANE_UPDATE_PUBKEY must be defined by the build"
#endif

namespace app {
namespace {

constexpr std::string_view manifest_path = "/updates/mirevane/latest.json";

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto next = text.find(at);
        parts.push_back(text.substr(0, next));
        if (next == std::string_view::npos) return parts;
        text.remove_prefix(next + 1);
    }
}

bool identifier_chars(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

bool all_digits(std::string_view id) {
    for (const char c : id)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !id.empty();
}

util::Result<std::uint64_t> number(std::string_view part, std::string_view text) {
    std::uint64_t value = 0;
    if (!all_digits(part) || (part.size() > 1 && part[0] == '0'))
        return util::Error{"`" + std::string(text) + "` is not a semantic version"};
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size())
        return util::Error{"`" + std::string(text) + "` is not a semantic version"};
    return value;
}

std::string_view strip_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

}  // namespace

util::Result<Semver> parse_semver(std::string_view text) {
    const util::Error bad{"`" + std::string(text) + "` is not a semantic version"};
    Semver version;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        for (const auto id : split(version.build, '.'))
            if (!identifier_chars(id)) return bad;
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        for (const auto id : split(version.pre_release, '.')) {
            if (!identifier_chars(id)) return bad;
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad;
        }
        rest = rest.substr(0, dash);
    }
    const auto parts = split(rest, '.');
    if (parts.size() != 3) return bad;
    auto major = number(parts[0], text);
    auto minor = number(parts[1], text);
    auto patch = number(parts[2], text);
    if (!major || !minor || !patch) return bad;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string_view update_host() { return MIREVANE_UPDATE_HOST; }
std::string_view update_pubkey() { return MIREVANE_UPDATE_PUBKEY; }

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
    context.capability.local_only = true;

    util::json::Value updater = util::json::Value::object();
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
    auto ran = util::run_on_thread("configuration", stack_bytes, [&] {
        try {
            built = build();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (!ran) return util::Error{"couldn't start the configuration thread: " + ran.error().text, ran.error().code};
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
    for (const auto hash : script_hash_sources()) pages.script_hashes.emplace_back(hash);
    pages.policy = content_security_policy(origins);
    return pages;
}

util::Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced) {
    std::optional<std::string_view> signed_for;
    for (const auto field : split(trusted_comment, '\t')) {
        if (field.starts_with("version:")) {
            signed_for = field.substr(8);
            break;
        }
    }
    if (!signed_for) return util::Error{"the signature states no version it was signed for"};
    const auto a = parse_semver(strip_v(*signed_for));
    const auto b = parse_semver(strip_v(announced));
    const bool match = (a && b) ? *a == *b : *signed_for == announced;
    if (match) return {};
    return util::Error{"the signature was made for version " + std::string(*signed_for) +
                       ", not the announced version " + std::string(announced)};
}

}  // namespace app
