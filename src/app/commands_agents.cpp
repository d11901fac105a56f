#include "app/commands.hpp"

#include "agents.hpp"

namespace commands {

void add_agents_commands(Table& table) {
    table.add("get_agents", [](shell::App& app, const shell::Invocation& call) -> util::Result<Json> {
        auto hub = shell::state_for<agents::Hub>(app, "hub", call.command);
        if (!hub) return hub.error();
        agents::Snapshot snapshot;
        {
            auto locked = (*hub)->lock();
            snapshot = agents::snapshot(locked, agents::now_ms());
        }
        return agents::to_json(snapshot);
    });
}

}  // namespace commands
