/*
 * Fetches and vets what the update server sends. check() reads the manifest from the first
 * endpoint that answers over https, and read_manifest yields a Release only when the announced
 * version is newer than the running one. signed_file_name screens the file named in the signature
 * before anything is downloaded. download() then fetches the package, and verify_package checks
 * the key, the signature over the bytes, the signed version and the file name. install() verifies
 * the same bytes again, writes them through the installer, runs the before-exit hook and starts
 * the installer command.
 */
#include "updates/client.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <system_error>

#include "platform/installer.hpp"
#include "updates.hpp"
#include "updates/minisign.hpp"
#include "util/ascii.hpp"
#include "util/json.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace updates {
namespace {

// is_signature_error compares against this code; every error built by signature_error carries it,
// which lets callers tell them apart from transport failures.
const std::error_code signature_code = std::make_error_code(std::errc::bad_message);

std::string_view strip_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

// Pre-release identifiers compared as the semantic-versioning rules say.
int compare_pre_release(std::string_view a, std::string_view b) {
    // An empty pre-release ranks above any non-empty one, so 1.0.0 > 1.0.0-rc. Identifiers are
    // compared one at a time. Numeric ones compare by length and then by text, which orders them
    // as numbers without overflow ("9" < "10"); this relies on parse_semver refusing leading
    // zeros. A numeric identifier ranks below an alphanumeric one, and otherwise byte order
    // decides.
    if (a == b) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    const auto numeric = [](std::string_view id) {
        return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (;;) {
        const auto a_end = a.find('.');
        const auto b_end = b.find('.');
        const auto x = a.substr(0, a_end);
        const auto y = b.substr(0, b_end);
        if (x != y) {
            if (numeric(x) && numeric(y))
                return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
            if (numeric(x)) return -1;
            if (numeric(y)) return 1;
            return x < y ? -1 : 1;
        }
        // All identifiers so far are equal; the list that ends first ranks lower, so "rc" <
        // "rc.1".
        if (a_end == std::string_view::npos || b_end == std::string_view::npos)
            return a_end == b_end ? 0 : (a_end == std::string_view::npos ? -1 : 1);
        a.remove_prefix(a_end + 1);
        b.remove_prefix(b_end + 1);
    }
}

const util::json::Value* member(const util::json::Value& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Each step's failure becomes a signature error, so a bad signature keeps the long recheck
// interval.
util::Result<minisign::Signature> read_signature(std::string_view base64) {
    auto text = minisign::decode_base64(base64);
    if (!text) return signature_error("the signature isn't Base64");
    if (!util::utf8::valid(*text)) return signature_error("the signature isn't UTF-8 text");
    auto signature = minisign::parse_signature(*text);
    if (!signature) return signature_error("the signature can't be read: " + signature.error().text);
    return signature;
}

// The value of the first "file:" field of a trusted comment.
std::optional<std::string> file_field(std::string_view comment) {
    for (;;) {
        const auto tab = comment.find('\t');
        const auto field = comment.substr(0, tab);
        // 5 is the length of "file:"; an empty value after it still counts as found.
        if (field.starts_with("file:")) return std::string(field.substr(5));
        if (tab == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

std::string misnamed_text(std::string_view file, std::string_view product) {
    return "The update is signed as " + std::string(file) + ", not as " + std::string(product) + "'s";
}

// The longest name an installer is written under. A name in a Windows folder holds at most 255
// UTF-16 units (255 bytes on this machine's file systems), and the file is first written as
// `<name>.tmp` inside its fresh folder. A UTF-8 byte count is never below the UTF-16 one, so
// counting bytes holds on both.
constexpr std::size_t max_installer_name_bytes = 255 - std::string_view(".tmp").size();

// A name the installer can be written under and started by, exactly: no folder, nothing the
// system reads specially, nothing that would end the quoted path, and not too long to write.
bool installer_name(std::string_view name) {
    // The extension test is case-sensitive, so "setup.EXE" is refused; installer_command relies on
    // the same ".msi" suffix.
    if (!name.ends_with(".exe") && !name.ends_with(".msi")) return false;
    if (name.size() > max_installer_name_bytes) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Control bytes and the characters reserved in names are refused; bytes above 0x7F pass,
        // so UTF-8 names are allowed.
        return static_cast<unsigned char>(c) < 0x20 ||
               std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    });
}

// The signed file name's rules: the product's, and an installer's.
util::Result<void> check_file_name(std::string_view file, std::string_view product) {
    // Needs the product followed by '_', so a name that merely begins with the product's letters
    // followed by something else is refused.
    if (!file.starts_with(std::string(product) + "_")) return signature_error(misnamed_text(file, product));
    if (!installer_name(file))
        return signature_error("The update is signed as " + std::string(file) + ", which can't be an installer's name");
    return {};
}

// Everything the signature promises, over the downloaded bytes; answers the signed file name.
util::Result<std::string> verify_package(const Config& config, const Release& release, std::string_view bytes) {
    // Decodes the configured public key, reads the signature, verifies it over the bytes, and only
    // then checks the signed version and the file name. Every failure carries the signature code.
    auto key_file = minisign::decode_base64(config.pubkey);
    if (!key_file) return signature_error("the public key isn't Base64");
    auto key = minisign::parse_public_key(*key_file);
    if (!key) return signature_error("the public key can't be read: " + key.error().text);
    auto signature = read_signature(release.signature);
    if (!signature) return signature.error();
    if (auto verified = minisign::verify(*key, *signature, bytes); !verified)
        return signature_error(verified.error().text);
    if (auto version = check_signed_version(signature->trusted_comment, release.version); !version)
        return signature_error(version.error().text);
    auto file = file_field(signature->trusted_comment);
    if (!file) return signature_error("the signature names no file");
    if (auto named = check_file_name(*file, config.product); !named) return named.error();
    return std::move(*file);
}

// Only https addresses reach net::get. The caller supplies the timeout and byte limit, so
// manifests and packages get different caps.
util::Result<std::string> fetch(const Config& config, std::chrono::milliseconds timeout, std::uint64_t limit,
                                const std::string& address) {
    auto parsed = util::url::parse(address);
    if (!parsed || parsed->scheme != "https") return util::Error{"only https addresses are allowed"};
    return net::get(timeout, limit, redirect_allowance, address, config.transport);
}

}  // namespace

util::Error signature_error(std::string text) { return util::Error{std::move(text), signature_code}; }

bool is_signature_error(const util::Error& error) { return error.code == signature_code; }

bool absolute_address(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    const std::string scheme = util::ascii::to_lower(text.substr(0, colon));
    if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
        return false;
    if (scheme == "file") return true;
    // The rest is read as the parser reads a scheme of its kind: one with hosts and paths
    // (ftp, ws and wss are such), or one whose address is opaque.
    const bool special = scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
    return util::url::parse(std::string(special ? "http" : "webcal") + std::string(text.substr(colon))).has_value();
}

util::Result<void> replace_endpoints(Config& config, std::string_view address) {
    auto parsed = util::url::parse(address);
    if (!parsed || parsed->scheme != "https")
        return util::Error{"the update address must use https: " + std::string(address)};
    // Replaces every configured endpoint with the one address, so the override is the only one
    // tried.
    config.endpoints = {std::string(address)};
    return {};
}

// Leading 'v's are dropped. Build metadata never takes part, so 1.2.3+a and 1.2.3+b compare equal.
util::Result<int> compare_versions(std::string_view a, std::string_view b) {
    auto x = parse_semver(strip_v(a));
    if (!x) return x.error();
    auto y = parse_semver(strip_v(b));
    if (!y) return y.error();
    for (const auto& [p, q] : {std::pair{x->major, y->major}, {x->minor, y->minor}, {x->patch, y->patch}})
        if (p != q) return p < q ? -1 : 1;
    return compare_pre_release(x->pre_release, y->pre_release);
}

util::Result<std::optional<Release>> read_manifest(std::string_view body, std::string_view running) {
    auto manifest = util::json::parse(body);
    if (!manifest) return util::Error{"the manifest isn't JSON: " + manifest.error().text};
    if (!manifest->is_object()) return util::Error{"the manifest isn't a JSON object"};
    const auto* version = member(*manifest, "version");
    if (version == nullptr || !version->is_string()) return util::Error{"the manifest's version isn't text"};
    const std::string announced = version->get<std::string>();
    auto order = compare_versions(announced, running);
    if (!order) return util::Error{"the manifest's version " + announced + " isn't a semantic version"};
    // An announced version that is not newer answers an empty optional, not an error, and the
    // platforms are read only for a newer one. So a broken platform entry with an equal version
    // still counts as up to date.
    if (*order <= 0) return std::optional<Release>{};

    const auto* platforms = member(*manifest, "platforms");
    if (platforms == nullptr || !platforms->is_object())
        return util::Error{"the manifest's platforms aren't an object"};
    const auto* platform = member(*platforms, std::string(platform_key).c_str());
    if (platform == nullptr) return util::Error{"the manifest has no " + std::string(platform_key) + " platform"};
    if (!platform->is_object()) return util::Error{"the manifest's " + std::string(platform_key) + " isn't an object"};
    const auto* url = member(*platform, "url");
    const auto* signature = member(*platform, "signature");
    if (url == nullptr || !url->is_string()) return util::Error{"the manifest's package address isn't text"};
    if (signature == nullptr || !signature->is_string()) return util::Error{"the manifest's signature isn't text"};
    return std::optional<Release>{Release{announced, url->get<std::string>(), signature->get<std::string>()}};
}

// Endpoints are tried in order only until one answers. That manifest's verdict, error included, is
// final and is not retried at later endpoints; if every fetch fails, the last fetch error is
// returned.
util::Result<std::optional<Release>> check(const Config& config) {
    if (config.endpoints.empty()) return util::Error{"there's no update address"};
    util::Error last{};
    for (const auto& endpoint : config.endpoints) {
        auto body = fetch(config, config.request_timeout, config.manifest_limit, endpoint);
        if (!body) {
            last = util::Error{"the update manifest couldn't be fetched: " + body.error().text};
            continue;
        }
        return read_manifest(*body, config.version);
    }
    return last;
}

// Reads only the comment inside the signature and checks no signature bytes; verify_package does
// the full check after the download.
util::Result<std::string> signed_file_name(std::string_view signature_base64, std::string_view product) {
    const util::Error unreadable = signature_error("The update's signature can't be read");
    auto text = minisign::decode_base64(signature_base64);
    if (!text || !util::utf8::valid(*text)) return unreadable;
    auto signature = minisign::parse_signature(*text);
    if (!signature) return unreadable;
    auto file = file_field(signature->trusted_comment);
    if (!file) return signature_error("The update's signature names no file");
    if (auto named = check_file_name(*file, product); !named) return named.error();
    return std::move(*file);
}

// The bytes are returned only after verify_package passes. Its errors are passed on unchanged, so
// they keep their signature code.
util::Result<std::string> download(const Config& config, const Release& release) {
    auto bytes = fetch(config, release.download_timeout, config.package_limit, release.url);
    if (!bytes) return util::Error{"the update couldn't be downloaded: " + bytes.error().text};
    if (auto verified = verify_package(config, release, *bytes); !verified) return verified.error();
    return bytes;
}

// ".msi" packages run through msiexec with /passive; anything else is started directly with /P.
// The path is quoted, which is why installer_name refuses '"'.
std::string installer_command(const std::string& path) {
    if (path.ends_with(".msi")) return "msiexec /i \"" + path + "\" /passive";
    return "\"" + path + "\" /P";
}

// Verifies again even though download() did, so the bytes written are exactly the ones checked
// here. before_exit runs between writing and starting, so a failed write leaves everything as it
// was, while a failed start comes after the clean_up service has run.
util::Result<void> install(const Config& config, const Release& release, std::string_view bytes,
                           platform::Installer& installer, const std::function<void()>& before_exit) {
    auto file = verify_package(config, release, bytes);
    if (!file) return file.error();
    auto path = installer.write(*file, bytes);
    if (!path) return util::Error{"the installer couldn't be written: " + path.error().text};
    before_exit();
    if (auto started = installer.start(installer_command(path->string())); !started)
        return util::Error{"the installer couldn't be started: " + started.error().text};
    return {};
}

}  // namespace updates
