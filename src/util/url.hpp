#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

// Web addresses as browsers read them: parsing and serialisation of http, https and
// webcal addresses, resolving a redirect's Location against the address it came
// from, and form encoding of query strings.
namespace util::url {

// A parsed address. Every text is already in its serialised (escaped) form.
struct Url {
    std::string scheme;  // lower case: "http", "https" or "webcal"
    std::string username;
    std::string password;
    std::optional<std::string> host;    // lower-case domain, dotted IPv4, "[v6]", or opaque; none without an authority
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::vector<std::string> path;      // segments; unused when opaque_path is set
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    // http and https: hosts are domains or addresses, "\" separates path segments,
    // and the default port is left out.
    bool special() const;
    // The whole address, as a browser's href writes it.
    std::string href() const;
    // The path as written in href: "/" and the segments, or the opaque path.
    std::string pathname() const;

    bool operator==(const Url&) const = default;
};

// Parses an absolute address. Schemes other than http, https and webcal are refused,
// as is text that is not valid UTF-8.
Result<Url> parse(std::string_view input);

// Parses `input` relative to `base`, as a redirect's Location is read.
Result<Url> parse(std::string_view input, const Url& base);

// Decodes %XX sequences; a malformed sequence is kept as written.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded serialisation of one text: a space becomes "+",
// every byte other than letters, digits and "*-._" becomes %XX.
std::string form_encode(std::string_view text);

// name=value pairs joined by "&", each side form-encoded, in the given order.
std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);

// A calendar feed's address as it is fetched and hashed, or none when it is refused: no
// white space or control characters; webcal:// reads as https://; http only to this PC.
std::optional<std::string> feed_url(std::string_view text);

}  // namespace util::url
