/*
 * Routes requests that reach a Connection on the pages host and the wallpaper host. The one-time
 * `/launch` address trades a launch token for the window's cookie, and every later route checks
 * that cookie through `authorised_window`. Command calls also need the pages origin, the event
 * stream needs the cookie of the window it names, and a page file gets the window's initialisation
 * script tag put in front. Wallpaper requests go to the app's scheme handler, and the answer is
 * posted back to the I/O thread. The window table is shared with the server and is only read or
 * changed under `server_.mutex`.
 */
#include "shell/loopback/connection.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "shell/loopback/credentials.hpp"
#include "shell/loopback/page_files.hpp"
#include "util/url.hpp"

namespace shell::loopback {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The value of one query parameter, percent-decoded; empty when absent.
std::string query_value(std::string_view query, std::string_view name) {
    // Pairs are split on '&' and the name is compared as it came, not decoded, and the first match
    // wins. For example "x=1&window=main" gives "main", and a bare "window" gives "".
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string() : util::url::percent_decode(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

// Every Cookie field of the request is collected, because a request may carry several. The window
// table is read under the server mutex, the same lock that guards its changes elsewhere.
std::optional<std::string> Connection::authorised_window(const http::request_header<>& request,
                                                         std::optional<std::string_view> wanted) const {
    std::vector<std::string_view> cookies;
    const auto [first, last] = request.equal_range(http::field::cookie);
    for (auto field = first; field != last; ++field) cookies.push_back(field->value());
    std::lock_guard lock(server_.mutex);
    return window_with_cookie(cookies, server_.windows, wanted);
}

void Connection::serve_pages() {
    const Request& request = header_->get();
    const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    // Launch is checked before any cookie, because this is the response that hands the cookie out.
    if (get && path_ == "/launch") return launch();
    if (request.method() == http::verb::post && path_ == invoke_path) {
        // A call comes from a page of ours: its origin and its window's cookie, before its body.
        if (request[http::field::origin] != server_.origin(pages_host)) return refuse(http::status::forbidden);
        if (!authorised_window(request, std::nullopt)) return refuse(http::status::forbidden);
        // A credentialed connection is spared when `admit` makes room past the connection limit.
        credentialed_ = true;
        return read_call_body();
    }
    // Past this point only GET and HEAD are served. A POST to any path but the call path, or any
    // other method, is refused.
    if (!get) return refuse(http::status::forbidden);
    if (path_ == stream_path) {
        const std::string label = query_value(query_, "window");
        // A missing label gives "", which is passed on to `authorised_window` as it is.
        if (!authorised_window(request, std::string_view(label))) return refuse(http::status::forbidden);
        credentialed_ = true;
        return open_stream(label);
    }
    if (!authorised_window(request, std::nullopt)) return refuse(http::status::forbidden);
    credentialed_ = true;
    std::string init_script;
    // The init script is copied out under the lock. An unknown window gives "", so its page is
    // served without a script tag.
    const std::string window = query_value(query_, "window");
    {
        std::lock_guard lock(server_.mutex);
        if (const auto it = server_.windows.find(window); it != server_.windows.end())
            init_script = it->second.init_script;
    }
    if (path_ == init_script_path) {
        // The script path answers 404 for a window with no initialisation script.
        if (init_script.empty()) return answer(http::status::not_found, "", "text/plain");
        return answer(http::status::ok, init_script, "text/javascript");
    }
    auto page = window_page(server_.pages, path_, accepts_brotli(request[http::field::accept_encoding]), window,
                            !init_script.empty());
    if (!page) return answer(http::status::internal_server_error, page.error().text, "text/plain");
    // A window's page on its way: it opens its stream once its scripts have run.
    if (page->policy && page->status == 200 && !window.empty() &&
        authorised_window(request, std::string_view(window))) {
        std::lock_guard lock(server_.mutex);
        if (const auto it = server_.windows.find(window); it != server_.windows.end())
            it->second.loading = std::chrono::steady_clock::now();
    }
    auto response = make_response(static_cast<http::status>(page->status), std::move(page->body), page->content_type);
    if (page->policy) response->set("Content-Security-Policy", *page->policy);
    if (page->brotli) response->set(http::field::content_encoding, "br");
    // The body may be Brotli or plain depending on Accept-Encoding, so caches must key on that
    // header.
    response->set(http::field::vary, "Accept-Encoding");
    send(response);
}

void Connection::launch() {
    const std::string token = query_value(query_, "token");
    std::optional<std::string> label;
    std::string secret;
    std::string page;
    {
        std::lock_guard lock(server_.mutex);
        // The token is used and the entry is read under one lock, so the secret and page belong to
        // the same window the token named.
        label = use_launch_token(server_.windows, token);
        if (label) {
            const WindowEntry& entry = server_.windows.at(*label);
            secret = entry.secret;
            page = entry.page;
        }
    }
    if (!label) return refuse(http::status::forbidden);
    // Used: the file that carried the address goes.
    std::error_code ignored;
    // A failed removal is ignored, because the token is already used up either way.
    std::filesystem::remove(server_.launch_file(*label), ignored);
    // For example, page "index.html" and label "main" forward to "/index.html?window=main", and
    // that request arrives with the cookie set here.
    auto response = make_response(http::status::ok, forward_page("/" + page + "?window=" + *label), "text/html");
    response->set(http::field::set_cookie, window_cookie(*label, secret));
    send(response);
}

void Connection::serve_wallpaper() {
    const Request& request = header_->get();
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return refuse(http::status::forbidden);
    const std::string prefix = "/" + server_.wallpaper_segment;
    // For example, a segment of "s" lets "/s/a.png" through and passes "/a.png" on, because the
    // slash after the prefix is kept.
    if (!path_.starts_with(prefix + "/")) return refuse(http::status::forbidden);
    // The per-run segment stands in for a credential, so only a path that carries it marks the
    // connection.
    credentialed_ = true;
    SchemeRequest scheme{path_.substr(prefix.size()), query_};
    auto poster = server_.poster;
    // The app's handler may take any length of time to answer, so this connection gets no deadline
    // while it waits.
    stream_.expires_never();
    server_.app.handle_scheme(
        "wallpaper", std::move(scheme), [poster, self = shared_from_this()](SchemeResponse result) {
            // The handler's callback may run on any thread. Posting it brings the response back to
            // the I/O thread, and `self` keeps the connection alive until then.
            poster->post([self, result = std::move(result)]() mutable {
                // The last Content-Type header wins. Every other header is copied onto the
                // response unchanged.
                std::string type = "application/octet-stream";
                for (const auto& [name, value] : result.headers)
                    if (name == "Content-Type") type = value;
                auto response =
                    self->make_response(static_cast<http::status>(result.status), std::move(result.body), type);
                for (const auto& [name, value] : result.headers)
                    if (name != "Content-Type") response->set(name, value);
                self->send(response);
            });
        });
}

}  // namespace shell::loopback
