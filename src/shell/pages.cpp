/*
 * Serves the app's built-in pages, which Pages holds Brotli-compressed. serve_page turns a request
 * path into a file name, looks it up with fallbacks that end at index.html, and either passes the
 * compressed bytes through for a caller that keeps Brotli or decompresses them. HTML answers also
 * carry a content security policy that allows scripts only from the page's own origin and the
 * listed hashes.
 */
#include "shell/pages.hpp"

#include <brotli/decode.h>

#include <memory>

#include "util/url.hpp"

namespace shell {
namespace {

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

const Asset* find(const Pages& pages, std::string_view name) {
    for (const auto& file : pages.files) {
        std::string_view path = file.path;
        // Stored paths are compared without one leading slash, so "/app.js" matches the name
        // "app.js".
        if (!path.empty() && path.front() == '/') path.remove_prefix(1);
        if (path == name) return &file;
    }
    return nullptr;
}

}  // namespace

std::string page_name(std::string_view request_path) {
    std::string_view path = request_path;
    // "/docs/" gives "docs", "/" gives "index.html", and "/a%20b.html" gives "a b.html"; decoding
    // happens before the leading slash is removed.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string name = util::url::percent_decode(path);
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (name.empty()) name = "index.html";
    return name;
}

std::string page_policy(const Pages& pages) {
    std::string policy = pages.policy;
    // With a policy "P" and one hash "H", the result is "P; script-src 'self' H".
    if (!policy.empty()) policy += "; ";
    policy += "script-src 'self'";
    for (const auto& hash : pages.script_hashes) policy += " " + hash;
    return policy;
}

std::string content_type_for(std::string_view name) {
    struct Kind {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html"},  {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},    {".json", "application/json"}, {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"}, {".png", "image/png"},         {".svg", "image/svg+xml"},
        {".webp", "image/webp"}, {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    };
    // The first suffix in table order wins, and matching is case-sensitive, so ".PNG" gets
    // application/octet-stream.
    for (const auto& kind : kinds)
        if (ends_with(name, kind.extension)) return std::string(kind.type);
    return "application/octet-stream";
}

util::Result<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return util::Error{"the Brotli decoder couldn't be created"};
    std::string out;
    std::size_t available_in = data.size();
    const std::uint8_t* next_in = data.data();
    std::uint8_t buffer[65536];
    // All input is given at once, so needing more input can only mean the data ended early.
    for (;;) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        const auto result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Output is appended before the result is checked, so a run that fills the buffer and
        // needs more output loses nothing.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return util::Error{"the compressed page file is truncated"};
        return util::Error{std::string("the compressed page file is damaged (") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())) + ")"};
    }
}

PageAnswer serve_page(const Pages& pages, std::string_view request_path, bool keep_brotli) {
    const std::string name = page_name(request_path);
    const Asset* file = find(pages, name);
    std::string answered = name;
    // Tries the name, then name.html, then name/index.html, then index.html; "about" finds
    // about.html, and an unknown name gets index.html, so a 404 comes only when even that is
    // missing. answered follows the candidate that was tried, which sets the content type.
    for (const std::string& candidate : {name + ".html", name + "/index.html", std::string("index.html")}) {
        if (file) break;
        file = find(pages, candidate);
        answered = candidate;
    }
    PageAnswer answer;
    if (!file) {
        answer.status = 404;
        answer.content_type = "text/plain";
        return answer;
    }
    answer.path = answered;
    answer.content_type = content_type_for(answered);
    // Only HTML answers carry the script policy.
    if (ends_with(answered, ".html")) answer.policy = page_policy(pages);
    if (keep_brotli) {
        answer.brotli = true;
        // The compressed bytes go out as stored, with brotli set so the caller can label the
        // encoding.
        answer.body.assign(reinterpret_cast<const char*>(file->brotli.data()), file->brotli.size());
        return answer;
    }
    auto body = brotli_decompress(file->brotli);
    if (!body) {
        // The whole answer is reset, so the found file's path, type and policy don't carry over
        // into the 500.
        answer = PageAnswer{};
        answer.status = 500;
        answer.content_type = "text/plain";
        answer.body = body.error().text;
        return answer;
    }
    answer.body = std::move(*body);
    return answer;
}

}  // namespace shell
