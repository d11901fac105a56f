/*
 * Registers get_agents, which takes a Snapshot of the Hub under its lock at the clock's current
 * time and writes it as JSON after the lock is released.
 */
#include "agents.hpp"
#include "app/commands_args.hpp"

namespace commands {

void add_agents_commands(Table& table) {
    table.add("get_agents", getter<agents::Hub>(
                                "hub",
                                [](agents::Hub& hub) {
                                    auto locked = hub.lock();
                                    return agents::snapshot(locked, agents::now_ms(locked.clock()));
                                },
                                [](const agents::Snapshot& snapshot) { return agents::to_json(snapshot); }));
}

}  // namespace commands
