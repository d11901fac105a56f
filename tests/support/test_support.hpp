#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "util/diag.hpp"

namespace testing_support {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Collects diagnostic lines for the life of the object.
class DiagCapture {
public:
    DiagCapture();
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;
    ~DiagCapture();
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    util::DiagSink previous_;
};

// Writes `text` to `path` as it is, making the missing folders.
void write_file(const std::filesystem::path& path, const std::string& text);
// The whole file, or "<missing>" when it can't be read.
std::string read_text(const std::filesystem::path& path);

// JSON text of `depth` lists inside one another, the innermost holding `count` zeros: small, but
// about 2 * `depth` * `count` bytes once written indented.
std::string nested_zeros(int depth, int count);

// Diagnostic lines as DiagCapture holds them: each text with its line break.
inline std::vector<std::string> diag_lines(std::initializer_list<std::string> texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(t + "\n");
    return out;
}

// Posts `event` to the hook server as Claude Code's hook command does (curl reading the event
// from standard input); answers the HTTP status curl saw, such as "204".
std::string run_hook_command(const std::string& token, std::uint16_t port, const std::string& event);

}  // namespace testing_support
