#pragma once

// Date text the settings rules share.

#include <chrono>
#include <optional>
#include <string_view>

namespace settings::text {

// A date written exactly YYYY-MM-DD that names a real day.
std::optional<std::chrono::year_month_day> read_date(std::string_view text);

}  // namespace settings::text
