/*
 * Registers the weather, rates and place-search commands. The two getters copy the current view
 * under their state's lock and build JSON from the copy. find_place checks its query on the
 * calling thread, then searches in a spawned task and replies from there.
 */
#include "app/commands.hpp"

#include "rates.hpp"
#include "shell/app.hpp"
#include "util/thread.hpp"
#include "weather.hpp"

namespace commands {

namespace {

util::Result<Json> get_weather(shell::App& app, const shell::Invocation& call) {
    auto station = shell::state_for<weather::Station>(app, "station", call.command);
    if (!station) return station.error();
    // The lock temporary lasts only to the end of this statement, so to_json runs on the copy
    // without the lock held.
    const weather::Weather copy = (*station)->lock()->view;
    return copy.to_json();
}

util::Result<Json> get_rates(shell::App& app, const shell::Invocation& call) {
    auto exchange = shell::state_for<rates::Exchange>(app, "exchange", call.command);
    if (!exchange) return exchange.error();
    const rates::Rates copy = (*exchange)->lock()->view;
    return copy.to_json();
}

// Waits on the network, so it runs as a task of its own and answers from there.
void find_place(shell::App& app, const shell::Invocation& call, Reply reply) {
    auto query = argument(call, "query");
    // reply returns void, so `return reply(...)` both answers and leaves; each early path answers
    // exactly once.
    if (!query) return reply(query.error());
    if (!(*query)->is_string()) {
        return reply(bad_argument(call.command, "query",
                                  "invalid type: " + util::json::type_word(**query) + ", expected a string"));
    }
    // The station holds where the search service is.
    auto station = shell::state_for<weather::Station>(app, "station", call.command);
    if (!station) return reply(station.error());
    // Captures the service, the query text and the reply by value, so the task refers to neither
    // call nor app once it runs.
    app.spawn_async([service = (*station)->service(), text = (*query)->get<std::string>(), reply = std::move(reply)] {
        util::Result<Json> answer = util::Error{"Couldn't reach the place search."};
        util::guarded_call("The place search", [&] { answer = weather::find_place(service, text); });
        reply(std::move(answer));
    });
}

}  // namespace

void add_feeds_commands(Table& table) {
    table.add("get_weather", get_weather);
    table.add("get_rates", get_rates);
    table.add_async("find_place", find_place);
}

}  // namespace commands
