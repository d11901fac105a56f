#include "usage.hpp"

namespace usage {
namespace {

using util::json::Value;

Value limit_json(const std::optional<Limit>& limit) {
    if (!limit) return nullptr;
    Value v = Value::object();
    v["used"] = limit->used;
    v["resetsAt"] = limit->resetsAt ? Value(*limit->resetsAt) : Value(nullptr);
    return v;
}

}  // namespace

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
    View v;
    v.statusLine = status_line;
    return v;
}

}  // namespace usage
