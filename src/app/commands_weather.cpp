#include <string>
#include <utility>

#include "app/commands_args.hpp"
#include "util/thread.hpp"
#include "weather.hpp"

namespace commands {
namespace {

// Waits on the network, so it runs as a task of its own and answers from there.
void find_place(shell::App& app, const shell::Invocation& call, Reply reply) {
    auto query = read_text(call, "query");
    if (!query) return reply(query.error());
    // The station holds where the search service is.
    auto station = state<weather::Station>(app, "station", call);
    if (!station) return reply(station.error());
    app.spawn_async([service = (*station)->service(), text = std::move(*query), reply = std::move(reply)] {
        util::Result<Json> answer = util::Error{"Couldn't reach the place search."};
        util::guarded_call("The place search", [&] { answer = weather::find_place(service, text); });
        reply(std::move(answer));
    });
}

}  // namespace

void add_weather_commands(Table& table) {
    table.add("get_weather", getter<weather::Station>(
                                 "station", [](weather::Station& station) { return station.lock()->view; },
                                 [](const weather::Weather& view) { return view.to_json(); }));
    table.add_async("find_place", find_place);
}

}  // namespace commands
