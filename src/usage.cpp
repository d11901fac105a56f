/*
 * Keeps a usage view current from two sources: a background loop and a status line that reports
 * its own windows. The loop (poll) alternates an account pass with a spending scan. The account
 * pass reads a token from a credentials file, asks the usage service and stores the outcome. The
 * scan tallies today's cost from transcripts. All shared state lives in Fields behind the Poller's
 * lock, and each change goes through emit, which rebuilds the View and sends an event only when it
 * differs, then save_cache, which writes the two readings with a write gap. The view shows
 * whichever reading is newer.
 */
#include "usage.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <date/date.h>

#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace usage {
namespace {

namespace fs = std::filesystem;
namespace feed = util::feed;
using util::json::Value;

constexpr const char* request_failed = "Couldn't get Claude's usage: ";
constexpr const char* unknown_shape = "Claude's usage came back in an unknown shape";
constexpr const char* bad_token_header = "the access token can't be sent in a header";
constexpr const char* not_https = "the Claude service is reached only over https";
// A write that would change only the readings' stamps waits until more than this many milliseconds
// have passed since the last write, so 60 000 ms or more.
constexpr std::uint64_t at_only_write_gap = 59'999;     // ms
// Upper bound for the status line's reset seconds, so format_reset never gets a year past four
// digits.
constexpr double latest_status_reset = 253402300799.0;  // 9999-12-31T23:59:59Z
// Like a browser's client, the request follows at most this many redirects.
constexpr std::size_t max_redirects = 10;

// Absent limits and absent reset times both become JSON null; read_limit reads back the same
// "used" and "resetsAt" keys.
Value limit_json(const std::optional<Limit>& limit) {
    if (!limit) return nullptr;
    Value v = Value::object();
    v["used"] = limit->used;
    v["resetsAt"] = limit->resetsAt ? Value(*limit->resetsAt) : Value(nullptr);
    return v;
}

// Mirrors read_reading: "session", "week" and the "at" stamp in Unix milliseconds.
Value reading_json(const std::optional<Reading>& reading) {
    if (!reading) return nullptr;
    Value v = Value::object();
    v["session"] = limit_json(reading->session);
    v["week"] = limit_json(reading->week);
    v["at"] = reading->at;
    return v;
}

// Wall time comes from the services' clock, not the system's, as Unix milliseconds.
std::uint64_t now_ms(const Services& services) { return feed::unix_ms(services.clock->now()); }

zones::Date today(const Services& services, zones::Zone zone) {
    return zones::local_date(static_cast<zones::Millis>(now_ms(services)), zone);
}

zones::Date today(const Services& services) { return today(services, services.zone()); }

// Keeps percentages in range, e.g. 104.2 becomes 100 and -3 becomes 0.
double clamp_percent(double value) { return std::clamp(value, 0.0, 100.0); }

// A path from the environment counts only when it is absolute (an empty profile folder isn't).
std::optional<fs::path> only_absolute(fs::path path) {
    // A relative result, such as ".claude/.credentials.json" built from an empty profile folder,
    // is refused rather than resolved against the working directory.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// An empty value counts as unset, while an unset one passes through as none.
std::optional<std::string> set_and_not_empty(const Getenv& getenv, const char* name) {
    auto value = getenv(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The profile folder: USERPROFILE, for which HOME stands in where it is unset.
std::optional<std::string> profile_folder(const Getenv& getenv) {
    // An empty USERPROFILE still wins over HOME here; only_absolute then rejects the path built
    // from it.
    if (auto profile = getenv("USERPROFILE")) return profile;
    return getenv("HOME");
}

// The reading the view and the carry-over start from: the sign-in one only when it is newer.
const std::optional<Reading>& newer(const Fields& fields) {
    // Ties go to the status line: with both stamped at 1000 ms the status-line reading is
    // returned. The reference points into `fields`, which view relies on to tell the source.
    if (fields.sign_in && (!fields.status_line || fields.sign_in->at > fields.status_line->at)) return fields.sign_in;
    return fields.status_line;
}

// Compares only the windows, not the `at` stamps; two absent readings count as the same.
bool same_windows(const std::optional<Reading>& a, const std::optional<Reading>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->session == b->session && a->week == b->week);
}

// Unix seconds to a UTC stamp, e.g. 86400 gives "1970-01-02T00:00:00Z"; the 32-byte buffer holds
// the 20 characters.
std::string format_reset(std::int64_t seconds) {
    const date::sys_seconds at{std::chrono::seconds{seconds}};
    const auto day = date::floor<date::days>(at);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

// An absent window takes the base's, unless the base's has already reset.
std::optional<Limit> carried(const std::optional<Limit>& window, const std::optional<Limit>& base, std::uint64_t now) {
    // A reset time that can't be read keeps the base's window. One at or before `now` drops it,
    // e.g. a base session that reset a minute ago isn't carried into a new status-line reading.
    if (window || !base) return window;
    if (base->resetsAt) {
        const auto reset = spend::read_time(*base->resetsAt);
        if (reset && *reset <= static_cast<zones::Millis>(now)) return std::nullopt;
    }
    return base;
}

// The first code point goes through map_case with `first` true and every later one with false,
// re-encoded as UTF-8.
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
    // "20x" passes, while "x" (too short), "x20" and "2ax" don't.
    if (part.size() < 2 || part.back() != 'x') return false;
    return std::all_of(part.begin(), part.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// Rejects control bytes other than tab, and DEL, so a CR or LF in the token can't end the header
// line early.
bool header_safe(std::string_view token) {
    return std::none_of(token.begin(), token.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7f;
    });
}

// Redirects stay on https at the same host and port, so the token goes nowhere else.
bool same_service(const std::vector<util::url::Url>& visited, const util::url::Url& next) {
    // Each hop is compared with visited.front(), the first URL requested. A list of more than
    // max_redirects entries is refused, and so is any hop that leaves https or changes host or
    // port.
    if (visited.size() > max_redirects) return false;
    const util::url::Url& first = visited.front();
    return first.scheme == "https" && next.scheme == "https" && next.host == first.host && next.port == first.port;
}

// An error keeps the last sign-in reading so its limits stay shown; signing out drops it.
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

}  // namespace

// The final return covers a value outside the enumerators.
std::string_view to_string(State state) {
    switch (state) {
        case State::Off: return "off";
        case State::Loading: return "loading";
        case State::Ok: return "ok";
        case State::SignedOut: return "signed-out";
        case State::Error: return "error";
    }
    return "error";
}

std::string_view to_string(Source source) { return source == Source::SignIn ? "sign-in" : "status-line"; }

// Every key is always present, with null for what the view lacks.
Value to_json(const View& view) {
    Value v = Value::object();
    v["state"] = std::string(to_string(view.state));
    v["plan"] = view.plan ? Value(*view.plan) : Value(nullptr);
    v["session"] = limit_json(view.session);
    v["week"] = limit_json(view.week);
    v["checkedAt"] = view.checkedAt ? Value(*view.checkedAt) : Value(nullptr);
    v["source"] = view.source ? Value(std::string(to_string(*view.source))) : Value(nullptr);
    v["costToday"] = view.costToday ? Value(*view.costToday) : Value(nullptr);
    v["statusLine"] = std::string(hooks::to_string(view.statusLine));
    return v;
}

Value to_json(const Readings& readings) {
    Value v = Value::object();
    v["signIn"] = reading_json(readings.signIn);
    v["statusLine"] = reading_json(readings.statusLine);
    return v;
}

// Everything but the status line's install state keeps View's defaults.
View off_view(hooks::InstallState status_line) {
    View v;
    v.statusLine = status_line;
    return v;
}

Poller::Poller(shell::App& app, std::shared_ptr<WakeChannel> wake, std::optional<fs::path> cache_path,
               Services services, Fields fields)
    : app_(app), wake_(std::move(wake)), cache_path_(std::move(cache_path)), services_(std::move(services)),
      fields_(std::move(fields)) {}

// ---- the view and the cache ----

Fields initial(bool enabled, const Readings& cached, std::uint64_t now, zones::Date today) {
    // The written copies start equal to the cache, so nothing is rewritten until a reading
    // changes. last_write starts at `now`, so the write gap counts from launch.
    Fields fields;
    fields.enabled = enabled;
    fields.sign_in = cached.signIn;
    fields.status_line = cached.statusLine;
    fields.written_sign_in = cached.signIn;
    fields.written_status_line = cached.statusLine;
    fields.last_write = now;
    fields.last_view = view(fields, today);
    return fields;
}

// The cost shows only when its day is `day`, so a tally from yesterday disappears at local
// midnight even before the next scan.
View view(const Fields& fields, zones::Date day) {
    if (!fields.enabled) return off_view(fields.status_line_state);
    View v;
    v.state = fields.state;
    v.plan = fields.plan;
    v.statusLine = fields.status_line_state;
    if (fields.cost_day == day) v.costToday = fields.cost;
    const auto& chosen = newer(fields);
    if (!chosen) return v;
    // Compares addresses, which works because newer returns a reference to one of the two members.
    const bool status_line = &chosen == &fields.status_line;
    v.session = chosen->session;
    v.week = chosen->week;
    v.checkedAt = chosen->at;
    v.source = status_line ? Source::StatusLine : Source::SignIn;
    // The status line's limits are the account's own, whatever the last account pass came to.
    if (status_line) v.state = State::Ok;
    return v;
}

void emit(Poller& poller, Fields& fields) {
    // Callers hold the lock; an event is sent only when the rebuilt View differs from the last one
    // sent.
    View next = view(fields, today(poller.services()));
    if (next == fields.last_view) return;
    fields.last_view = std::move(next);
    shell::emit_or_log(poller.app(), event_name, to_json(fields.last_view));
}

// Emitting first means a local day change since the last emit shows up in the returned view.
View current_view(Poller& poller) {
    auto fields = poller.lock();
    emit(poller, *fields);
    return fields->last_view;
}

// Writes only when a reading differs from what was written. If only stamps moved, it also waits
// out the gap: a status line posting every 5 s with unchanged windows causes one write a minute.
// `since` is zero if the clock went backwards.
void save_cache(Poller& poller, Fields& fields, std::uint64_t now) {
    if (!poller.cache_path()) return;
    if (fields.sign_in == fields.written_sign_in && fields.status_line == fields.written_status_line) return;
    const std::uint64_t since = now > fields.last_write ? now - fields.last_write : 0;
    // A status line posting every few seconds moves only the stamps: one write a minute is enough.
    if (same_windows(fields.sign_in, fields.written_sign_in) &&
        same_windows(fields.status_line, fields.written_status_line) && since <= at_only_write_gap)
        return;
    feed::save_cache(*poller.cache_path(), to_json(Readings{fields.sign_in, fields.status_line}));
    fields.written_sign_in = fields.sign_in;
    fields.written_status_line = fields.status_line;
    fields.last_write = now;
}

// "used" must be a number and "resetsAt" text or absent; any other shape is an error naming the
// field.
util::Result<Limit> read_limit(const Value& value) {
    if (!value.is_object()) return util::Error{"expected struct Limit, found " + util::json::type_word(value)};
    auto used = feed::number_member(value, "used");
    if (!used) return used.error();
    auto resets = feed::optional_text_member(value, "resetsAt");
    if (!resets) return resets.error();
    return Limit{*used, std::move(*resets)};
}

// A missing or null window stays absent, but a missing `at` fails the whole reading.
util::Result<Reading> read_reading(const Value& value) {
    if (!value.is_object()) return util::Error{"expected struct Reading, found " + util::json::type_word(value)};
    Reading reading;
    for (const auto& [key, slot] : {std::pair{"session", &reading.session}, std::pair{"week", &reading.week}}) {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null()) continue;
        auto limit = read_limit(*it);
        if (!limit) return limit.error();
        *slot = std::move(*limit);
    }
    auto at = feed::optional_unsigned_member(value, "at");
    if (!at) return at.error();
    if (!*at) return util::Error{"missing field `at`"};
    reading.at = **at;
    return reading;
}

// No path gives no cache. A single malformed reading makes the parser fail for the whole file, not
// just that entry.
std::optional<Readings> load_cache(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    return feed::load_cache<Readings>(*path, [](const Value& value) -> util::Result<Readings> {
        if (!value.is_object()) return util::Error{"expected struct Readings, found " + util::json::type_word(value)};
        Readings readings;
        for (const auto& [key, slot] :
             {std::pair{"signIn", &readings.signIn}, std::pair{"statusLine", &readings.statusLine}}) {
            const auto it = value.find(key);
            if (it == value.end() || it->is_null()) continue;
            auto reading = read_reading(*it);
            if (!reading) return reading.error();
            *slot = std::move(*reading);
        }
        return readings;
    });
}

// Does nothing before the Poller exists. Turning the status line off drops its reading and writes
// the cache only if there was one to drop.
void set_status_line(shell::App& app, bool on, hooks::InstallState state) {
    const auto poller = app.try_state<Poller>();
    if (!poller) return;
    auto fields = poller->lock();
    fields->status_line_state = state;
    if (on) {
        emit(*poller, *fields);
        return;
    }
    const bool had = fields->status_line.has_value();
    fields->status_line.reset();
    emit(*poller, *fields);
    if (had) save_cache(*poller, *fields, now_ms(poller->services()));
}

// Any malformed part drops the whole window, except a missing or null resets_at, which leaves the
// reset time unknown. Fractional seconds are truncated before formatting.
std::optional<Limit> read_status_window(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    const auto used = value.find("used_percentage");
    if (used == value.end() || !used->is_number()) return std::nullopt;
    Limit limit{clamp_percent(used->get<double>()), std::nullopt};
    const auto resets = value.find("resets_at");
    if (resets == value.end() || resets->is_null()) return limit;
    if (!resets->is_number()) return std::nullopt;
    const double m = resets->get<double>();
    if (!(m >= 0 && m <= latest_status_reset)) return std::nullopt;
    limit.resetsAt = format_reset(static_cast<std::int64_t>(m));
    return limit;
}

// `now` is read before taking the lock. A report with neither window changes nothing; one with a
// single window borrows the other from the newer reading unless that has already reset.
void report_status_line(shell::App& app, const std::optional<Value>& rate_limits) {
    const auto poller = app.try_state<Poller>();
    if (!poller) return;
    const std::uint64_t now = now_ms(poller->services());
    auto fields = poller->lock();
    std::optional<Limit> five_hour;
    std::optional<Limit> seven_day;
    if (rate_limits && rate_limits->is_object()) {
        if (const auto it = rate_limits->find("five_hour"); it != rate_limits->end())
            five_hour = read_status_window(*it);
        if (const auto it = rate_limits->find("seven_day"); it != rate_limits->end())
            seven_day = read_status_window(*it);
    }
    if (!five_hour && !seven_day) return;
    if (const auto& base = newer(*fields)) {
        five_hour = carried(five_hour, base->session, now);
        seven_day = carried(seven_day, base->week, now);
    }
    fields->status_line = Reading{std::move(five_hour), std::move(seven_day), now};
    emit(*poller, *fields);
    save_cache(*poller, *fields, now);
}

// Bumping the generation makes any account pass already in flight discard its result, and the
// state shows Loading until a pass lands. Only enabling wakes the loop.
void set_enabled(Poller& poller, bool enabled) {
    auto fields = poller.lock();
    if (fields->enabled == enabled) return;
    fields->enabled = enabled;
    ++fields->generation;
    fields->state = State::Loading;
    // No token is ever kept, so only the plan is forgotten.
    fields->plan.reset();
    emit(poller, *fields);
    if (enabled) poller.wake();
}

void settings_changed(Poller& poller, const settings::Settings& record) { set_enabled(poller, record.claudeUsage); }

// ---- the account pass ----

std::optional<fs::path> credentials_path(const Getenv& getenv) {
    // A set, non-empty CLAUDE_CONFIG_DIR always decides: if it's relative the result is none, with
    // no fall back to the profile folder.
    if (const auto dir = set_and_not_empty(getenv, "CLAUDE_CONFIG_DIR"))
        return only_absolute(fs::path(*dir) / ".credentials.json");
    if (const auto profile = profile_folder(getenv))
        return only_absolute(fs::path(*profile) / ".claude" / ".credentials.json");
    return std::nullopt;
}

// Any error, including a missing file, gives none; poll compares successive stamps to notice a new
// sign-in.
std::optional<fs::file_time_type> credentials_stamp(const Getenv& getenv) {
    const auto path = credentials_path(getenv);
    if (!path) return std::nullopt;
    std::error_code ec;
    const auto stamp = fs::last_write_time(*path, ec);
    if (ec) return std::nullopt;
    return stamp;
}

// A display name is used trimmed, prefixed with "Claude " unless it already starts so. Otherwise
// organizationType is split at underscores, empty parts from "a__b" are skipped, and each part
// goes through capitalise, joined by spaces. A tier ending in "_20x" then adds " 20x".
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

namespace {

// The "oauthAccount" object of `.claude.json`: an error when the file isn't JSON, none when it
// holds no such object. Only that member is built: the rest of Claude Code's own file, which
// grows with its history, is checked and passed over at no cost in memory.
util::Result<std::optional<Value>> account_in(std::string_view text) {
    // A top-level value that isn't an object is still read through to its end, so malformed text
    // gives an error rather than none.
    util::json::Reader reader(text);
    if (reader.peek() != '{') {
        if (auto skipped = reader.skip(); !skipped) return skipped.error();
        if (auto ended = reader.end(); !ended) return ended.error();
        return std::optional<Value>{};
    }
    if (auto opened = reader.begin_object(); !opened) return opened.error();
    std::optional<Value> account;
    bool seen = false;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return key.error();
        if (!*key) break;
        if (**key != "oauthAccount") {
            if (auto skipped = reader.skip(); !skipped) return skipped.error();
            continue;
        }
        // A repeated key is an error, not last-one-wins, so the account is never taken from a
        // half-merged file.
        if (seen) return reader.fail_at_key("duplicate key `oauthAccount`");
        seen = true;
        auto value = reader.value();
        if (!value) return value.error();
        // A non-object value leaves the account absent, and plan_label is never called on it.
        if (value->is_object()) account = std::move(*value);
    }
    if (auto ended = reader.end(); !ended) return ended.error();
    return account;
}

}  // namespace

// Searches the same folders as credentials_path. A missing file or no account object gives no
// plan, while any other read or parse failure keeps `previous`.
std::optional<std::string> read_plan(const Getenv& getenv, const std::optional<std::string>& previous) {
    std::optional<fs::path> path;
    if (const auto dir = set_and_not_empty(getenv, "CLAUDE_CONFIG_DIR")) {
        path = only_absolute(fs::path(*dir) / ".claude.json");
    } else if (const auto profile = profile_folder(getenv)) {
        path = only_absolute(fs::path(*profile) / ".claude.json");
    }
    if (!path) return std::nullopt;
    const auto text = util::read_file(*path);
    if (!text) return util::is_not_found(text.error()) ? std::nullopt : previous;
    const auto account = account_in(*text);
    // A file caught half-written keeps the plan already shown.
    if (!account) return previous;
    if (!*account) return std::nullopt;
    return plan_label(**account);
}

// A missing file or a well-formed file without a usable token means signed out; an unreadable file
// or bad JSON is a failure. expiresAt is in Unix milliseconds, and a token expiring exactly at
// `now_ms` counts as expired.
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

// Both checks run before any network use. Redirects go through same_service, 401 means signed out,
// any other non-200 status becomes an error from its text, and the body is repaired to valid UTF-8
// before parsing.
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

// Null means the service reports no such window, which isn't an error; a resets_at that is present
// and not null must be text.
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

// Both keys must exist even when null. Any failure logs once and returns the default Outcome, the
// same one account_pass keeps when the token or request fails.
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

// Snapshots the switch, generation and plan under the lock, does file and network work unlocked,
// then re-locks to apply. The credentials stamp is returned even when disabled, so poll can watch
// for a sign-in.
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

// When disabled it only emits and saves, which flushes anything left unwritten. A zone change
// starts the tally over, because its per-day totals depend on the zone. A tally with no files
// shows no cost rather than zero.
void scan(Poller& poller, Spending& spending) {
    const Services& services = poller.services();
    {
        auto fields = poller.lock();
        if (!fields->enabled) {
            emit(poller, *fields);
            save_cache(poller, *fields, now_ms(services));
            return;
        }
    }
    const zones::Zone zone = services.zone();
    if (spending.zone != zone) {
        spending.tally = Tally{};
        spending.zone = zone;
    }
    const zones::Date day = today(services, zone);
    catch_up(spending.tally, transcript_roots(services.getenv), day, zone);
    auto fields = poller.lock();
    if (!spending.tally.files.empty()) {
        fields->cost_day = day;
        fields->cost = spending.tally.total;
    } else {
        fields->cost_day.reset();
        fields->cost = 0;
    }
    emit(poller, *fields);
    save_cache(poller, *fields, now_ms(services));
}

// Each round runs an account pass and a scan, then waits up to `interval` in pieces of at most
// `slice`, scanning after each piece. With a 60 s interval and 5 s slices that is up to twelve
// scans a round. A wake message or a changed credentials stamp starts the next round early; a
// closed channel or a gone Poller ends the thread.
void poll(shell::App& app, const std::shared_ptr<WakeChannel>& wake) {
    Spending spending;
    for (;;) {
        bool enabled = false;
        std::optional<fs::file_time_type> stamp;
        std::chrono::steady_clock::duration interval{};
        std::chrono::steady_clock::duration slice{};
        std::shared_ptr<const platform::Clock> clock;
        {
            // Held only while working: the thread must not keep the Poller (and its channel) alive.
            const auto poller = app.try_state<Poller>();
            if (!poller) return;
            stamp = account_pass(*poller, enabled);
            scan(*poller, spending);
            interval = poller->services().interval;
            slice = poller->services().slice;
            clock = poller->services().clock;
        }
        const auto deadline = clock->steady() + interval;
        for (;;) {
            const auto now = clock->steady();
            if (now >= deadline) break;
            const auto received = wake->receive_until(now + std::min(deadline - now, slice));
            if (received.wake == WakeChannel::Wake::Closed) return;
            if (received.wake == WakeChannel::Wake::Message) break;
            const auto poller = app.try_state<Poller>();
            if (!poller) return;
            scan(*poller, spending);
            // Claude Code signing in rewrites its credentials: ask again at once.
            if (enabled && credentials_stamp(poller->services().getenv) != stamp) break;
        }
    }
}

}  // namespace usage
