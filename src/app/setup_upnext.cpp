#include "app/setup.hpp"

#include "platform/clock.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "upnext.hpp"

namespace app {

util::Result<void> setup_upnext(SetupContext& context) {
    // Without a loaded record, up next is wanted off with an empty value.
    const upnext::Wanted wanted = context.record ? upnext::wanted(*context.record) : upnext::wanted(false, "");
    auto clock = context.clock ? context.clock : platform::make_clock();
    auto agenda =
        upnext::make_agenda(context.app, wanted, context.caches_folder, upnext::network_fetch(), std::move(clock));
    context.app.manage(agenda);
    return start_module_thread(thread_creation(context), "up-next",
                               [&agenda](const CreateThread& create) { return agenda->start(agenda, create); });
}

}  // namespace app
