/*
 * Registers get_usage, which answers the poller's current view as JSON.
 */
#include "app/commands_args.hpp"
#include "usage.hpp"

namespace commands {

void add_usage_commands(Table& table) {
    table.add("get_usage", getter<usage::Poller>(
                               "poller", [](usage::Poller& poller) { return usage::current_view(poller); },
                               [](const usage::View& view) { return usage::to_json(view); }));
}

}  // namespace commands
