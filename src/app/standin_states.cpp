/*
 * Small managed states with fixed answers, and the call that hands one shared instance of each of
 * five of them to the shell app. Updater keeps its view behind a guard from construction on. check
 * and install read that view and leave it as it is.
 */
#include "app/standin_states.hpp"

#include <memory>
#include <utility>

#include "app/config.hpp"
#include "settings.hpp"
#include "shell/app.hpp"

namespace updates {

Updater::Updater(std::string version) : view_(initial_view(std::move(version))) {}

// Copies the view out under the guard's lock.
View Updater::view() { return *view_.lock(); }

View check(Updater& updater) { return updater.view(); }

View install(Updater& updater) { return updater.view(); }

}  // namespace updates

namespace hotkey {

std::string_view to_string(Status status) {
    switch (status) {
        case Status::On: return "on";
        case Status::Off: return "off";
        case Status::Taken: return "taken";
    }
    // Reached only for a value outside the three enumerators, which reads as off.
    return "off";
}

util::json::Value serialize(Status status) {
    util::json::Value v = util::json::Value::object();
    v["status"] = std::string(to_string(status));
    return v;
}

}  // namespace hotkey

namespace standin {

void register_states(shell::App& app, const settings::Settings&) {
    app.manage(std::make_shared<usage::Poller>());
    app.manage(std::make_shared<sysload::Monitor>());
    app.manage(std::make_shared<network::Lookout>());
    app.manage(std::make_shared<updates::Updater>(std::string(app::version_text)));
    app.manage(std::make_shared<hotkey::Shortcut>());
}

}  // namespace standin
