// What the build's embedding tools share: reading a file whole, writing bytes as the body of a
// C++ array, and replacing a generated source only when its text changed.

#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace embed {

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// "{" + the bytes as decimal numbers, twenty to a line + "\n}".
inline void write_array_body(std::ostream& out, std::string_view bytes) {
    out << '{';
    for (std::size_t b = 0; b < bytes.size(); ++b)
        out << (b % 20 == 0 ? "\n    " : " ") << unsigned(static_cast<std::uint8_t>(bytes[b])) << ',';
    out << "\n}";
}

// Leaves an unchanged output alone so that the library isn't rebuilt for nothing.
inline bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
    if (const auto old = read_file(path); old && *old == text) return true;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "Writing %s failed.\n", tmp.c_str());
            return false;
        }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::fprintf(stderr, "Moving %s into place failed: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace embed
