/*
 * Performs HTTP and HTTPS GETs through libcurl, with each hop on a fresh easy handle and redirects
 * followed by hand. `fetch` sets one deadline, then loops: `fetch_once` configures a handle whose
 * callbacks `on_header` and `on_body` fill a `Hop`, and `fetch` turns that hop into a redirect to
 * follow, a final `Answer` or a short error text. `get` adds the HTTPS-only redirect rule and
 * demands a 200, and `text` adds a UTF-8 check on top. `service_override` and
 * `service_from_environment` vet service addresses that come from environment variables.
 */
#include "net.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "util/ascii.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"
#include "util/version.hpp"

namespace net {

namespace {

// Built once, during static initialisation, from the project version; every hop sends it.
const std::string user_agent = "Mirevane/" + std::string(util::project_version);

// `curl_easy_init` may return null, so `fetch_once` checks `handle` before using it, and the
// destructor frees only a handle that exists.
struct EasyHandle {
    CURL* handle = curl_easy_init();
    EasyHandle() = default;
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;
    ~EasyHandle() {
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

// What one hop delivered: the final status line, its Location, and the body so far.
struct Hop {
    // The caller's cap on body bytes, checked by `on_body` against each incoming piece.
    std::uint64_t limit = 0;
    // 0 until a status line is parsed; each new status line resets it, so after interim responses
    // it holds the last status seen.
    long status = 0;
    // Set at the blank line that ends a final (status 200 or above) header block. `fetch` relies
    // on it to trust `status` and to tell a body-reading failure from a connection failure.
    bool headers_done = false;
    std::optional<std::string> location;
    std::string body;
    // Set when a piece would pass `limit`; `fetch` checks it before anything else, because the
    // aborted transfer also yields an error code.
    bool over_limit = false;
};

// 300 and 304 are left out, so `fetch` returns them as the answer instead of following them.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string trim(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(start, end - start));
}

// libcurl calls this once per header line, including the status line and the blank line. Returning
// anything other than the line's length aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) response's headers are forgotten.
        hop.status = 0;
        hop.location.reset();
        // Reads the digits after the first space: "HTTP/1.1 302 Found" gives 302. The loop stops
        // once the value passes 999, so a long run of digits can't overflow.
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            long status = 0;
            for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
                status = status * 10 + (line[i] - '0');
                if (status > 999) break;
            }
            hop.status = status;
        }
        return line.size();
    }
    // For a 1xx status the block ends without setting `headers_done`, and the next status line
    // starts over. For a final non-200 status, returning 0 stops before any body is fetched.
    if (line == "\r\n" || line == "\n") {
        if (hop.status >= 200) {
            hop.headers_done = true;
            // Only a 200 has its body read; anything else answers with its status alone.
            if (hop.status != 200) return 0;
        }
        return line.size();
    }
    constexpr std::string_view name = "location:";
    // The name is matched without regard to case. If several Location lines arrive, the last one
    // wins.
    if (util::ascii::starts_with_ignoring_case(line, name)) hop.location = trim(line.substr(name.size()));
    return line.size();
}

// A piece that would push the body past the limit is refused whole, which aborts the transfer.
// With a limit of 1048576, a body of 1048000 bytes and a 1000-byte piece, the piece is refused and
// `over_limit` is set.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t piece = size * count;
    if (hop.body.size() + piece > hop.limit) {
        hop.over_limit = true;
        return 0;
    }
    hop.body.append(data, piece);
    return piece;
}

// This and the next function group result codes so that `describe_error` can give a short, uniform
// text for time-outs and connection or TLS failures.
bool is_timeout(CURLcode code) { return code == CURLE_OPERATION_TIMEDOUT; }

bool is_connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_INTERFACE_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
        case CURLE_PROXY: return true;
        default: return false;
    }
}

// Gives null for any code not listed; `status_text` turns that into "<unknown status code>".
const char* reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return nullptr;
    }
}

const util::Error address_error{"the address isn't a valid http or https address"};

// One GET of one address within `remaining`; fills `hop`.
struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
};

// Redirects are switched off here so that `fetch` sees each 3xx and decides itself. The timeout is
// at least 1 ms, because 0 would mean no time limit to libcurl. NOSIGNAL keeps the timeout from
// using signals when fetches run on worker threads.
CURLcode fetch_once(const std::string& address, std::chrono::milliseconds remaining, const Transport& transport,
                    const std::vector<std::string>& headers, Hop& hop) {
    EasyHandle easy;
    if (easy.handle == nullptr) return CURLE_FAILED_INIT;
    HeaderList header_list;
    for (const auto& header : headers) {
        // On failure `curl_slist_append` returns null and leaves the old list as it was, so
        // `header_list` still frees what was built.
        curl_slist* grown = curl_slist_append(header_list.list, header.c_str());
        if (grown == nullptr) return CURLE_OUT_OF_MEMORY;
        header_list.list = grown;
    }
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining.count())));
    // Hides a proxy's CONNECT reply headers, so `on_header` sees only the server's status lines.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    if (header_list.list != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.list);
    // Clearing CAPATH makes the given file the only trust store for this call.
    if (!transport.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, transport.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    return curl_easy_perform(h);
}

}  // namespace

// `call_once` makes sure concurrent first fetches run the global setup only once.
void init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Takes an int so that the header needs no libcurl types; the value is a `CURLcode`.
std::string describe_error(int code) {
    const auto curl_code = static_cast<CURLcode>(code);
    if (is_timeout(curl_code)) return "it timed out";
    if (is_connect_failure(curl_code)) return "couldn't connect";
    // The library's fixed text for the code; unlike its error buffer it never names the address.
    return curl_easy_strerror(curl_code);
}

