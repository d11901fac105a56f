#include "app/setup.hpp"

namespace app {

util::Result<void> setup(SetupContext& context) {
    if (auto r = setup_settings(context); !r) return r;
    setup_agents(context);
    if (auto r = setup_feeds(context); !r) return r;
    if (auto r = setup_upnext(context); !r) return r;
    setup_surface(context);
    return setup_windows(context);
}

}  // namespace app
