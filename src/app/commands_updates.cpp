#include "app/commands_args.hpp"
#include "updates.hpp"

namespace commands {
namespace {

// The three update commands answer the updater's view after their step.
template <updates::View (*step)(updates::Updater&)>
util::Result<Json> answer_view(shell::App& app, const shell::Invocation& call) {
    auto updater = state<updates::Updater>(app, "updater", call);
    if (!updater) return updater.error();
    return updates::serialize(step(**updater));
}

updates::View current(updates::Updater& updater) { return updater.view(); }

}  // namespace

void add_updates_commands(Table& table) {
    table.add("get_updates", answer_view<current>);
    table.add("check_updates", answer_view<updates::check>);
    table.add("install_update", answer_view<updates::install>);
}

}  // namespace commands
