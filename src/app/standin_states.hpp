#pragma once

// Managed states of the modules not built yet. Each answers its module's "off" payload,
// so the pages' cards show their off state; a module's own state replaces its entry here.

#include <optional>
#include <string>
#include <string_view>

#include "network.hpp"
#include "system.hpp"
#include "updates.hpp"
#include "usage.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace shell {
class App;
}
namespace settings {
struct Settings;
}

namespace usage {

// No usage thread yet: the card shows its off state.
class Poller {
public:
    util::Guarded<View> last_view{off_view(hooks::InstallState::NotInstalled)};
};

}  // namespace usage

namespace sysload {

// No system thread yet: no stats, ever.
class Monitor {
public:
    util::Guarded<std::optional<Stats>> stats;
};

}  // namespace sysload

namespace network {

// No network thread yet: no status, ever.
class Lookout {
public:
    util::Guarded<std::optional<Status>> status;
};

}  // namespace network

namespace updates {

// No updater yet: the view stays as it was at start.
class Updater {
public:
    explicit Updater(std::string version);
    View view();

private:
    util::Guarded<View> view_;
};

// FIXME: no check can start without the updater; the view is answered unchanged.
View check(Updater& updater);
// Nothing is ever pending, so nothing is installed.
View install(Updater& updater);

}  // namespace updates

namespace hotkey {

enum class Status { On, Off, Taken };
std::string_view to_string(Status status);
// {"status": "on" | "off" | "taken"}
util::json::Value serialize(Status status);

// No hotkey thread yet: nothing is registered, so the status stays off.
class Shortcut {
public:
    util::Guarded<Status> status{Status::Off};
};

}  // namespace hotkey

namespace standin {

// Registers every stand-in state that no module has registered yet.
void register_states(shell::App& app, const settings::Settings& record);

}  // namespace standin
