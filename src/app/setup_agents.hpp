#pragma once

namespace shell {
class App;
}
namespace settings {
struct Settings;
}

namespace app {

// The Claude Code switches of a settings change, in this order: the hook server and handlers,
// the status line, privacy. Each sets the field it owns in `applied` to the value in force.
void claude_agents_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);
void claude_status_line_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);
void claude_privacy_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);

}  // namespace app
