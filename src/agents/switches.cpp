/*
 * Carries out the agents and status-line switches on the locked Hub. Turning either one on starts
 * the loopback hook server they share, then writes our entries into the settings file; turning it
 * off removes them again. The server is dropped only once both switches are off. Each outcome
 * lands in `enabled` or `statusLine` and in an InstallState for the card, and failures are logged
 * through util::diag. The three switch functions emit the Hub after every call and return the flag
 * now in force.
 */
#include "agents/switches.hpp"

#include "util/diag.hpp"

namespace agents {
namespace {

using hooks::InstallState;

// The server runs while either switch needs it.
void stop_server_unless_needed(Hub::Locked& hub) {
    // Resetting the optional runs Server's destructor, which stops the serving thread. While
    // either flag is still set, the server stays for the other feature.
    if (!hub->enabled && !hub->statusLine) hub->server.reset();
}

void turn_agents_on(Hub::Locked& hub) {
    // start_server returns at once if a server already runs, so the status line's server is reused
    // here. On a listen failure it leaves hub->server empty.
    start_server(hub);
    // No hooks are written without a server, yet `enabled` is set, so a later switch-off still
    // goes through turn_agents_off and clears the sessions.
    if (!hub->server) {
        // Its failure is logged; the card shows the switch on and not listening.
        hub->enabled = true;
        return;
    }
    // Starts as the no-folder error, so a missing settings file counts as a failed install. A
    // failed hook_command passes its own error through instead.
    util::Result<void> installed = util::Error{std::string(hooks::no_claude_folder)};
    if (hub->claude_settings) {
        const auto command = hooks::hook_command(hook_token(hub), hub->port);
        installed = command ? hooks::install(*hub->claude_settings, *command) : util::Result<void>(command.error());
    }
    if (installed) {
        hub->hooks_state = InstallState::Installed;
        hub->enabled = true;
        return;
    }
    // `enabled` stays false, and the server started above is dropped again unless the status line
    // still uses it.
    util::diag("Installing Mirevane's hooks failed: " + installed.error().text);
    stop_server_unless_needed(hub);
    hub->hooks_state = InstallState::Error;
}

void turn_agents_off(Hub::Locked& hub) {
    hub->enabled = false;
    stop_server_unless_needed(hub);
    // Sessions gathered from hooks are discarded, so turning back on starts with an empty table.
    hub->sessions = sessions::Table{};
    // Nothing of ours can be in a settings file that isn't there, so the state is simply not
    // installed.
    if (!hub->claude_settings) {
        hub->hooks_state = InstallState::NotInstalled;
        return;
    }
    // A failed removal still leaves `enabled` false and the server stopped; only the state records
    // the Error.
    if (auto removed = hooks::remove(*hub->claude_settings); !removed) {
        util::diag("Removing Mirevane's hooks failed: " + removed.error().text);
        hub->hooks_state = InstallState::Error;
        return;
    }
    hub->hooks_state = InstallState::NotInstalled;
}

void turn_status_line_on(Hub::Locked& hub) {
    start_server(hub);
    util::Result<void> installed{};
    // A missing server is reported as the port being taken.
    if (!hub->server) {
        installed = util::Error{"127.0.0.1:" + std::to_string(hub->port) + " is taken"};
    } else if (!hub->claude_settings) {
        installed = util::Error{std::string(hooks::no_claude_folder)};
    } else if (!hub->config_folder) {
        installed = util::Error{"Mirevane has no config folder to keep Claude Code's status line in"};
    } else {
        // Needs both the settings file and the config folder, since the status line's wrapper is
        // kept in the latter.
        installed = hooks::install_status_line(*hub->claude_settings, *hub->config_folder, hook_token(hub), hub->port);
    }
    if (installed) {
        hub->status_line_state = InstallState::Installed;
        hub->statusLine = true;
        return;
    }
    util::diag("Putting in Mirevane's status line failed: " + installed.error().text);
    stop_server_unless_needed(hub);
    hub->status_line_state = InstallState::Error;
}

void turn_status_line_off(Hub::Locked& hub, bool was_on) {
    hub->statusLine = false;
    stop_server_unless_needed(hub);
    // Without either location nothing of ours can be installed, so the state is just cleared.
    if (!hub->claude_settings || !hub->config_folder) {
        hub->status_line_state = InstallState::NotInstalled;
        return;
    }
    const hooks::Removal removal = hooks::remove_status_line(*hub->claude_settings, *hub->config_folder);
    if (!removal.outcome) {
        util::diag("Putting back Claude Code's status line failed: " + removal.outcome.error().text);
        hub->status_line_state = InstallState::Error;
        return;
    }
    // A failed turning-on leaves nothing of ours in the file, and the card keeps saying so.
    const bool earlier_failure = hub->status_line_state == InstallState::Error && !was_on && !removal.found;
    hub->status_line_state = earlier_failure ? InstallState::Error : InstallState::NotInstalled;
}

}  // namespace

void check_at_startup(Hub::Locked& hub, bool claudeAgents, bool claudeStatusLine) {
    // The command is built inside a callable, so the token is looked up only if hooks::check calls
    // it.
    hub->hooks_state = hooks::check(hub->claude_settings, claudeAgents,
                                    [&] { return hooks::hook_command(hook_token(hub), hub->port); });
    hub->status_line_state = hooks::check_status_line(
        hub->claude_settings, hub->config_folder, claudeStatusLine, [&] { return hook_token(hub); }, hub->port);
}

bool switch_agents(Hub::Locked& hub, bool claudeAgents) {
    // Only a change acts; asking for the state already in force just emits.
    if (claudeAgents && !hub->enabled) {
        turn_agents_on(hub);
    } else if (!claudeAgents && hub->enabled) {
        turn_agents_off(hub);
    }
    emit(hub);
    return hub->enabled;
}

bool switch_status_line(Hub::Locked& hub, bool claudeStatusLine) {
    // Taken before the switch, so turn_status_line_off can tell a real switch-off from a retry
    // after failure.
    const bool was_on = hub->statusLine;
    if (claudeStatusLine && !was_on) {
        turn_status_line_on(hub);
    } else if (!claudeStatusLine && (was_on || hub->status_line_state != InstallState::NotInstalled)) {
        // Also a retry of an earlier failure while both stay off.
        turn_status_line_off(hub, was_on);
    }
    emit(hub);
    return hub->statusLine;
}

// Only the flag changes; neither the server nor the settings file is touched.
void switch_privacy(Hub::Locked& hub, bool claudePrivacy) {
    hub->privacy = claudePrivacy;
    emit(hub);
}

}  // namespace agents
