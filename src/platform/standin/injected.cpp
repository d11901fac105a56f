/*
 * Reads a test's description file afresh on each call and returns the failure text it names for
 * one step. A file that can't be read, doesn't parse, or lacks an object "fail" holding a text for
 * that step gives no failure rather than an error.
 */
#include "platform/standin/injected.hpp"

#include "util/files.hpp"
#include "util/json.hpp"

namespace platform::standin {

std::optional<std::string> injected_failure(const std::filesystem::path& file, std::string_view step) {
    auto text = util::read_file(file);
    if (!text) return std::nullopt;
    auto description = util::json::parse(*text);
    if (!description || !description->is_object()) return std::nullopt;
    const auto fail = description->find("fail");
    if (fail == description->end() || !fail->is_object()) return std::nullopt;
    const auto error = fail->find(std::string(step));
    if (error == fail->end() || !error->is_string()) return std::nullopt;
    return error->get<std::string>();
}

}  // namespace platform::standin
