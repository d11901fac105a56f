/*
 * Parses an address string into a Url with a state machine that reads one character at a time,
 * optionally resolving it against a base Url, and writes a Url back out as text. basic_parse
 * checks UTF-8 and cleans the input, then steps a pointer through it. States move the pointer back
 * to reread a character or forward to consume an extra one, and the loop visits one position past
 * the end so each state sees end_of_input. Only http, https and webcal are accepted, with http and
 * https treated as special. feed_url builds on parse and keeps only feed addresses, mapping webcal
 * to https.
 */
#include "util/url.hpp"

#include <array>
#include <cstddef>

#include "util/ascii.hpp"
#include "util/url_parts.hpp"
#include "util/utf8.hpp"

// The address parser: the state machine that reads an address, alone or against a base.
namespace util::url {

namespace {

using ascii::equals_ignoring_case;
using ascii::lower;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }
// webcal is accepted but isn't special: it takes the non-special branches, including an opaque
// path.
bool is_supported_scheme(std::string_view scheme) { return is_special_scheme(scheme) || scheme == "webcal"; }

// Paths -----------------------------------------------------------------------------------

bool single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

// The segment buffer holds percent-encoded text, so the dot tests also match the encoded forms, in
// any letter case.
bool double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

// Popping from an empty path leaves it empty, so ".." above the root stays at the root.
void shorten(std::vector<std::string>& path) {
    if (!path.empty()) path.pop_back();
}

// The state machine ---------------------------------------------------------------------

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Drops leading and trailing bytes up to 0x20, then removes tabs, line feeds and carriage returns
// anywhere in the input. Example: " a\tb\n" becomes "ab".
std::string trim_and_strip(std::string_view input) {
    std::size_t start = 0, end = input.size();
    while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
    }
    return out;
}