std::string describe_body_error(int code) {
    const auto curl_code = static_cast<CURLcode>(code);
    if (is_timeout(curl_code) || is_connect_failure(curl_code)) return describe_error(code);
    return "error reading the reply body: " + describe_error(code);
}

std::string status_text(long status) {
    const char* reason = reason_phrase(status);
    return "it answered " + std::to_string(status) + " " + (reason != nullptr ? reason : "<unknown status code>");
}

// 1048576 gives "over 1 MB"; 1572864 is not a whole number of MiB, so it gives "over 1572864
// bytes".
std::string over_limit_text(std::uint64_t limit) {
    constexpr std::uint64_t mebibyte = 1048576;
    if (limit >= mebibyte && limit % mebibyte == 0) {
        return "the reply is over " + std::to_string(limit / mebibyte) + " MB";
    }
    return "the reply is over " + std::to_string(limit) + " bytes";
}

// `visited` holds the requested address first, so with an allowance of 2, redirects are followed
// at sizes 1 and 2 and refused at size 3. Every address so far and the next one must all be https.
bool https_redirects(std::uint8_t allowance, const std::vector<util::url::Url>& visited, const util::url::Url& next) {
    if (visited.size() > allowance) return false;
    if (next.scheme != "https") return false;
    return std::all_of(visited.begin(), visited.end(), [](const util::url::Url& u) { return u.scheme == "https"; });
}

// A single deadline covers every hop. Each hop gets only what is left of it, so a chain of
// redirects can't stretch the timeout.
util::Result<Answer> fetch(std::chrono::milliseconds timeout, std::uint64_t limit, const Request& request,
                           std::string_view address, const Transport& transport) {
    init();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto parsed = util::url::parse(address);
    if (!parsed || !parsed->special()) return address_error;
    std::vector<util::url::Url> visited{*parsed};

    for (;;) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Uses the same words as `describe_error` gives for a libcurl time-out.
        if (remaining.count() <= 0) return util::Error{"it timed out"};

        Hop hop;
        hop.limit = limit;
        const CURLcode code = fetch_once(visited.back().href(), remaining, transport, request.headers, hop);

        // Checked before the status, because on this path the body was cut short on purpose.
        if (hop.over_limit) return util::Error{over_limit_text(limit)};
        // A known, final non-200 status wins over libcurl's error code, since `on_header` aborted
        // the transfer itself.
        if (hop.headers_done && hop.status != 200) {
            if (request.follow && is_redirect(hop.status) && hop.location) {
                // A relative Location is resolved against the address of the hop that sent it.
                auto next = util::url::parse(*hop.location, visited.back());
                if (next && request.follow(visited, *next)) {
                    visited.push_back(std::move(*next));
                    continue;
                }
            }
            // A redirect that isn't followed, or any other status, becomes the answer with an
            // empty body.
            return Answer{hop.status, {}};
        }
        if (code == CURLE_OK) return Answer{hop.status, std::move(hop.body)};
        // If the headers were complete, the failure happened while the body was being read.
        return util::Error{hop.headers_done ? describe_body_error(code) : describe_error(code)};
    }
}

util::Result<std::string> get(std::chrono::milliseconds timeout, std::uint64_t limit, std::uint8_t redirects,
                              std::string_view address, const Transport& transport) {
    Request request;
    // With no redirects allowed, `follow` stays empty and `fetch` never follows one.
    if (redirects > 0) {
        request.follow = [redirects](const std::vector<util::url::Url>& visited, const util::url::Url& next) {
            return https_redirects(redirects, visited, next);
        };
    }
    auto answer = fetch(timeout, limit, request, address, transport);
    if (!answer) return answer.error();
    if (answer->status != 200) return util::Error{status_text(answer->status)};
    return std::move(answer->body);
}

util::Result<std::string> text(std::string_view address, const Transport& transport) {
    auto body =
        get(std::chrono::duration_cast<std::chrono::milliseconds>(text_timeout), text_limit, 0, address, transport);
    if (!body) return body;
    // A reply that isn't valid UTF-8 in full is refused, even if its status was 200.
    if (!util::utf8::valid(*body)) return util::Error{"the reply isn't text"};
    return body;
}

util::Result<std::optional<std::string>> service_from_environment(const std::optional<std::string>& value,
                                                                  std::string_view name) {
    // Unset or empty means no override, which is a success holding no address.
    if (!value || value->empty()) return std::optional<std::string>{};
    if (auto address = service_override(*value)) return address;
    return util::Error{"Ignoring " + std::string(name) +
                       ": only an https address, or http on this PC, can stand in; the service stays off."};
}

// The text is captured by value, so the returned function does not depend on `name` once this call
// returns.
TextFetch refused_fetch(std::string_view name) {
    return [text = std::string(name) + " can't stand in for it"](const std::string&) -> util::Result<std::string> {
        return util::Error{text};
    };
}

std::optional<std::string> service_override(std::string_view text) {
    auto parsed = util::url::parse(text);
    if (!parsed || !parsed->host) return std::nullopt;
    if (!parsed->username.empty() || !parsed->password.empty() || parsed->query || parsed->fragment) {
        return std::nullopt;
    }
    const std::string& host = *parsed->host;
    const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
    if (parsed->scheme != "https" && !(parsed->scheme == "http" && loopback)) return std::nullopt;
    std::string address = parsed->href();
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

}  // namespace net
