#include "app/commands.hpp"

namespace commands {

void add_agents_commands(Table&) {}

}  // namespace commands