// base is null for an absolute parse. The Relative and RelativeSlash states read base without
// checking it, which is sound only because they are reached just when base is non-null.
Result<Url> basic_parse(std::string_view raw, const Url* base) {
    if (!utf8::valid(raw)) return failure("the address isn't valid UTF-8");
    const std::string input = trim_and_strip(raw);
    const auto size = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // pointer can go to -1 or to size, one past the last byte; char_at answers end_of_input for
    // both.
    std::ptrdiff_t pointer = 0;

    const auto char_at = [&](std::ptrdiff_t i) -> int {
        return (i >= 0 && i < size) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : end_of_input;
    };
    const auto remaining_starts_with = [&](char c) { return char_at(pointer + 1) == c; };

    // The break comes after the switch, so a state that sees end_of_input and steps the pointer
    // back hands end_of_input to the next state as well.
    for (;; ++pointer) {
        const int c = char_at(pointer);
        const bool special = url.special();
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer += lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    // Stepping back makes the loop's ++pointer hand this same character to the
                    // next state.
                    --pointer;
                }
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    if (!is_supported_scheme(buffer))
                        return failure("the address's scheme isn't http, https or webcal");
                    url.scheme = std::exchange(buffer, {});
                    // A special scheme equal to the base's scheme may still be relative, as in
                    // "http:x" against an http base.
                    if (url.special() && base != nullptr && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        state = State::PathOrAuthority;
                        // Consumes the '/' just checked, so PathOrAuthority goes to Authority only
                        // on a second '/'.
                        ++pointer;
                    } else {
                        url.opaque_path = "";
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    // No valid scheme was found, so the whole input is reread from the start as a
                    // reference without a scheme; ++pointer brings the pointer to 0.
                    pointer = -1;
                }
                break;

            case State::NoScheme:
                // A base with an opaque path can only take a reference that is a fragment alone.
                if (base == nullptr || (base->opaque_path && c != '#')) return failure("the address isn't absolute");
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::Fragment;
                } else {
                    state = State::Relative;
                    --pointer;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = State::Relative;
                    --pointer;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::Relative:
                url.scheme = base->scheme;
                // A path that starts with a slash replaces the base's authority or path; anything
                // else inherits the base's authority, path and query. Input that ends here keeps
                // all of them.
                if (c == '/' || (url.special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    } else if (c != end_of_input) {
                        url.query.reset();
                        // A relative segment replaces the base's last segment: "c" against path
                        // ["a","b"] leads to ["a","c"].
                        shorten(url.path);
                        state = State::Path;
                        --pointer;
                    }
                }
                break;

            case State::RelativeSlash:
                if (url.special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                // Expects "//" and skips the second slash; otherwise the character is reread.
                // Either way, IgnoreSlashes then skips any further run of '/' or '\'.
                if (c == '/' && remaining_starts_with('/'))
                    ++pointer;
                else
                    --pointer;
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // A later '@' means the earlier one belonged to the credentials, so it is put
                    // back as "%40" ahead of the new text.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (const char b : buffer) {
                        // Only the first ':' splits the username from the password; later colons
                        // are encoded into the password.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        encode_into(std::string_view(&b, 1), Set::Userinfo,
                                    password_token_seen ? url.password : url.username);
                    }
                    buffer.clear();
                } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return failure("the address has credentials but no host");
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
                // Brackets are tracked so that colons inside them stay part of the host instead of
                // starting a port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return failure("the address has no host");
                    auto host = parse_host(buffer, special);
                    if (!host) return host.error();
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    // Only special schemes require a host; a non-special scheme may parse an empty
                    // one.
                    if (special && buffer.empty()) return failure("the address has no host");
                    auto host = parse_host(buffer, special);
                    if (!host) return host.error();
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (const char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return failure("the address's port is over 65535");
                        }
                        if (default_port(url.scheme) == port)
                            url.port.reset();
                        else
                            url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer;
                } else {
                    return failure("the address's port isn't a number");
                }
                break;

            case State::PathStart:
                // For special schemes a leading '/' or '\' is consumed, and any other character
                // starts the first segment.
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != end_of_input) {
                    state = State::Path;
                    if (c != '/') --pointer;
                }
                break;

            case State::Path:
                if (c == end_of_input || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    // ".." removes the last segment. At the end of the path it also adds an empty
                    // segment, so "/a/b/.." gives ["a",""], written back out as "/a/". A "."
                    // before a slash adds nothing, and an empty segment is kept.
                    if (double_dot(buffer)) {
                        shorten(url.path);
                        if (!slash) url.path.emplace_back();
                    } else if (single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!single_dot(buffer)) {
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    // Each character is encoded into the segment as it comes; the whole segment is
                    // judged only at its terminator.
                    encode_into(std::string_view(input).substr(static_cast<std::size_t>(pointer), 1), Set::Path,
                                buffer);
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != end_of_input) {
                    encode_into(std::string_view(input).substr(static_cast<std::size_t>(pointer), 1), Set::C0,
                                *url.opaque_path);
                }
                break;

            // Query characters are collected raw and encoded together at '#' or at the end, with a
            // set chosen by whether the scheme is special.
            case State::Query:
                if (c == '#' || c == end_of_input) {
                    encode_into(buffer, special ? Set::SpecialQuery : Set::Query, *url.query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Fragment:
                if (c != end_of_input) {
                    encode_into(std::string_view(input).substr(static_cast<std::size_t>(pointer), 1), Set::Fragment,
                                *url.fragment);
                }
                break;
        }
        // The loop ends only after the position one past the last byte has been handled.
        if (pointer >= size) break;
    }
    return url;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

// Each path segment is preceded by '/', so an empty path gives "". An opaque path is returned as
// it stands.
std::string Url::pathname() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // Credentials are written only when one of them is non-empty, and the ':' only when there
        // is a password.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    }
    // Without a host, a path starting with an empty segment would be written as "//…" and read
    // back as an authority. Adding "/." keeps it a path: ["","x"] gives "webcal:/.//x".
    if (!host && !opaque_path && path.size() > 1 && path.front().empty()) out += "/.";
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse(std::string_view input) { return basic_parse(input, nullptr); }

Result<Url> parse(std::string_view input, const Url& base) { return basic_parse(input, &base); }

// Accepts only http, https and webcal addresses that have a host, and answers their canonical
// text, or none.
std::optional<std::string> feed_url(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = util::utf8::next(text, i);
        // Any whitespace or control character anywhere rejects the text, instead of leaving
        // trim_and_strip to remove it.
        if (util::utf8::is_white_space(c.point) || util::utf8::is_control(c.point)) return std::nullopt;
        i += c.length;
    }
    std::string scheme;
    std::string_view rest;
    if (util::ascii::starts_with_ignoring_case(text, "webcal://")) {
        scheme = "https";
        rest = text.substr(9);
    } else if (util::ascii::starts_with_ignoring_case(text, "https://")) {
        scheme = "https";
        rest = text.substr(8);
    } else if (util::ascii::starts_with_ignoring_case(text, "http://")) {
        scheme = "http";
        rest = text.substr(7);
    } else {
        return std::nullopt;
    }
    // A third slash or a backslash right after "//" is refused here; otherwise the special-scheme
    // parse would skip it.
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) return std::nullopt;
    const auto url = parse(scheme + "://" + std::string(rest));
    if (!url || !url->host) return std::nullopt;
    // Plain http is accepted only for localhost or 127.0.0.1.
    if (scheme == "http" && *url->host != "localhost" && *url->host != "127.0.0.1") return std::nullopt;
    if (url->host->empty()) return std::nullopt;
    return url->href();
}

}  // namespace util::url
