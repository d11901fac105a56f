#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "util/result.hpp"

namespace platform {

// The system's toast notifications.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows a toast given in the toast XML schema under the application identity `app_id`.
    virtual util::Result<void> show(std::string_view app_id, std::string_view toast_xml) = 0;
};

// On this machine each toast is recorded as toast-<n>.xml in `folder` (n counting from 1);
// without a folder every toast fails.
std::unique_ptr<Notifier> make_notifier(const std::filesystem::path& folder);

}  // namespace platform
