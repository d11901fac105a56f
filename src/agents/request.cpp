/*
 * Reads one HTTP/1.1 request from a Conn through the Buffered window, checks it and answers it.
 * exchange runs read_head, check, an optional 100 Continue, read_body, then a JSON read shaped to
 * the endpoint, and answers 204. Every failure goes through refuse, which answers, drains and
 * shuts the connection down. Header size is bounded by one budget consumed line by line. Body size
 * is bounded by a limit checked against Content-Length before any body byte is read.
 */
#include "agents/request.hpp"

#include <algorithm>
#include <cstring>

#include "sessions.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace agents {
namespace {

// Covers the codes this file answers; any other code is labelled "Error".
std::string_view reason(int code) {
    switch (code) {
        case 100: return "Continue";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        default: return "Error";
    }
}

// Compares every byte whatever the first difference, so the time taken tells nothing.
bool same_secret(std::string_view given, std::string_view expected) {
    // An empty expected token matches nothing. A length mismatch returns at once, so only the
    // length shows in the timing.
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference = static_cast<unsigned char>(
            difference | (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i])));
    }
    return difference == 0;
}

// Answers an error, then reads a little of what the peer still sends, so it sees the
// answer instead of a reset.
void refuse(Buffered& in, int code) {
    respond(in.conn(), code);
    // The shorter deadline keeps a peer that stalls or keeps sending from holding the thread. The
    // drain also stops at the end of the stream, on an error, or after drain_limit bytes.
    in.conn().set_deadline_in(drain_deadline);
    std::size_t drained = 0;
    while (drained < drain_limit) {
        auto bytes = in.peek();
        if (!bytes || bytes->empty()) break;
        const std::size_t take = std::min(bytes->size(), drain_limit - drained);
        in.consume(take);
        drained += take;
    }
    in.conn().shutdown();
}

util::Result<std::string> read_body(Buffered& in, std::uint64_t length) {
    // The whole length is allocated up front; check has already capped it at 1 MiB or 32 MiB. A
    // read error or an early end fails, and bytes past the length are left unread.
    std::string body(static_cast<std::size_t>(length), '\0');
    std::size_t filled = 0;
    while (filled < body.size()) {
        auto bytes = in.peek();
        if (!bytes) return bytes.error();
        if (bytes->empty()) return util::Error{"the body ended early"};
        const std::size_t take = std::min(bytes->size(), body.size() - filled);
        std::memcpy(body.data() + filled, bytes->data(), take);
        in.consume(take);
        filled += take;
    }
    return body;
}

// A body is taken whenever the grammar allows it; only what is acted on is built.
util::json::Reader body_reader(std::string_view body) {
    util::json::Reader reader(body);
    reader.set_lenient(true);
    return reader;
}

// What the usage side reads of "rate_limits": each window's percentage and reset time.
const util::json::Shape& rate_limits_shape() {
    using Build = util::json::Shape::Build;
    // Built once as function statics, so the returned reference stays valid for every later read.
    static const util::json::Shape scalar{Build::Scalar, {}, {}};
    static const util::json::Shape window{Build::Members, {{"used_percentage", scalar}, {"resets_at", scalar}}, {}};
    static const util::json::Shape limits{Build::Members, {{"five_hour", window}, {"seven_day", window}}, {}};
    return limits;
}

// Keeps only "rate_limits" of a status-line report; a later member of that name wins.
util::Result<std::optional<util::json::Value>> read_status(std::string_view body) {
    auto reader = body_reader(body);
    // A status report must be a single object; members other than rate_limits are skipped without
    // being built.
    if (auto r = reader.begin_object(); !r) return r.error();
    std::optional<util::json::Value> kept;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return key.error();
        if (!*key) break;
        if (**key == "rate_limits") {
            auto value = reader.value(rate_limits_shape());
            if (!value) return value.error();
            kept = std::move(*value);
        } else if (auto r = reader.skip(); !r) {
            return r.error();
        }
    }
    if (auto r = reader.end(); !r) return r.error();
    // None when the report has no rate_limits member.
    return kept;
}

util::Result<util::json::Value> read_hook(std::string_view body) {
    auto reader = body_reader(body);
    // The whole body is read through the hook shape.
    auto value = reader.value(sessions::hook_shape());
    if (!value) return value.error();
    if (auto r = reader.end(); !r) return r.error();
    return value;
}

}  // namespace

util::Result<std::span<const char>> Buffered::peek() {
    // Refills only once everything held has been consumed, restarting at the front of the buffer.
    // A read of 0 gives an empty span, which callers treat as the end.
    if (start_ == end_) {
        start_ = end_ = 0;
        auto count = conn_.read(std::span<char>(buffer_));
        if (!count) return count.error();
        end_ = *count;
    }
    return std::span<const char>(buffer_.data() + start_, end_ - start_);
}

