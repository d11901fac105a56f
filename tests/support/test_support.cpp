#include "support/test_support.hpp"

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirevane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

DiagCapture::DiagCapture() {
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

}  // namespace testing_support
