/*
 * Renders the document as text within the file size limit and saves it atomically; a rendering
 * failure keeps its code and gains the path.
 */
#include "platform/standin/write_back.hpp"

#include "util/files.hpp"

namespace platform::standin {

util::Result<void> write_back(const std::filesystem::path& file, const util::json::Value& doc) {
    auto text = util::json::file_text(doc, util::file_size_limit);
    if (!text) return util::Error{"Couldn't write " + file.string() + ": " + text.error().text, text.error().code};
    return util::save_atomic(file, *text);
}

}  // namespace platform::standin
