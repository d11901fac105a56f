#include "app/setup.hpp"

#include <cstdlib>

#include "agents.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "util/diag.hpp"

namespace app {

void setup_agents(SetupContext& context) {
    agents::Getenv getenv = context.getenv;
    if (!getenv) {
        getenv = [](const std::string& name) -> std::optional<std::string> {
            const char* value = std::getenv(name.c_str());
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
    }
    agents::HubFields fields;
    fields.claude_folder = agents::find_claude_folder(getenv);
    if (fields.claude_folder) fields.claude_settings = *fields.claude_folder / "settings.json";
    fields.config_folder = context.config_folder;
    auto hub = std::make_shared<agents::Hub>(context.app, std::move(fields));
    context.app.manage(hub);

    const settings::Settings record = context.record ? *context.record : settings::Settings{};
    auto locked = hub->lock();
    locked->privacy = record.claudePrivacy;
    // FIXME: the hook handler and status-line checks are not built yet; both states stay
    // "not-installed", so the status line never counts as on here.
    locked->statusLine = record.claudeStatusLine && locked->status_line_state != hooks::InstallState::NotInstalled;
    locked->enabled = record.claudeAgents;
    if (locked->enabled || locked->statusLine) agents::start_server(locked);
    if (locked->statusLine && !locked->server) {
        util::diag("Mirevane's status line posts to 127.0.0.1:" + std::to_string(locked->port) +
                   ", which something else holds; turning it off takes it out.");
        locked->status_line_state = hooks::InstallState::Error;
    }
    agents::emit(locked);
}

}  // namespace app
