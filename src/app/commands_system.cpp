/*
 * Registers get_system, which reads the monitor's stats under its lock and answers them as JSON.
 */
#include "app/commands_args.hpp"
#include "system.hpp"

namespace commands {

void add_system_commands(Table& table) {
    table.add("get_system", getter<sysload::Monitor>(
                                "monitor", [](sysload::Monitor& monitor) { return monitor.held.lock()->stats; },
                                [](const auto& stats) { return sysload::to_json(stats); }));
}

}  // namespace commands
