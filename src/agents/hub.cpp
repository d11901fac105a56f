/*
 * Turns the session table into the rows and JSON payload of the agents card, emits that payload
 * only when it changes, and handles start-up settling, finding the config folder and the hook
 * token. snapshot prunes the table, builds at most one row per session through row_of, and sorts
 * the rows. emit compares the flags and rows with last_emitted in the Hub fields, so an unchanged
 * state sends nothing. Every function taking Hub::Locked runs under the Hub lock.
 * settle_at_startup starts the server before its emit, so the first payload already shows whether
 * it listens.
 */
#include "agents.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <sodium.h>

#include "shell/app.hpp"
#include "util/diag.hpp"
#include "util/feed_poller.hpp"
#include "util/files.hpp"
#include "util/utf8.hpp"

namespace agents {
namespace {

// Clamped at zero, so a time later than `now` counts as no age rather than a negative one.
std::int64_t age(std::int64_t now, std::int64_t time) { return std::max<std::int64_t>(0, now - time); }

// Answers an optional so the result can be assigned straight to a row's text; an empty detail
// gives the headline alone.
std::optional<std::string> joined(const std::string& headline, const std::string& detail) {
    if (detail.empty()) return headline;
    return headline + " \xC2\xB7 " + detail;
}

// At most one row per session; none for a session with nothing current to show.
std::optional<Row> row_of(const sessions::Session& session, std::int64_t now, bool privacy) {
    // Starts as a Working row with no text, a zero time, not stale, and the subagent count; the
    // branches below set the state and time.
    Row row{session.id,
            session.project,
            RowState::Working,
            std::nullopt,
            0,
            false,
            static_cast<std::int64_t>(session.subagents.size())};
    // A session with a tool running is never stale. Without one, the limit is inclusive: a last
    // event exactly 900 000 ms before `now` already counts as stale.
    const bool stale = !session.current_tool && age(now, session.last_event) >= stale_after_ms;
    bool failed_turn = false;
    if (session.working) {
        // A working row's time is the start of its turn, or the last event when no start is known.
        row.since = session.turn_start.value_or(session.last_event);
        row.state = session.needs ? RowState::Needs : RowState::Working;
        // A session waiting on the user shows Needs and is never marked stale.
        row.stale = !session.needs && stale;
    } else if (session.needs) {
        row.state = RowState::Needs;
        row.since = session.last_event;
    } else if (session.compacting) {
        row.state = RowState::Working;
        row.since = session.last_event;
        row.stale = stale;
    } else {
        // The end time is `done`. Failing that, a failure counts only if its headline is exactly
        // "Turn failed" and it is no earlier than the current turn's start (or no start is known),
        // so an older failure cannot end a later turn.
        std::optional<std::int64_t> ended = session.done;
        if (!ended && session.failure_time && session.failure && session.failure->headline == "Turn failed" &&
            (!session.turn_start || *session.failure_time >= *session.turn_start)) {
            ended = session.failure_time;
            failed_turn = true;
        }
        // A session with no end time has no row, and an ended one drops out once done_shown_ms has
        // passed. For example, ending at now − 1 800 000 gives an age equal to the limit, and the
        // row is gone.
        if (!ended || age(now, *ended) >= done_shown_ms) return std::nullopt;
        row.state = RowState::Done;
        row.since = *ended;
    }

    // Under privacy the row keeps its state, time and counts but never carries prompt, tool or
    // failure text.
    if (privacy) return row;
    std::optional<std::string> doing;
    // Compacting outranks a running tool. Needs and Working rows show the tool with its detail, or
    // else the prompt line. Done rows show the prompt line, or the failure text for a failed turn.
    if (row.state == RowState::Working && session.compacting) {
        doing = "Compacting context";
    } else if (row.state != RowState::Done) {
        doing = session.current_tool ? joined(session.current_tool->label, session.current_tool->detail)
                                     : session.prompt_line;
    } else if (!failed_turn) {
        doing = session.prompt_line;
    } else {
        doing = joined(session.failure->headline, session.failure->detail);
    }
    // Empty text is left unset, so the JSON carries null rather than an empty string.
    if (doing && !doing->empty()) row.doing = std::move(doing);
    return row;
}

}  // namespace

std::string_view to_string(RowState state) {
    switch (state) {
        case RowState::Needs: return "needs";
        case RowState::Working: return "working";
        case RowState::Done: return "done";
    }
    // Reached only for a value outside the enum.
    return "done";
}

util::json::Value to_json(const Snapshot& snapshot) {
    util::json::Value rows = util::json::Value::array();
    for (const Row& row : snapshot.sessions) {
        util::json::Value item = util::json::Value::object();
        item["id"] = row.id;
        item["project"] = row.project;
        item["state"] = std::string(to_string(row.state));
        // An absent text is written as an explicit null, so every row has the same seven keys.
        item["doing"] = row.doing ? util::json::Value(*row.doing) : util::json::Value(nullptr);
        item["since"] = row.since;
        item["stale"] = row.stale;
        item["subagents"] = row.subagents;
        rows.push_back(std::move(item));
    }
    util::json::Value out = util::json::Value::object();
    out["enabled"] = snapshot.enabled;
    out["hooks"] = std::string(hooks::to_string(snapshot.hooks));
    out["listening"] = snapshot.listening;
    out["sessions"] = std::move(rows);
    return out;
}

std::int64_t now_ms(const platform::Clock& clock) {
    return static_cast<std::int64_t>(util::feed::unix_ms(clock.now()));
}

Snapshot snapshot(Hub::Locked& hub, std::int64_t now) {
    Snapshot out;
    out.enabled = hub->enabled;
    out.hooks = hub->hooks_state;
    // True only while the switch is on; a server kept for the status line alone reports false.
    out.listening = hub->enabled && hub->server.has_value();
    // With the switch off, the payload carries only the flags, and the table is neither pruned nor
    // read.
    if (!hub->enabled) return out;
    prune(hub->sessions, now);
    for (const auto& [id, session] : hub->sessions) {
        if (auto row = row_of(session, now, hub->privacy)) out.sessions.push_back(std::move(*row));
    }
    // Rows sort by state in enum order (Needs, Working, Done), then newest time first, then id.
    // The order therefore never depends on the table's iteration order, which keeps the comparison
    // in emit exact.
    std::sort(out.sessions.begin(), out.sessions.end(), [](const Row& a, const Row& b) {
        if (a.state != b.state) return a.state < b.state;
        if (a.since != b.since) return a.since > b.since;
        return a.id < b.id;
    });
    return out;
}

void emit(Hub::Locked& hub) {
    // Taking the snapshot also prunes the table. When last_emitted is empty, the comparison fails
    // and the payload is sent.
    Snapshot now = snapshot(hub, now_ms(hub.clock()));
    Emitted next{now.enabled, now.hooks, now.listening, now.sessions};
    if (hub->last_emitted == next) return;
    hub->last_emitted = std::move(next);
    shell::emit_or_log(hub.app(), event_name, to_json(now));
}

std::optional<std::filesystem::path> find_claude_folder(const Getenv& getenv) {
    // Only CLAUDE_CONFIG_DIR treats an empty value as unset. An empty USERPROFILE or HOME yields a
    // relative ".claude", which the absolute check below rejects.
    const auto set = [&](const char* name) -> std::optional<std::string> {
        auto value = getenv(name);
        if (value && value->empty()) return std::nullopt;
        return value;
    };
    std::optional<std::filesystem::path> folder;
    if (auto config = set("CLAUDE_CONFIG_DIR")) {
        folder = *config;
    } else if (auto profile = getenv("USERPROFILE")) {
        folder = std::filesystem::path(*profile) / ".claude";
    } else if (auto home = getenv("HOME")) {
        folder = std::filesystem::path(*home) / ".claude";
    }
    // A relative folder (an empty USERPROFILE) would hang on the working folder: there is none.
    if (folder && !folder->is_absolute()) return std::nullopt;
    return folder;
}

void settle_at_startup(Hub::Locked& hub, bool claudeAgents, bool claudePrivacy, bool claudeStatusLine) {
    hub->privacy = claudePrivacy;
    // The checks have set the status line's state: one that isn't in the file doesn't count as on.
    hub->statusLine = claudeStatusLine && hub->status_line_state != hooks::InstallState::NotInstalled;
    hub->enabled = claudeAgents;
    // One server serves both the hooks and the status line, so it starts when either needs it.
    if (hub->enabled || hub->statusLine) start_server(hub);
    // The status line needs the port but no server could be held. Marking its state Error lets the
    // payload report that.
    if (hub->statusLine && !hub->server) {
        util::diag("Mirevane's status line posts to 127.0.0.1:" + std::to_string(hub->port) +
                   ", which something else holds; turning it off takes it out.");
        hub->status_line_state = hooks::InstallState::Error;
    }
    // Emitted last, so the first payload carries the settled flags and server state.
    emit(hub);
}

std::string random_hex() {
    // The process-wide generator is seeded from the system's random source.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    std::uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    // 16 hex digits plus the terminator; %016llx zero-pads, so the text is always exactly 16
    // lowercase digits.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// 32 hex digits, inside usable_token's 16 to 128 range, so a saved token reads back as usable.
std::string new_token() { return random_hex() + random_hex(); }

std::optional<std::string> usable_token(std::string_view text) {
    const std::string_view token = util::utf8::trim(text);
    // The length is checked after trimming. For example, a 15-character token, or one containing
    // '-', is refused and replaced.
    if (token.size() < 16 || token.size() > 128) return std::nullopt;
    const bool plain = std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (!plain) return std::nullopt;
    return std::string(token);
}

std::string hook_token(Hub::Locked& hub) {
    if (hub->token) return *hub->token;
    // Without a config folder, a fresh token lives only in memory for this run.
    if (!hub->config_folder) {
        hub->token = new_token();
        return *hub->token;
    }
    const std::filesystem::path path = *hub->config_folder / "hook-token";
    // A token others could read is narrowed to its owner before it is used.
    util::ReadRules secret;
    secret.owner_only = true;
    // A file that can't be read falls straight through to making a new token without a message;
    // only unusable content is reported.
    if (auto text = util::read_file(path, secret)) {
        if (auto token = usable_token(*text)) {
            hub->token = std::move(*token);
            return *hub->token;
        }
        util::diag(path.string() + " doesn't hold a usable token; making a new one.");
    }

    std::string token = new_token();
    std::error_code made;
    // The error_code overload reports a failure instead of throwing; an existing folder is no
    // failure.
    std::filesystem::create_directories(*hub->config_folder, made);
    util::Result<void> saved =
        made ? util::Result<void>(util::system_error(made)) : util::save_atomic(path, token, util::Access::OwnerOnly);
    if (!saved)
        util::diag("Saving " + path.string() + " failed (" + saved.error().text +
                   "); the hooks are brought up to date at the next start.");
    // Cached even when saving failed, so every request in this run checks against the same token.
    hub->token = token;
    return token;
}

}  // namespace agents
