/*
 * Registers get_rates, which answers the exchange's current rates view, read under its lock, as
 * JSON.
 */
#include "app/commands_args.hpp"
#include "rates.hpp"

namespace commands {

void add_rates_commands(Table& table) {
    table.add("get_rates", getter<rates::Exchange>(
                               "exchange", [](rates::Exchange& exchange) { return exchange.lock()->view; },
                               [](const rates::Rates& view) { return view.to_json(); }));
}

}  // namespace commands
