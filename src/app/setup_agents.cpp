#include "app/setup.hpp"

#include "agents.hpp"
#include "platform/known_folders.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "usage.hpp"

namespace app {
namespace {

// MIREVANE_HOOK_PORT moves the hook server off its usual port, so tests of the whole
// program never take the port of a running copy.
std::uint16_t hook_port(const agents::Getenv& getenv) {
    const auto text = getenv("MIREVANE_HOOK_PORT");
    if (!text || text->empty() || text->size() > 5) return agents::default_port;
    unsigned value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return agents::default_port;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return agents::default_port;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

void setup_agents(SetupContext& context) {
    agents::Getenv getenv = context.getenv;
    if (!getenv) getenv = platform::process_getenv;
    agents::HubFields fields;
    fields.claude_folder = agents::find_claude_folder(getenv);
    if (fields.claude_folder) fields.claude_settings = *fields.claude_folder / "settings.json";
    fields.config_folder = context.config_folder;
    fields.port = hook_port(getenv);
    fields.report_status_line = usage::report_status_line;
    auto hub = std::make_shared<agents::Hub>(context.app, std::move(fields));
    context.app.manage(hub);

    const settings::Settings record = context.record ? *context.record : settings::Settings{};
    auto locked = hub->lock();
    agents::settle_at_startup(locked, record.claudeAgents, record.claudePrivacy, record.claudeStatusLine);
    // Still under the Hub: the usage state learns whether the status line reports to it.
    usage::set_status_line(context.app, locked->statusLine, locked->status_line_state);
}

}  // namespace app
