/*
 * Small helpers for tests: a temporary folder that removes itself, and a capture of diagnostic
 * lines that puts back the previous sink when done. There are also whole-file reading and writing,
 * a generator of deeply nested JSON, and a curl run that posts an event to the hook endpoint and
 * reports the status it saw.
 */
#include "support/test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "util/files.hpp"

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirevane-test-XXXXXX").string();
    // mkdtemp fills in the X's in place and creates the folder. On failure it throws, so no
    // TempDir exists without its folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

DiagCapture::DiagCapture() {
    // The sink appends under the mutex because lines can arrive from other threads. Nested
    // captures must end in reverse order for each to put back the sink it found.
    previous_ = util::set_diag_sink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

DiagCapture::~DiagCapture() { util::set_diag_sink(std::move(previous_)); }

std::vector<std::string> DiagCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
    auto text = util::read_file(path);
    return text ? *text : std::string("<missing>");
}

std::string nested_zeros(int depth, int count) {
    std::string zeros;
    // Example: depth 2 and count 3 give "[[0,0,0]]"; count 0 gives "[[]]".
    for (int i = 0; i < count; ++i) zeros += i ? ",0" : "0";
    const auto brackets = [&](char c) { return std::string(static_cast<std::size_t>(depth), c); };
    return brackets('[') + zeros + brackets(']');
}

std::string run_hook_command(const std::string& token, std::uint16_t port, const std::string& event) {
    TempDir dir;
    const auto input = dir.path() / "event.json";
    std::ofstream(input, std::ios::binary) << event;
    // curl reads the body from the file through standard input, discards the response body and
    // prints only the status code. It runs with a two-second cap and no proxy.
    const std::string command =
        "curl -s -m 2 --noproxy '*' -o /dev/null -w '%{http_code}' -H 'Content-Type: "
        "application/json' -H 'X-Mirevane-Token: " +
        token + "' --data-binary @- http://127.0.0.1:" + std::to_string(port) + "/hook < " + input.string();
    std::string out;
    // If popen fails, the result is an empty string.
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

}  // namespace testing_support
