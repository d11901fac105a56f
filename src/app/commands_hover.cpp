/*
 * Registers set_hit_regions, which replaces the hover state's hit regions with the list the call
 * carries.
 */
#include "app/commands_args.hpp"
#include "hover.hpp"

namespace commands {
namespace {

util::Result<Json> set_hit_regions(shell::App& app, const shell::Invocation& call) {
    auto hover = state<hover::Hover>(app, "hover", call);
    if (!hover) return hover.error();
    // One malformed region rejects the whole list, so set_hit_regions never receives a partial
    // set.
    auto regions = read_hit_regions(call, "regions");
    if (!regions) return regions.error();
    hover::set_hit_regions(**hover, *regions);
    return Json(nullptr);
}

}  // namespace

void add_hover_commands(Table& table) { table.add("set_hit_regions", set_hit_regions); }

}  // namespace commands
