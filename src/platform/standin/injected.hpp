#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::standin {

// The failure a test's description file asks of `step`: the text at {"fail": {step: text}} in
// `file`, read afresh; none when the file, the member or the text is missing.
std::optional<std::string> injected_failure(const std::filesystem::path& file, std::string_view step);

}  // namespace platform::standin
