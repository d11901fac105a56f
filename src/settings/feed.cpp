#include "settings/feed.hpp"

#include "settings/text.hpp"
#include "util/url.hpp"

namespace settings {

// FIXME: the up-next module's feed_url is the one rule for calendar addresses; this
// mirrors it until that module is in and is then replaced by a call to it.
bool feed_accepted(std::string_view text) {
    for (const char32_t c : text::decode(text)) {
        if (text::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    }
    const auto starts_with = [&](std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    std::string scheme;
    std::string_view rest;
    if (starts_with("webcal://")) {
        scheme = "https";
        rest = text.substr(9);
    } else if (starts_with("https://")) {
        scheme = "https";
        rest = text.substr(8);
    } else if (starts_with("http://")) {
        scheme = "http";
        rest = text.substr(7);
    } else {
        return false;
    }
    if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) return false;
    const auto url = util::url::parse(scheme + "://" + std::string(rest));
    if (!url) return false;
    if (scheme == "http") return url->host && (*url->host == "localhost" || *url->host == "127.0.0.1");
    return url->host && !url->host->empty();
}

}  // namespace settings
