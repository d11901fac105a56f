#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace shell {

// One page file as compiled in: its served path ("/index.html") and its Brotli bytes.
struct Asset {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

// The pages the shell serves, with the script hash sources added to every page's policy.
struct Pages {
    std::vector<Asset> files;
    std::vector<std::string> script_hashes;  // 'sha256-...'
    std::string policy;                      // the four directives, without script-src
};

struct PageAnswer {
    int status = 200;
    std::string path;  // the file answered, such as "index.html"
    std::string content_type;
    std::string body;
    std::optional<std::string> policy;  // Content-Security-Policy, on .html answers only
    bool brotli = false;                // the body is the compressed bytes as they are embedded
};

// The name a request path resolves to before the fallbacks: one trailing "/" dropped,
// percent-decoded, leading "/" dropped, empty meaning "index.html".
std::string page_name(std::string_view request_path);

// The policy sent with an .html answer: the stored one with a script-src directive
// holding 'self' and every script hash source.
std::string page_policy(const Pages& pages);

// Answers a request path: the named file, else with ".html" appended, else with
// "/index.html" appended, else "index.html". With `keep_brotli` the embedded bytes are answered
// as they are; otherwise they are decompressed for this request. Nothing is compressed here.
PageAnswer serve_page(const Pages& pages, std::string_view request_path, bool keep_brotli = false);

std::string content_type_for(std::string_view name);

util::Result<std::string> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace shell
