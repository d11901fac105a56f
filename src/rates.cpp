/*
 * Turns the rate service's reply, a flat list of dated base/quote entries, into one row per wanted
 * quote with the latest rate, up to seven recent rates and their percent change, and carries that
 * view to and from JSON for events and the cache. The cache is keyed by base and ordered quotes,
 * so initial shows cached rows only for an identical selection. poll and settings_changed hand
 * key_for, fetch, emit, initial and load_cache to util::feed, which decides when each runs.
 */
#include "rates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/app.hpp"

namespace rates {

namespace {

namespace feed = util::feed;

constexpr const char* unknown_shape = "The exchange rates came back in an unknown shape.";
constexpr std::size_t week_length = 7;
constexpr std::uint64_t day_ms = 86400000;
// The request starts this many whole UTC days before today's day, clamped at the epoch by
// start_date.
constexpr std::uint64_t days_back = 10;

// One error for every malformed reply, whatever part was wrong; the parser's own detail is not
// passed on.
const util::Error shape_error{unknown_shape};

constexpr feed::Words<State, 4> state_words{
    {{State::Off, "off"}, {State::Loading, "loading"}, {State::Ok, "ok"}, {State::Offline, "offline"}}};

// YYYY-MM-DD with digits where digits go; their ranges aren't checked.
bool date_shape(std::string_view text) {
    // Example: "0000-0a-00" fails at index 6, while "9999-99-99" passes because only the shape is
    // checked.
    if (text.size() != 10) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 4 || i == 7) {
            if (text[i] != '-') return false;
        } else if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

Json row_json(const Row& row) {
    Json out = Json::object();
    out["quote"] = row.quote;
    out["rate"] = row.rate;
    out["week"] = Json::array();
    for (const double r : row.week) out["week"].push_back(r);
    out["change"] = row.change;
    return out;
}

// Fails naming `key` when the member is missing, is not an array, or holds any non-string item; an
// empty array gives an empty list.
util::Result<std::vector<std::string>> texts(const Json& object, std::string_view key) {
    auto value = feed::member(object, key);
    if (!value) return value.error();
    if (!(*value)->is_array()) return feed::expected(key, "a list of strings", **value);
    std::vector<std::string> out;
    for (const auto& item : **value) {
        if (!item.is_string()) return feed::expected(key, "a list of strings", item);
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Checks quote, rate, week and change in that order and returns the first failure; the week is
// kept as given, neither sorted nor cut to seven.
util::Result<Row> read_row(const Json& item) {
    auto quote = feed::text_member(item, "quote");
    if (!quote) return quote.error();
    auto rate = feed::number_member(item, "rate");
    if (!rate) return rate.error();
    auto week = feed::member(item, "week");
    if (!week) return week.error();
    if (!(*week)->is_array()) return feed::expected("week", "a list of numbers", **week);
    Row row{*quote, *rate, {}, 0.0};
    for (const auto& r : **week) {
        if (!r.is_number()) return feed::expected("week", "a list of numbers", r);
        row.week.push_back(r.get<double>());
    }
    auto change = feed::number_member(item, "change");
    if (!change) return change.error();
    row.change = *change;
    return row;
}

struct Entry {
    std::string date;
    std::string base;
    std::string quote;
    double rate = 0;
};

// Anything but a JSON array of objects, each with text date, base and quote and a numeric rate,
// fails as a whole with the shape error; extra members are ignored and an empty array gives no
// entries.
util::Result<std::vector<Entry>> read_entries(std::string_view body) {
    auto reply = util::json::parse(body);
    if (!reply || !reply->is_array()) return shape_error;
    std::vector<Entry> entries;
    entries.reserve(reply->size());
    for (const auto& item : *reply) {
        if (!item.is_object()) return shape_error;
        auto date = feed::text_member(item, "date");
        auto base = feed::text_member(item, "base");
        auto quote = feed::text_member(item, "quote");
        auto rate = feed::number_member(item, "rate");
        if (!date || !base || !quote || !rate) return shape_error;
        entries.push_back(Entry{std::move(*date), std::move(*base), std::move(*quote), *rate});
    }
    return entries;
}

}  // namespace

std::string_view to_string(State state) { return feed::to_text(state_words, state); }

std::optional<State> parse_state(std::string_view text) { return feed::from_text(state_words, text); }

Json Rates::to_json() const {
    // The lambda adds the rates members to what view_json builds; a missing date is written as
    // null.
    return feed::view_json(*this, rates::to_string(state), [this](Json& out) {
        out["base"] = base;
        out["rows"] = Json::array();
        for (const auto& row : rows) out["rows"].push_back(row_json(row));
        out["date"] = date ? Json(*date) : Json(nullptr);
    });
}

util::Result<Rates> Rates::from_json(const Json& value) {
    return feed::read_view<Rates>(value, "rates", parse_state, [](const Json& value, Rates& out) -> util::Result<void> {
        auto base = feed::text_member(value, "base");
        if (!base) return base.error();
        out.base = *base;
        auto rows = feed::member(value, "rows");
        if (!rows) return rows.error();
        if (!(*rows)->is_array()) return feed::expected("rows", "a list", **rows);
        for (const auto& item : **rows) {
            auto row = read_row(item);
            if (!row) return row.error();
            out.rows.push_back(std::move(*row));
        }
        auto date = feed::optional_text_member(value, "date");
        if (!date) return date.error();
        out.date = *date;
        return {};
    });
}

Json Key::to_json() const {
    Json out = Json::object();
    out["base"] = base;
    out["quotes"] = Json::array();
    for (const auto& q : quotes) out["quotes"].push_back(q);
    return out;
}

Json Cache::to_json() const { return feed::keyed_record(key.to_json(), "rates", rates.to_json()); }

util::Result<Cache> Cache::from_json(const Json& value) {
    const auto read_key = [](const Json& key) -> util::Result<Key> {
        auto base = feed::text_member(key, "base");
        if (!base) return base.error();
        auto quotes = texts(key, "quotes");
        if (!quotes) return quotes.error();
        return Key{std::move(*base), std::move(*quotes)};
    };
    return feed::read_keyed_record<Cache>(value, "rates", read_key, &Rates::from_json);
}

Wanted wanted(const settings::Settings& record) { return Wanted{record.ratesBase, record.ratesQuotes, record.rates}; }

// None means there is nothing to fetch: rates are off or no quote is chosen.
std::optional<Key> key_for(const Wanted& wanted) {
    if (!wanted.on || wanted.quotes.empty()) return std::nullopt;
    return Key{wanted.base, wanted.quotes};
}

// Example: unix_ms 950400000 is day 11, so the start is day 1, printed as 1970-01-02; any day up
// to 10 clamps to day 0.
std::string start_date(std::uint64_t unix_ms) {
    const std::uint64_t day = unix_ms / day_ms;
    const std::uint64_t start = day > days_back ? day - days_back : 0;
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{static_cast<std::chrono::days::rep>(start)}}};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// Quotes are joined with commas in key order, so ["USD","GBP"] gives quotes=USD,GBP.
std::string rates_address(std::string_view service, const Key& key, std::uint64_t unix_ms) {
    std::string quotes;
    for (const auto& q : key.quotes) {
        if (!quotes.empty()) quotes += ',';
        quotes += q;
    }
    return std::string(service) + "/v2/rates?base=" + key.base + "&quotes=" + quotes + "&from=" + start_date(unix_ms) +
           "&providers=ecb";
}

double change_of(double first, double last) {
    // Example: first 1.25, last 1.2814 gives 1000 × 0.0314 / 1.25 = 25.12, rounded to 25, so 2.5
    // percent.
    const double r = 1000.0 * (last - first) / first;
    // Adding 0.0 turns a rounded -0.0, as from a tiny fall, into 0.0.
    return std::round(r) / 10.0 + 0.0;
}

// For each wanted quote in key order, gathers the entries with the key's base and that quote,
// keeps the latest dates and derives rate, week and change; entries for other pairs are skipped
// unchecked.
util::Result<Rates> read_reply(std::string_view body, Rates copy, const Key& key, std::uint64_t checked_at) {
    auto entries = read_entries(body);
    if (!entries) return entries.error();

    std::vector<Row> rows;
    std::optional<std::string> latest;
    for (const auto& quote : key.quotes) {
        std::vector<std::pair<std::string, double>> pairs;
        for (const auto& entry : *entries) {
            if (entry.base != key.base || entry.quote != quote) continue;
            // A bad date or a rate that is not finite and positive fails the whole reply, which
            // also keeps change_of from dividing by zero.
            if (!date_shape(entry.date) || !std::isfinite(entry.rate) || !(entry.rate > 0)) return shape_error;
            pairs.emplace_back(entry.date, entry.rate);
        }
        // A quote with no entries gets no row, so rows can be shorter than key.quotes.
        if (pairs.empty()) continue;
        // Fixed-width YYYY-MM-DD text sorts in date order; stability keeps reply order within one
        // date for the dedup below.
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // Of two rates for one date, the one first in the reply counts.
        pairs.erase(
            std::unique(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            pairs.end());
        // Example: nine dates give from 2, so the week holds the last seven and change runs from
        // the seventh-latest to the latest rate.
        const std::size_t from = pairs.size() > week_length ? pairs.size() - week_length : 0;
        Row row{quote, pairs.back().second, {}, 0.0};
        for (std::size_t i = from; i < pairs.size(); ++i) row.week.push_back(pairs[i].second);
        row.change = change_of(row.week.front(), row.rate);
        // Finite positive rates can still overflow the ratio, such as a tiny first and a huge last
        // rate, and that fails as a bad shape.
        if (!std::isfinite(row.change)) return shape_error;
        // The view's date is the newest last date over all rows; it stays none when no row was
        // built.
        if (!latest || pairs.back().first > *latest) latest = pairs.back().first;
        rows.push_back(std::move(row));
    }
    copy.state = State::Ok;
    copy.rows = std::move(rows);
    copy.date = latest;
    copy.checkedAt = checked_at;
    return copy;
}

namespace {

util::Result<Rates> fetch(const Service& service, const Key& key, const Rates& copy) {
    // One clock reading gives both the request's start date and checkedAt.
    const std::uint64_t now = util::feed::unix_ms(service.clock->now());
    auto body = service.fetch(rates_address(service.address, key, now));
    if (!body) return util::Error{"Couldn't get the exchange rates: " + body.error().text};
    return read_reply(*body, copy, key, now);
}

}  // namespace

std::optional<Cache> load_cache(const std::optional<std::filesystem::path>& path, const Wanted& wanted) {
    if (!path || !key_for(wanted)) return std::nullopt;
    return util::feed::load_cache<Cache>(*path, &Cache::from_json);
}

Rates initial(const Wanted& wanted, const std::optional<Cache>& cache) {
    Rates view;
    view.base = wanted.base;
    if (!wanted.on) {
        view.state = State::Off;
        return view;
    }
    // No quotes means nothing to fetch, so the view is already complete: Ok with no rows.
    if (wanted.quotes.empty()) {
        view.state = State::Ok;
        return view;
    }
    // What the cache holds for the same base and quotes shows while loading.
    if (cache && cache->key == *key_for(wanted)) view = cache->rates;
    view.state = State::Loading;
    return view;
}

void emit(shell::App& app, const Rates& view) { shell::emit_or_log(app, event_name, view.to_json()); }

namespace {

util::feed::Hooks<Rates, Wanted, Key> hooks(const Exchange& exchange) {
    // Bundles this file's functions for util::feed; built anew on each call from the exchange
    // given.
    return util::feed::served_hooks<Cache>(exchange, key_for, emit, fetch, initial, load_cache);
}

}  // namespace

util::feed::Outcome poll(Exchange& exchange) { return util::feed::poll_once(exchange, hooks(exchange)); }

void run(shell::App& app, const std::shared_ptr<util::feed::WakeChannel>& wake) {
    // wake is dereferenced here, so callers must pass a non-null channel; interval and poll are
    // handed to run_managed.
    util::feed::run_managed<Exchange>(app, *wake, interval, poll);
}

void settings_changed(Exchange& exchange, const settings::Settings& record) {
    util::feed::change(exchange, wanted(record), hooks(exchange));
}

}  // namespace rates
