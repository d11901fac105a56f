#include "app/commands.hpp"

#include "upnext.hpp"

namespace commands {

void add_upnext_commands(Table& table) {
    table.add("get_up_next", [](shell::App& app, const shell::Invocation&) -> util::Result<Json> {
        auto agenda = shell::state_for<upnext::Agenda>(app, "agenda", "get_up_next");
        if (!agenda) return agenda.error();
        const upnext::View view = [&] {
            const auto held = (*agenda)->held.lock();
            return upnext::view(held->state, held->known, upnext::now_millis());
        }();
        return upnext::to_json(view);
    });
}

}  // namespace commands
