/*
 * Registers get_up_next, which builds the agenda's view from its state and known entries at the
 * current time and answers it as JSON.
 */
#include "app/commands_args.hpp"
#include "upnext.hpp"

namespace commands {

void add_upnext_commands(Table& table) {
    table.add("get_up_next", getter<upnext::Agenda>(
                                 "agenda",
                                 [](upnext::Agenda& agenda) {
                                     const auto held = agenda.held.lock();
                                     // The view is computed while held keeps the agenda locked,
                                     // with "now" taken from the agenda's own clock.
                                     return upnext::view(held->state, held->known, upnext::now_millis(*agenda.clock));
                                 },
                                 [](const upnext::View& view) { return upnext::to_json(view); }));
}

}  // namespace commands
