#include "shell/loopback/page_files.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "util/ascii.hpp"

namespace shell::loopback {

bool accepts_brotli(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        const auto end = accept_encoding.find(',');
        std::string_view item = util::ascii::trim_blanks(accept_encoding.substr(0, end));
        const auto semicolon = item.find(';');
        const std::string_view coding = util::ascii::trim_blanks(item.substr(0, semicolon));
        if (util::ascii::equals_ignoring_case(coding, "br")) {
            if (semicolon == std::string_view::npos) return true;
            // "q=0" (any number of zero decimals) refuses it.
            std::string_view weight = util::ascii::trim_blanks(item.substr(semicolon + 1));
            if (!util::ascii::starts_with_ignoring_case(weight, "q=")) return true;
            weight.remove_prefix(2);
            return weight.find_first_not_of("0.") != std::string_view::npos;
        }
        if (end == std::string_view::npos) break;
        accept_encoding.remove_prefix(end + 1);
    }
    return false;
}

util::Result<PageAnswer> window_page(const Pages& pages, std::string_view path, bool brotli, std::string_view window,
                                     bool init_script) {
    // The page rules decode the path themselves, so they get it as it came.
    PageAnswer page = serve_page(pages, path, brotli);
    if (!page.policy || !init_script) return page;
    if (page.brotli) {
        auto plain =
            brotli_decompress(std::span(reinterpret_cast<const std::uint8_t*>(page.body.data()), page.body.size()));
        if (!plain) return plain.error();
        page.body = std::move(*plain);
        page.brotli = false;
    }
    // Before every script of the page's own: a classic script in the head runs before its modules.
    const std::string tag =
        "<script src=\"" + std::string(init_script_path) + "?window=" + std::string(window) + "\"></script>";
    const auto head = page.body.find("<head>");
    page.body.insert(head == std::string::npos ? 0 : head + 6, tag);
    return page;
}

}  // namespace shell::loopback
