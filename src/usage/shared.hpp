#pragma once

#include <cstdint>
#include <optional>

#include "usage.hpp"
#include "util/json.hpp"
#include "zones.hpp"

// What the usage module's own files share; nothing outside the module includes this.
namespace usage {

std::uint64_t now_ms(const Services& services);
// Today in `zone`, or in the zone the system has now.
zones::Date today(const Services& services, zones::Zone zone);
zones::Date today(const Services& services);

// A percentage as the card shows it: 0 to 100.
double clamp_percent(double value);

// The reading the view and the carry-over start from: the sign-in one only when it is newer.
const std::optional<Reading>& newer(const Fields& fields);

util::json::Value limit_json(const std::optional<Limit>& limit);

}  // namespace usage
