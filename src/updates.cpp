#include "updates.hpp"

#include <utility>

namespace updates {

std::string_view to_string(Status status) {
    switch (status) {
        case Status::Idle: return "idle";
        case Status::Checking: return "checking";
        case Status::UpToDate: return "upToDate";
        case Status::Ready: return "ready";
        case Status::Error: return "error";
    }
    return "error";
}

std::string_view to_string(Failure failure) {
    switch (failure) {
        case Failure::Check: return "check";
        case Failure::Install: return "install";
    }
    return "check";
}

util::json::Value serialize(const View& view) {
    using util::json::Value;
    Value v = Value::object();
    v["version"] = view.version;
    v["status"] = std::string(to_string(view.status));
    v["available"] = view.available ? Value(*view.available) : Value(nullptr);
    v["checkedAt"] = view.checkedAt ? Value(*view.checkedAt) : Value(nullptr);
    v["failed"] = view.failed ? Value(std::string(to_string(*view.failed))) : Value(nullptr);
    return v;
}

View initial_view(std::string version) { return View{std::move(version), Status::Idle, {}, {}, {}}; }

Updater::Updater(std::string version) : view_(initial_view(std::move(version))) {}

View Updater::view() { return *view_.lock(); }

View check(Updater& updater) { return updater.view(); }

View install(Updater& updater) { return updater.view(); }

}  // namespace updates
