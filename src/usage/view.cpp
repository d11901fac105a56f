/*
 * Builds the card's View from Fields and sends it as the usage event only when it differs from the
 * last one sent. newer picks between the sign-in and status-line readings by their `at` stamps.
 * view copies the chosen reading's windows and stamp into the View, and emit compares the result
 * with last_view before sending. emit is called with Fields taken from poller.lock(), as in
 * current_view.
 */
#include "usage.hpp"

#include "shell/app.hpp"
#include "usage/shared.hpp"

// The card's view: which reading it shows, and the `usage` event when that changes.
namespace usage {

using util::json::Value;

Value limit_json(const std::optional<Limit>& limit) {
    if (!limit) return nullptr;
    Value v = Value::object();
    v["used"] = limit->used;
    // A missing reset time is written as null, which optional_text_member reads back as empty.
    v["resetsAt"] = limit->resetsAt ? Value(*limit->resetsAt) : Value(nullptr);
    return v;
}

// The reading the view and the carry-over start from: the sign-in one only when it is newer.
const std::optional<Reading>& newer(const Fields& fields) {
    // Ties go to the status line: sign-in wins only with a strictly later `at`.
    if (fields.sign_in && (!fields.status_line || fields.sign_in->at > fields.status_line->at)) return fields.sign_in;
    return fields.status_line;
}

std::string_view to_string(State state) {
    switch (state) {
        case State::Off: return "off";
        case State::Loading: return "loading";
        case State::Ok: return "ok";
        case State::SignedOut: return "signed-out";
        case State::Error: return "error";
    }
    // Reached only for a value outside the listed enumerators.
    return "error";
}

std::string_view to_string(Source source) { return source == Source::SignIn ? "sign-in" : "status-line"; }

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

View off_view(hooks::InstallState status_line) {
    // Everything but the install state keeps View's defaults.
    View v;
    v.statusLine = status_line;
    return v;
}

View view(const Fields& fields, zones::Date day) {
    if (!fields.enabled) return off_view(fields.status_line_state);
    View v;
    v.state = fields.state;
    v.plan = fields.plan;
    v.statusLine = fields.status_line_state;
    // Cost shows only when it was tallied for the day asked about, so a previous day's total drops
    // out at midnight without a rescan.
    if (fields.cost_day == day) v.costToday = fields.cost;
    const auto& chosen = newer(fields);
    if (!chosen) return v;
    // The source is found by address, since newer returns a reference to one of the two fields.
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
    View next = view(fields, today(poller.services()));
    // An unchanged view sends nothing, so the frequent emit calls from scans stay quiet.
    if (next == fields.last_view) return;
    fields.last_view = std::move(next);
    shell::emit_or_log(poller.app(), event_name, to_json(fields.last_view));
}

View current_view(Poller& poller) {
    auto fields = poller.lock();
    emit(poller, *fields);
    // Emitting first means a day change since the last emit is announced before the view is
    // returned.
    return fields->last_view;
}

}  // namespace usage
