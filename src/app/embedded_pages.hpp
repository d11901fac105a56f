#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace app {

// One page file compiled into the executable, Brotli-compressed.
struct EmbeddedFile {
    std::string_view path;  // as served, such as "/index.html" or "/assets/index.js"
    std::span<const std::uint8_t> brotli;
};

// The built pages, generated at build time from web/dist.
std::span<const EmbeddedFile> embedded_files();

// The script hash sources ('sha256-...') of the pages' scripts, for the policy's script-src.
std::span<const std::string_view> script_hash_sources();

}  // namespace app
