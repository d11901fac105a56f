#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net.hpp"
#include "util/result.hpp"

namespace platform {
class Installer;
}

// The updater: reads the release manifest, downloads and verifies the package, and hands it to
// the installer. Its errors are one-line texts the caller logs after its own prefix.
namespace updates {

inline constexpr std::chrono::seconds request_timeout{30};
inline constexpr std::chrono::seconds download_timeout{600};
inline constexpr std::uint64_t manifest_limit = 1048576;          // 1 MiB
inline constexpr std::uint64_t package_limit = 512ull * 1048576;  // 512 MiB
inline constexpr std::uint8_t redirect_allowance = 5;
inline constexpr std::string_view platform_key = "windows-x86_64";

// What the updater is built from.
struct Config {
    std::vector<std::string> endpoints;  // the manifest's addresses, the first that answers wins
    std::string pubkey;                  // Base64 of a minisign public-key file
    std::string product;                 // the signed file name starts with it and "_"
    std::string version;                 // the running version
    std::chrono::milliseconds request_timeout = updates::request_timeout;
    std::chrono::milliseconds download_timeout = updates::download_timeout;
    std::uint64_t manifest_limit = updates::manifest_limit;
    std::uint64_t package_limit = updates::package_limit;
    net::Transport transport;
};

// An update the manifest announced, newer than the running version.
struct Release {
    std::string version;    // as the manifest wrote it
    std::string url;        // the package
    std::string signature;  // Base64 of the package's minisign signature file
    std::chrono::milliseconds download_timeout = updates::request_timeout;
};

// Errors that come from the package's signature carry this code.
util::Error signature_error(std::string text);
bool is_signature_error(const util::Error& error);

// Whether `text` reads as an absolute address of any scheme, as a browser would read it.
bool absolute_address(std::string_view text);

// Puts `address` in place of the configured endpoints; only https is allowed.
util::Result<void> replace_endpoints(Config& config, std::string_view address);

// Reads a manifest: {"version", "platforms": {"windows-x86_64": {"url", "signature"}}}. Answers
// none when its version isn't newer than `running`.
util::Result<std::optional<Release>> read_manifest(std::string_view body, std::string_view running);

// -1, 0 or 1 by semantic-version precedence (build metadata ignored); a leading "v" is dropped.
util::Result<int> compare_versions(std::string_view a, std::string_view b);

// Fetches the manifest from the endpoints and reads it.
util::Result<std::optional<Release>> check(const Config& config);

// The signed file name in the trusted comment's first "file:" field, before any download: the
// product's, and a name an installer can be written under and started by. Fails with the
// program's own texts; every failure is the signature's.
util::Result<std::string> signed_file_name(std::string_view signature_base64, std::string_view product);

// Downloads the package and verifies it in full: the signature, the signed-for version against
// the announced one, and the signed file name.
util::Result<std::string> download(const Config& config, const Release& release);

// The command line that starts an installer at `path` in passive mode.
std::string installer_command(const std::string& path);

// Verifies the bytes again, writes them under the signed file name, calls `before_exit` and
// starts the installer. Answers only failures: a success means the program must end now.
util::Result<void> install(const Config& config, const Release& release, std::string_view bytes,
                           platform::Installer& installer, const std::function<void()>& before_exit);

}  // namespace updates