std::variant<std::string, Refusal> read_line(Buffered& in, std::size_t& budget) {
    // Never more than the budget plus one byte, so an endless line is never held in full.
    const std::size_t most = budget + 1;
    std::string line;
    bool ended = false;
    // At most budget + 1 bytes are gathered. For example, with a budget of 10 and no line feed,
    // the loop stops at 11 bytes and the check below answers 431.
    while (!ended && line.size() < most) {
        auto bytes = in.peek();
        // The stream ending or failing before a line feed is a malformed request.
        if (!bytes || bytes->empty()) return Refusal{400};
        const std::size_t room = std::min(bytes->size(), most - line.size());
        const char* begin = bytes->data();
        const char* feed = static_cast<const char*>(std::memchr(begin, '\n', room));
        // Takes up to and including the first line feed, or all that fits when there is none.
        const std::size_t take = feed ? static_cast<std::size_t>(feed - begin) + 1 : room;
        line.append(begin, take);
        in.consume(take);
        ended = feed != nullptr;
    }
    // Reaching here within the budget means a line feed ended the line, so pop_back below always
    // removes that feed.
    if (line.size() > budget) return Refusal{431};
    // The CR and LF count against the budget, so the empty line ending the head needs 1 or 2 bytes
    // of budget left.
    budget -= line.size();
    line.pop_back();  // the line feed
    // A bare LF is accepted as well as CRLF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!util::utf8::valid(line)) return Refusal{400};
    return line;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects any digit that would carry past UINT64_MAX. For example, "18446744073709551616"
        // gives none, while leading zeros are accepted.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::variant<Request, Refusal> read_head(Buffered& in) {
    std::size_t budget = header_budget;
    auto first = read_line(in, budget);
    if (auto* refusal = std::get_if<Refusal>(&first)) return *refusal;
    const std::string_view line = std::get<std::string>(first);

    Request request;
    // The method runs up to the first space. The path runs up to the next space, or to the end
    // when there is none; the version is not read.
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return Refusal{400};
    request.method = std::string(line.substr(0, space));
    const std::string_view rest = line.substr(space + 1);
    request.path = std::string(rest.substr(0, rest.find(' ')));

    for (;;) {
        auto next = read_line(in, budget);
        if (auto* refusal = std::get_if<Refusal>(&next)) return *refusal;
        const std::string_view header = std::get<std::string>(next);
        if (header.empty()) break;
        const auto colon = header.find(':');
        if (colon == std::string_view::npos) return Refusal{400};
        // Names are trimmed and lowercased; unknown headers are ignored, and a repeated known
        // header other than Content-Length keeps its last value.
        const std::string name = util::ascii::to_lower(util::utf8::trim(header.substr(0, colon)));
        const std::string value(util::utf8::trim(header.substr(colon + 1)));
        if (name == "host") {
            request.host = value;
        } else if (name == "expect") {
            request.expect_continue = util::ascii::to_lower(value) == "100-continue";
        } else if (name == "content-type") {
            request.content_type = value;
        } else if (name == "content-length") {
            // Two lengths could be read two ways; refuse rather than guess.
            if (request.length_seen) return Refusal{400};
            request.length_seen = true;
            // A length that doesn't parse is left empty, and check then answers 411.
            request.content_length = parse_length(value);
        } else if (name == "transfer-encoding") {
            // Any Transfer-Encoding value is flagged, and check refuses it, so only Content-Length
            // framing is ever read.
            request.transfer_encoding = true;
        } else if (name == "x-mirevane-token") {
            request.token = value;
        }
    }
    return request;
}

std::optional<int> check(const Request& request, std::string_view token, std::uint16_t port) {
    // The first failing check decides the code, in this order: route, host, token, type, framing,
    // size.
    if (request.method != "POST" || (request.path != "/hook" && request.path != "/status")) return 404;
    if (request.host != "127.0.0.1:" + std::to_string(port)) return 403;
    if (!request.token || !same_secret(*request.token, token)) return 401;
    const auto& type = request.content_type;
    // "application/json" is itself 16 characters, so parameters such as a charset may follow it.
    if (!type || type->size() < 16 || !type->starts_with("application/json")) return 415;
    if (request.transfer_encoding) return 411;
    if (!request.content_length) return 411;
    // 1 MiB for "/status", 32 MiB for "/hook".
    const std::uint64_t limit = request.path == "/status" ? status_body_limit : hook_body_limit;
    if (*request.content_length > limit) return 413;
    return std::nullopt;
}

std::string answer_text(int code) {
    // For example, 204 gives "HTTP/1.1 204 No Content", then "Connection: close" and the blank
    // line. 100 is an interim answer with neither header, and every other code also gets
    // "Content-Length: 0".
    std::string text = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason(code)) + "\r\n";
    if (code != 100 && code != 204) text += "Content-Length: 0\r\n";
    if (code != 100) text += "Connection: close\r\n";
    text += "\r\n";
    return text;
}

void respond(Conn& conn, int code) { conn.write(answer_text(code)); }

std::optional<Accepted> exchange(Conn& conn, std::string_view token, std::uint16_t port) {
    Buffered in(conn);
    auto head = read_head(in);
    if (auto* refusal = std::get_if<Refusal>(&head)) {
        refuse(in, refusal->code);
        return std::nullopt;
    }
    const Request& request = std::get<Request>(head);
    if (const auto failed = check(request, token, port)) {
        refuse(in, *failed);
        return std::nullopt;
    }
    // Sent only after every check has passed, so a client waiting to send its body learns of a
    // refusal first.
    if (request.expect_continue) respond(conn, 100);

    // check has already made sure a length is present.
    auto body = read_body(in, *request.content_length);
    if (!body) {
        refuse(in, 400);
        return std::nullopt;
    }

    Accepted accepted;
    if (request.path == "/status") {
        accepted.endpoint = Endpoint::Status;
        auto kept = read_status(*body);
        if (!kept) {
            refuse(in, 400);
            return std::nullopt;
        }
        accepted.rate_limits = std::move(*kept);
    } else {
        auto value = read_hook(*body);
        if (!value) {
            refuse(in, 400);
            return std::nullopt;
        }
        accepted.body = std::move(*value);
    }
    // 204 is answered only once the body has been read in full for its endpoint.
    respond(conn, 204);
    conn.shutdown();
    return accepted;
}

}  // namespace agents
