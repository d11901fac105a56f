#include "app/commands_args.hpp"

#include "settings.hpp"

namespace commands {
namespace {

constexpr std::string_view store_key = "store";

util::Result<Json> get_look(shell::App& app, const shell::Invocation& call) {
    auto store = state<settings::Store>(app, store_key, call);
    if (!store) return store.error();
    return settings::reconcile_look(app, **store).serialize();
}

util::Result<Json> set_settings(shell::App& app, const shell::Invocation& call) {
    auto store = state<settings::Store>(app, store_key, call);
    if (!store) return store.error();
    auto value = argument(call, "settings");
    if (!value) return value.error();
    // Read over the defaults; a failure rejects the call before anything is applied.
    auto record = settings::Settings::from_value(**value);
    if (!record) return bad_argument(call.command, "settings", record.error().text);
    return settings::apply(app, **store, *record).serialize();
}

util::Result<Json> reset_settings(shell::App& app, const shell::Invocation& call) {
    auto store = state<settings::Store>(app, store_key, call);
    if (!store) return store.error();
    return settings::reset(app, **store).serialize();
}

}  // namespace

void add_settings_commands(Table& table) {
    table.add("get_look", get_look);
    table.add("set_settings", set_settings);
    table.add("reset_settings", reset_settings);
}

}  // namespace commands
