#include "app/commands.hpp"

namespace commands {

void add_upnext_commands(Table&) {}

}  // namespace commands
