/*
 * Turns the host text of an address's authority into its serialised form through parse_host, the
 * one function here outside the anonymous namespace. Bracketed text goes to the IPv6 reader, and
 * hosts of non-special schemes are only checked and C0-escaped. Special hosts are percent-decoded,
 * checked as UTF-8, mapped to ASCII through libidn2 when needed and checked for forbidden
 * characters; when the last label reads as a number, they are rewritten as dotted IPv4. Each
 * reader returns a failure instead of a host on bad input, and both address readers return a
 * canonical text, so equal addresses serialise alike.
 */
#include "util/url_parts.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <idn2.h>

#include "util/ascii.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

// Hosts: IPv4 and IPv6 addresses, international domain names and opaque hosts.
namespace util::url {
namespace {

using ascii::hex_value;
using ascii::starts_with_ignoring_case;
using ascii::to_lower;

// These are the characters no host may hold, opaque or not. '%' is absent, so opaque hosts may
// keep their escapes.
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

// Domains also refuse all C0 controls, DEL and '%'. This matters because the text checked here has
// already been decoded and mapped.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// IPv4 ------------------------------------------------------------------------------------

// One dotted part: decimal, 0x hexadecimal or 0-prefixed octal. Values past 2^32 only
// need to be known as too big.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    // An empty part is no number, so "1..2" fails. "0x" alone reads as hex with no digits and
    // gives 0, and "08" fails because 8 is no octal digit.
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
        // Clamping at 2^40 keeps long digit runs from wrapping while the value still exceeds 255
        // and every limit parse_ipv4 checks.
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
    // A single trailing dot is dropped, so "1.2.3.4." still ends in a number, while "" or "."
    // alone does not.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // An all-digit last label counts even when it is no valid number, such as "08". So "foo.08"
    // goes to parse_ipv4 and fails instead of being kept as a domain.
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
    // The last number fills every byte the earlier ones leave, so with two parts it must stay
    // below 2^24 and with four below 256. For example, "0x7f.1" gives 127 and 1, and 1 plus 127
    // shifted by 24 serialises as 127.0.0.1.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return failure("the IPv4 address is out of range");
    std::uint64_t address = numbers.back();
    // Each leading part i is shifted by 8 * (3 - i), so the first part always lands in the top
    // byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// IPv6 ------------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view input) {
    // Reads the text between the brackets into eight 16-bit pieces. compress records the piece
    // index where "::" stood, and at() yields end_of_input past the end, so lookahead never reads
    // out of range.
    std::array<std::uint16_t, 8> pieces{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : end_of_input;
    };
    const Error bad = failure("the IPv6 address can't be read");

    // A leading colon is allowed only as "::", which sets the compress point at piece index 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != end_of_input) {
        if (piece_index == 8) return bad;
        if (at(p) == ':') {
            // The first colon of a "::" was consumed after the previous piece, so a colon here is
            // its second, and only one "::" is allowed.
            if (compress != -1) return bad;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits make a piece. A fifth digit leaves the loop still on a hex
        // digit, which the branches below refuse.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad;
            // A dot means the digits just read began an IPv4 tail, so p rewinds to read them again
            // as decimal. The tail needs two free pieces, hence the limit of 6.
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
                    // A first digit of 0 may not be followed by another digit, so "01" fails.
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
            // A colon that ends the text, as in "1:", is refused.
            if (at(p) == end_of_input) return bad;
        } else if (at(p) != end_of_input) {
            return bad;
        }
        pieces[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // The pieces read after the compress point move to the end. For "1::2", reading ends with
    // piece_index 2 and compress 1, so one swap moves the 2 from index 1 to index 7, giving
    // 1:0:0:0:0:0:0:2.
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
    // best_length starts at 1, so a single zero piece is never compressed.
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
        // The piece before the run has already written its ':', so only one more is added unless
        // the run starts the address. ignore_zero then skips the rest of the run, so
        // 1:0:0:0:0:0:0:2 becomes "[1::2]".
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
            // Leading zero digits are dropped but the last digit always stays, so 0x00ab is
            // written "ab" and 0 is written "0".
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
    // Holds the text libidn2 allocates and hands it to idn2_free when the scope ends, on every
    // return path. Copying is deleted, so the text is freed only once.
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
    // Plain ASCII names with no "xn--" label only need lower-casing. A name with an "xn--" label
    // still goes through libidn2, like a non-ASCII name.
    bool punycode_label = false;
    for (const auto label : split_dots(domain)) {
        if (starts_with_ignoring_case(label, "xn--")) punycode_label = true;
    }
    if (ascii && !punycode_label) return to_lower(domain);

    // International names: mapping, normalisation and Punycode, without the STD3 rules.
    Idn2Text result;
    // The input is NFC-normalised and mapped with nontransitional processing, so "ß" stays a
    // distinct letter instead of becoming "ss".
    const int status = idn2_to_ascii_8z(domain.c_str(), &result.text, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (status != IDN2_OK || result.text == nullptr) return failure("the host name isn't a valid international name");
    std::string out = to_lower(result.text);
    // A name that libidn2 maps to nothing is refused as empty.
    if (out.empty()) return failure("the host is empty");
    return out;
}

Result<std::string> parse_opaque_host(std::string_view input) {
    for (const char c : input) {
        if (forbidden_host(static_cast<unsigned char>(c)))
            return failure("the host holds a character hosts can't hold");
    }
    std::string out;
    // Opaque hosts keep their case and any '%' escapes; only controls and non-ASCII bytes are
    // escaped.
    encode_into(input, Set::C0, out);
    return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool special) {
    // Only a leading '[' selects IPv6, for special and opaque hosts alike. The brackets are
    // stripped before reading, and parse_ipv6 writes them back.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return failure("the IPv6 address isn't closed");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) return parse_opaque_host(input);
    // Decoding comes first, so "%41" reads as "A" and ends as "a", and an escaped "/" is caught by
    // the forbidden-character check below.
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

}  // namespace util::url
