#include "app/commands.hpp"

namespace commands {

void add_feeds_commands(Table&) {}

}  // namespace commands
