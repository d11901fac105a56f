#pragma once

#include "agents.hpp"
#include "hooks.hpp"

// The Claude Code switches: the start-up checks and the three sections of a settings change that
// belong to the agents module. Each runs on the main thread with the Hub locked.
namespace agents {

// Sets the hooks state and the status-line state from Claude Code's settings, bringing handlers
// or a wrapper of ours that are already there up to date; runs before settle_at_startup.
void check_at_startup(Hub::Locked& hub, bool claudeAgents, bool claudeStatusLine);

// The hook server and the hook handlers; answers the `claudeAgents` in force.
bool switch_agents(Hub::Locked& hub, bool claudeAgents);

// The status line; answers the `claudeStatusLine` in force. The caller tells the usage module
// under the same lock.
bool switch_status_line(Hub::Locked& hub, bool claudeStatusLine);

void switch_privacy(Hub::Locked& hub, bool claudePrivacy);

}  // namespace agents
