#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net.hpp"
#include "platform/clock.hpp"
#include "settings.hpp"
#include "util/feed_poller.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace shell {
class App;
}

// The exchange-rates card: daily reference rates of the base against up to three
// quotes, polled on the "rates" thread and cached in rates.json.
namespace rates {

using Json = util::json::Value;

inline constexpr std::chrono::seconds interval{3600};
inline constexpr std::string_view default_service = "https://api.frankfurter.dev";

enum class State { Off, Loading, Ok, Offline };
std::string_view to_string(State state);
std::optional<State> parse_state(std::string_view text);

struct Row {
    std::string quote;
    double rate = 0.0;         // units of the quote for one of the base
    std::vector<double> week;  // up to seven latest rates, oldest first
    double change = 0.0;       // percent from the first to the last of `week`, one decimal
    bool operator==(const Row&) const = default;
};

// The `rates` payload, the answer of get_rates and the cached data.
struct Rates {
    State state = State::Off;
    std::string base;
    std::vector<Row> rows;
    std::optional<std::string> date;  // YYYY-MM-DD of the latest rate among the rows
    std::optional<std::uint64_t> checkedAt;

    bool operator==(const Rates&) const = default;
    Json to_json() const;
    static util::Result<Rates> from_json(const Json& value);
};

// The rates part of the settings.
struct Wanted {
    std::string base;
    std::vector<std::string> quotes;
    bool on = true;
    bool operator==(const Wanted&) const = default;
};

// What cached rates answer: the base and the quotes in order.
struct Key {
    std::string base;
    std::vector<std::string> quotes;
    bool operator==(const Key&) const = default;
    Json to_json() const;
};

// rates.json.
struct Cache {
    Key key;
    Rates rates;
    Json to_json() const;
    static util::Result<Cache> from_json(const Json& value);
};

struct Service {
    std::string address{default_service};
    net::TextFetch fetch = [](const std::string& address) { return net::text(address); };
    std::shared_ptr<const platform::Clock> clock = platform::make_clock();
};

// The managed rates state.
class Exchange : public util::feed::Served<Rates, Wanted, Service> {
public:
    using Served::Served;
};

Wanted wanted(const settings::Settings& record);
// The poll's target: on with at least one quote.
std::optional<Key> key_for(const Wanted& wanted);
// Ten days before the day of `unix_ms` (UTC), never before 1970-01-01, as YYYY-MM-DD.
std::string start_date(std::uint64_t unix_ms);
std::string rates_address(std::string_view service, const Key& key, std::uint64_t unix_ms);

// Reads the service's reply for `key` into the copy: state "ok", the rows, the date
// and `checked_at`. Fails with the unknown-shape line.
util::Result<Rates> read_reply(std::string_view body, Rates copy, const Key& key, std::uint64_t checked_at);
// 1000 × (last − first) / first rounded half away from zero, / 10, never -0.
double change_of(double first, double last);

std::optional<Cache> load_cache(const std::optional<std::filesystem::path>& path, const Wanted& wanted);
Rates initial(const Wanted& wanted, const std::optional<Cache>& cache);
inline constexpr std::string_view event_name = "rates";
void emit(shell::App& app, const Rates& view);

util::feed::Outcome poll(Exchange& exchange);
void run(shell::App& app, const std::shared_ptr<util::feed::WakeChannel>& wake);

// A settings change, as for the weather: restart the view, move the generation,
// emit, and wake the thread when there is something to fetch.
void settings_changed(Exchange& exchange, const settings::Settings& record);

}  // namespace rates
