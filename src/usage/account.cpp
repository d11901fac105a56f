#include "usage.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <system_error>

#include "usage/shared.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

// The account pass: the plan and the token from Claude Code's files, and the limits the Claude
// service answers with them.
namespace usage {
namespace {

namespace fs = std::filesystem;
using util::json::Value;

constexpr const char* request_failed = "Couldn't get Claude's usage: ";
constexpr const char* unknown_shape = "Claude's usage came back in an unknown shape";
constexpr const char* bad_token_header = "the access token can't be sent in a header";
constexpr const char* not_https = "the Claude service is reached only over https";
// Like a browser's client, the request follows at most this many redirects.
constexpr std::size_t max_redirects = 10;
// The account file is read this much at a time: it may have any size, and only a few of its
// members are kept.
constexpr std::size_t account_piece = 64 * 1024;

// A path from the environment counts only when it is absolute (an empty profile folder isn't).
std::optional<fs::path> only_absolute(fs::path path) {
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::string> set_and_not_empty(const Getenv& getenv, const char* name) {
    auto value = getenv(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The profile folder: USERPROFILE, for which HOME stands in where it is unset.
std::optional<std::string> profile_folder(const Getenv& getenv) {
    if (auto profile = getenv("USERPROFILE")) return profile;
    return getenv("HOME");
}

std::string capitalise(std::string_view word) {
    std::string out;
    bool first = true;
    for (const char32_t c : util::utf8::decode(word)) {
        util::utf8::append(out, util::utf8::map_case(c, first));
        first = false;
    }
    return out;
}

// "20x" of "default_claude_max_20x": digits and a final "x".
bool tier_word(std::string_view part) {
    if (part.size() < 2 || part.back() != 'x') return false;
    return std::all_of(part.begin(), part.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

bool header_safe(std::string_view token) {
    return std::none_of(token.begin(), token.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7f;
    });
}

// Redirects stay on https at the same host and port, so the token goes nowhere else.
bool same_service(const std::vector<util::url::Url>& visited, const util::url::Url& next) {
    if (visited.size() > max_redirects) return false;
    const util::url::Url& first = visited.front();
    return first.scheme == "https" && next.scheme == "https" && next.host == first.host && next.port == first.port;
}

void store(Fields& fields, const Outcome& outcome, std::uint64_t now) {
    switch (outcome.kind) {
        case Outcome::Kind::Ok:
            fields.sign_in = Reading{outcome.session, outcome.week, now};
            fields.state = State::Ok;
            break;
        case Outcome::Kind::SignedOut:
            fields.sign_in.reset();
            fields.state = State::SignedOut;
            break;
        case Outcome::Kind::Error: fields.state = State::Error; break;
    }
}

// The "oauthAccount" object of `.claude.json`: an error when the file isn't JSON, none when it
// holds no such object. Claude Code's own file grows with its history and is written by others:
// every text the grammar allows is taken, and only the account's members the label reads are
// built, so the rest costs nothing in memory however large or deep.
util::Result<std::optional<Value>> account_in(util::json::Reader& reader) {
    using Build = util::json::Shape::Build;
    static const util::json::Shape scalar{Build::Scalar, {}, {}};
    static const util::json::Shape shape{
        Build::Members,
        {{"planDisplayName", scalar}, {"organizationType", scalar}, {"organizationRateLimitTier", scalar}},
        {}};
    reader.set_lenient(true);
    if (reader.peek() != '{') {
        if (auto skipped = reader.skip(); !skipped) return skipped.error();
        if (auto ended = reader.end(); !ended) return ended.error();
        return std::optional<Value>{};
    }
    if (auto opened = reader.begin_object(); !opened) return opened.error();
    std::optional<Value> account;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return key.error();
        if (!*key) break;
        if (**key != "oauthAccount") {
            if (auto skipped = reader.skip(); !skipped) return skipped.error();
            continue;
        }
        // A later one replaces the earlier, as for any repeated key.
        auto value = reader.value(shape);
        if (!value) return value.error();
        account = value->is_object() ? std::optional<Value>(std::move(*value)) : std::nullopt;
    }
    if (auto ended = reader.end(); !ended) return ended.error();
    return account;
}

}  // namespace

double clamp_percent(double value) { return std::clamp(value, 0.0, 100.0); }

std::optional<fs::path> credentials_path(const Getenv& getenv) {
    if (const auto dir = set_and_not_empty(getenv, "CLAUDE_CONFIG_DIR"))
        return only_absolute(fs::path(*dir) / ".credentials.json");
    if (const auto profile = profile_folder(getenv))
        return only_absolute(fs::path(*profile) / ".claude" / ".credentials.json");
    return std::nullopt;
}

std::optional<fs::file_time_type> credentials_stamp(const Getenv& getenv) {
    const auto path = credentials_path(getenv);
    if (!path) return std::nullopt;
    std::error_code ec;
    const auto stamp = fs::last_write_time(*path, ec);
    if (ec) return std::nullopt;
    return stamp;
}

std::optional<std::string> plan_label(const Value& account) {
    if (const auto name = account.find("planDisplayName"); name != account.end() && name->is_string()) {
        const std::string_view trimmed = util::utf8::trim(name->get_ref<const std::string&>());
        if (!trimmed.empty()) {
            if (trimmed.starts_with("Claude")) return std::string(trimmed);
            return "Claude " + std::string(trimmed);
        }
    }
    const auto type = account.find("organizationType");
    if (type == account.end() || !type->is_string()) return std::nullopt;
    std::string label;
    std::string_view rest = type->get_ref<const std::string&>();
    for (;;) {
        const auto cut = rest.find('_');
        const std::string_view part = rest.substr(0, cut);
        if (!part.empty()) {
            if (!label.empty()) label.push_back(' ');
            label += capitalise(part);
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (label.empty()) return std::nullopt;
    if (const auto tier = account.find("organizationRateLimitTier"); tier != account.end() && tier->is_string()) {
        const std::string& text = tier->get_ref<const std::string&>();
        const std::string_view last =
            std::string_view(text).substr(text.rfind('_') == std::string::npos ? 0 : text.rfind('_') + 1);
        if (tier_word(last)) label += " " + std::string(last);
    }
    return label;
}

std::optional<std::string> read_plan(const Getenv& getenv, const std::optional<std::string>& previous) {
    std::optional<fs::path> path;
    if (const auto dir = set_and_not_empty(getenv, "CLAUDE_CONFIG_DIR")) {
        path = only_absolute(fs::path(*dir) / ".claude.json");
    } else if (const auto profile = profile_folder(getenv)) {
        path = only_absolute(fs::path(*profile) / ".claude.json");
    }
    if (!path) return std::nullopt;
    // Read to its end whatever its size, a piece at a time: the file is Claude Code's, not ours to bound.
    const auto file = util::open_file(*path, {.limit = std::numeric_limits<std::size_t>::max()});
    if (!file) return util::is_not_found(file.error()) ? std::nullopt : previous;
    bool failed = false;
    util::json::Reader reader(
        [&](std::span<char> buffer) -> std::size_t {
            auto read = (*file)->read(buffer);
            failed = !read;
            return read ? *read : 0;
        },
        account_piece);
    const auto account = account_in(reader);
    // A file that couldn't be read to its end, or was caught half-written, keeps the plan already shown.
    if (failed || !account) return previous;
    if (!*account) return std::nullopt;
    return plan_label(**account);
}

Token read_token(const Getenv& getenv, std::int64_t now_ms) {
    const auto path = credentials_path(getenv);
    if (!path) return SignedOut{};
    const auto text = util::read_file(*path);
    if (!text) return util::is_not_found(text.error()) ? Token{SignedOut{}} : Token{Failed{}};
    const auto document = util::json::parse(*text);
    if (!document) return Failed{};
    if (!document->is_object()) return SignedOut{};
    const auto oauth = document->find("claudeAiOauth");
    if (oauth == document->end() || !oauth->is_object()) return SignedOut{};
    const auto expires = oauth->find("expiresAt");
    if (expires == oauth->end() || !expires->is_number()) return SignedOut{};
    if (!(expires->get<double>() > static_cast<double>(now_ms))) return SignedOut{};
    const auto token = oauth->find("accessToken");
    if (token == oauth->end() || !token->is_string() || token->get_ref<const std::string&>().empty())
        return SignedOut{};
    return token->get<std::string>();
}

Reply request(const Services& services, const std::string& token) {
    if (!header_safe(token)) return util::Error{bad_token_header};
    // Whatever address stands in for the service, the token never travels in the clear.
    if (!services.service.starts_with("https://")) return util::Error{not_https};
    net::Request request;
    request.headers = {"Authorization: Bearer " + token, "anthropic-beta: oauth-2025-04-20"};
    request.follow = same_service;
    auto answer = net::fetch(services.timeout, reply_limit, request, services.service + std::string(usage_path),
                             services.transport);
    if (!answer) return answer.error();
    if (answer->status == 401) return SignedOut{};
    if (answer->status != 200) return util::Error{net::status_text(answer->status)};
    return util::utf8::repair(answer->body);
}

util::Result<std::optional<Limit>> read_window(const Value& value) {
    const util::Error bad{unknown_shape};
    if (value.is_null()) return std::optional<Limit>{};
    if (!value.is_object()) return bad;
    const auto utilization = value.find("utilization");
    if (utilization == value.end() || !utilization->is_number()) return bad;
    Limit limit{clamp_percent(utilization->get<double>()), std::nullopt};
    if (const auto resets = value.find("resets_at"); resets != value.end() && !resets->is_null()) {
        if (!resets->is_string()) return bad;
        limit.resetsAt = resets->get<std::string>();
    }
    return std::optional<Limit>{std::move(limit)};
}

Outcome read_reply(std::string_view text) {
    const auto fail = [] {
        util::diag(unknown_shape);
        return Outcome{};
    };
    const auto reply = util::json::parse(text);
    if (!reply || !reply->is_object()) return fail();
    const auto five = reply->find("five_hour");
    const auto seven = reply->find("seven_day");
    if (five == reply->end() || seven == reply->end()) return fail();
    auto session = read_window(*five);
    auto week = read_window(*seven);
    if (!session || !week) return fail();
    return Outcome{Outcome::Kind::Ok, std::move(*session), std::move(*week)};
}

std::optional<fs::file_time_type> account_pass(Poller& poller, bool& enabled) {
    const Services& services = poller.services();
    std::uint64_t generation = 0;
    std::optional<std::string> plan;
    {
        auto fields = poller.lock();
        enabled = fields->enabled;
        generation = fields->generation;
        plan = fields->plan;
    }
    const auto stamp = credentials_stamp(services.getenv);
    if (!enabled) return stamp;

    plan = read_plan(services.getenv, plan);
    Outcome outcome;
    const Token token = read_token(services.getenv, static_cast<std::int64_t>(now_ms(services)));
    if (const auto* text = std::get_if<std::string>(&token)) {
        const Reply reply = request(services, *text);
        if (const auto* body = std::get_if<std::string>(&reply)) {
            outcome = read_reply(*body);
        } else if (std::holds_alternative<SignedOut>(reply)) {
            outcome.kind = Outcome::Kind::SignedOut;
        } else {
            util::diag(request_failed + std::get<util::Error>(reply).text);
        }
    } else if (std::holds_alternative<SignedOut>(token)) {
        outcome.kind = Outcome::Kind::SignedOut;
    }

    const std::uint64_t now = now_ms(services);
    auto fields = poller.lock();
    // A pass that ran while the switch moved answers for the old setting; drop it.
    if (!fields->enabled || fields->generation != generation) return stamp;
    fields->plan = std::move(plan);
    store(*fields, outcome, now);
    emit(poller, *fields);
    save_cache(poller, *fields, now);
    return stamp;
}

}  // namespace usage
