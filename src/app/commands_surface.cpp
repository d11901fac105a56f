#include "app/commands.hpp"

namespace commands {

void add_surface_commands(Table&) {}

}  // namespace commands
