#include "app/setup.hpp"

#include <cstdlib>

#include "agents.hpp"
#include "settings.hpp"
#include "shell/app.hpp"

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
    agents::settle_at_startup(locked, record.claudeAgents, record.claudePrivacy, record.claudeStatusLine);
}

}  // namespace app
