/*
 * Registers get_network, which reads the lookout's status under its lock and answers it as JSON.
 */
#include "app/commands_args.hpp"
#include "network.hpp"

namespace commands {

void add_network_commands(Table& table) {
    table.add("get_network", getter<network::Lookout>(
                                 "lookout", [](network::Lookout& lookout) { return lookout.held.lock()->status; },
                                 [](const auto& status) { return network::to_json(status); }));
}

}  // namespace commands
