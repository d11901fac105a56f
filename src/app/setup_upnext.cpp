#include "app/setup.hpp"

#include "settings.hpp"
#include "shell/app.hpp"
#include "upnext.hpp"

namespace app {

util::Result<void> setup_upnext(SetupContext& context) {
    const upnext::Wanted wanted = context.record ? upnext::wanted(*context.record) : upnext::wanted(false, "");
    auto agenda = upnext::make_agenda(context.app, wanted, context.caches_folder);
    context.app.manage(agenda);
    if (auto started = agenda->start(agenda); !started)
        return util::Error{"couldn't start the up-next thread: " + started.error().text};
    return {};
}

}  // namespace app
