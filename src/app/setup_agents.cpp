#include "app/setup_agents.hpp"
#include "app/setup.hpp"

#include "agents.hpp"
#include "agents/switches.hpp"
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

void setup_hub(SetupContext& context) {
    agents::Getenv getenv = context.getenv;
    if (!getenv) getenv = platform::process_getenv;
    agents::HubFields fields;
    fields.claude_folder = agents::find_claude_folder(getenv);
    if (fields.claude_folder) fields.claude_settings = *fields.claude_folder / "settings.json";
    fields.config_folder = context.config_folder;
    fields.port = hook_port(getenv);
    fields.report_status_line = usage::report_status_line;
    auto hub = std::make_shared<agents::Hub>(context.app, std::move(fields),
                                             context.clock ? context.clock : platform::make_clock());
    context.app.manage(hub);
}

void setup_agents(SetupContext& context) {
    const auto hub = context.app.try_state<agents::Hub>();
    if (!hub) return;
    const settings::Settings record = context.record ? *context.record : settings::Settings{};
    bool status_line_on = false;
    {
        auto locked = hub->lock();
        agents::check_at_startup(locked, record.claudeAgents, record.claudeStatusLine);
        agents::settle_at_startup(locked, record.claudeAgents, record.claudePrivacy, record.claudeStatusLine);
        // Still under the Hub: the usage state learns whether the status line reports to it.
        usage::set_status_line(context.app, locked->statusLine, locked->status_line_state);
        status_line_on = locked->statusLine;
    }
    // A wrapper no longer in Claude Code's settings turns the setting off, and that is saved.
    if (status_line_on != record.claudeStatusLine) {
        if (const auto store = context.app.try_state<settings::Store>()) {
            settings::Settings changed = store->look().settings;
            changed.claudeStatusLine = status_line_on;
            (void)store->set(changed);
        }
    }
}

void claude_agents_changed(shell::App& app, const settings::Settings&, settings::Settings& applied) {
    const auto hub = app.try_state<agents::Hub>();
    if (!hub) return;
    auto locked = hub->lock();
    applied.claudeAgents = agents::switch_agents(locked, applied.claudeAgents);
}

void claude_status_line_changed(shell::App& app, const settings::Settings&, settings::Settings& applied) {
    const auto hub = app.try_state<agents::Hub>();
    if (!hub) return;
    auto locked = hub->lock();
    applied.claudeStatusLine = agents::switch_status_line(locked, applied.claudeStatusLine);
    // Hub, then Poller: the one nesting of module locks.
    usage::set_status_line(app, locked->statusLine, locked->status_line_state);
}

void claude_privacy_changed(shell::App& app, const settings::Settings&, settings::Settings& applied) {
    const auto hub = app.try_state<agents::Hub>();
    if (!hub) return;
    auto locked = hub->lock();
    agents::switch_privacy(locked, applied.claudePrivacy);
}

}  // namespace app
