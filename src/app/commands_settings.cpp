#include "app/commands.hpp"

namespace commands {

void add_settings_commands(Table&) {}

}  // namespace commands
