#include "util/url.hpp"

#include <array>
#include <cstddef>

#include <idn2.h>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace util::url {

namespace {

using ascii::equals_ignoring_case;
using ascii::hex_value;
using ascii::lower;
using ascii::starts_with_ignoring_case;
using ascii::to_lower;

constexpr int end_of_input = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The percent-encode sets, each a superset of the one before.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::C0: return false;
        case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::SpecialQuery: return in_set(c, Set::Query) || c == '\'';
        case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case Set::Userinfo:
            return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

void percent_encode_byte(unsigned char c, std::string& out) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

void encode_into(std::string_view text, Set set, std::string& out) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set))
            percent_encode_byte(c, out);
        else
            out += ch;
    }
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }
bool is_supported_scheme(std::string_view scheme) { return is_special_scheme(scheme) || scheme == "webcal"; }

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

Error failure(std::string text) { return Error{std::move(text)}; }

// IPv4 ------------------------------------------------------------------------------------

// One dotted part: decimal, 0x hexadecimal or 0-prefixed octal. Values past 2^32 only
// need to be known as too big.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        int digit = -1;
        if ((radix == 10 && is_digit(c)) || (radix == 8 && c >= '0' && c <= '7'))
            digit = c - '0';
        else if (radix == 16 && is_hex(c))
            digit = hex_value(c);
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return failure("the IPv4 address has too many parts");
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = ipv4_number(part);
        if (!number) return failure("the IPv4 address has a part that isn't a number");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return failure("the IPv4 address has a part over 255");
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return failure("the IPv4 address is out of range");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// IPv6 ------------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> pieces{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : end_of_input;
    };
    const Error bad = failure("the IPv6 address can't be read");

    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != end_of_input) {
        if (piece_index == 8) return bad;
        if (at(p) == ':') {
            if (compress != -1) return bad;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad;
            p -= static_cast<std::size_t>(length);
            if (piece_index > 6) return bad;
            int numbers_seen = 0;
            while (at(p) != end_of_input) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return bad;
                }
                if (!is_digit(at(p))) return bad;
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return bad;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return bad;
                    ++p;
                }
                pieces[static_cast<std::size_t>(piece_index)] =
                    static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return bad;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == end_of_input) return bad;
        } else if (at(p) != end_of_input) {
            return bad;
        }
        pieces[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(pieces[static_cast<std::size_t>(piece_index)],
                      pieces[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return bad;
    }

    // The first longest run of two or more zero pieces is written as "::".
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (pieces[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore_zero && pieces[static_cast<std::size_t>(i)] == 0) continue;
        ignore_zero = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        static constexpr char digits[] = "0123456789abcdef";
        const unsigned piece = pieces[static_cast<std::size_t>(i)];
        std::string hex;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            if (hex.empty() && digit == 0 && shift != 0) continue;
            hex += digits[digit];
        }
        out += hex;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Hosts -----------------------------------------------------------------------------------

struct Idn2Text {
    char* text = nullptr;
    Idn2Text() = default;
    Idn2Text(const Idn2Text&) = delete;
    Idn2Text& operator=(const Idn2Text&) = delete;
    ~Idn2Text() { idn2_free(text); }
};

Result<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (const char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    bool punycode_label = false;
    for (const auto label : split_dots(domain)) {
        if (starts_with_ignoring_case(label, "xn--")) punycode_label = true;
    }
    if (ascii && !punycode_label) return to_lower(domain);

    // International names: mapping, normalisation and Punycode, without the STD3 rules.
    Idn2Text result;
    const int status = idn2_to_ascii_8z(domain.c_str(), &result.text, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (status != IDN2_OK || result.text == nullptr) return failure("the host name isn't a valid international name");
    std::string out = to_lower(result.text);
    if (out.empty()) return failure("the host is empty");
    return out;
}

Result<std::string> parse_opaque_host(std::string_view input) {
    for (const char c : input) {
        if (forbidden_host(static_cast<unsigned char>(c)))
            return failure("the host holds a character hosts can't hold");
    }
    std::string out;
    encode_into(input, Set::C0, out);
    return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return failure("the IPv6 address isn't closed");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) return parse_opaque_host(input);
    const std::string domain = percent_decode(input);
    if (!utf8::valid(domain)) return failure("the host isn't valid UTF-8");
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    for (const char c : *ascii) {
        if (forbidden_domain(static_cast<unsigned char>(c)))
            return failure("the host holds a character hosts can't hold");
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// Paths -----------------------------------------------------------------------------------

bool single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

bool double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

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

Result<Url> basic_parse(std::string_view raw, const Url* base) {
    if (!utf8::valid(raw)) return failure("the address isn't valid UTF-8");
    const std::string input = trim_and_strip(raw);
    const auto size = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::ptrdiff_t pointer = 0;

    const auto char_at = [&](std::ptrdiff_t i) -> int {
        return (i >= 0 && i < size) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : end_of_input;
    };
    const auto remaining_starts_with = [&](char c) { return char_at(pointer + 1) == c; };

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
                    if (url.special() && base != nullptr && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.opaque_path = "";
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    pointer = -1;
                }
                break;

            case State::NoScheme:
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
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (const char b : buffer) {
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
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return failure("the address has no host");
                    auto host = parse_host(buffer, special);
                    if (!host) return host.error();
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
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
        if (pointer >= size) break;
    }
    return url;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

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
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (!host && !opaque_path && path.size() > 1 && path.front().empty()) out += "/.";
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse(std::string_view input) { return basic_parse(input, nullptr); }

Result<Url> parse(std::string_view input, const Url& base) { return basic_parse(input, &base); }

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ')
            out += '+';
        else if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out += ch;
        else
            percent_encode_byte(c, out);
    }
    return out;
}

std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += form_encode(name);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

std::optional<std::string> feed_url(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = util::utf8::next(text, i);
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
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) return std::nullopt;
    const auto url = parse(scheme + "://" + std::string(rest));
    if (!url || !url->host) return std::nullopt;
    if (scheme == "http" && *url->host != "localhost" && *url->host != "127.0.0.1") return std::nullopt;
    if (url->host->empty()) return std::nullopt;
    return url->href();
}

}  // namespace util::url
