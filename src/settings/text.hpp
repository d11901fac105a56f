#pragma once

// Character-level helpers the settings rules share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::text {

// The text as Unicode scalar values; a byte that is no valid UTF-8 counts as U+FFFD.
std::vector<char32_t> decode(std::string_view text);
std::string encode(const std::vector<char32_t>& chars);
std::size_t count_chars(std::string_view text);
// Unicode White_Space.
bool is_white_space(char32_t c);
std::vector<char32_t> trim(const std::vector<char32_t>& chars);

// A date written exactly YYYY-MM-DD that names a real day.
std::optional<std::chrono::year_month_day> read_date(std::string_view text);

}  // namespace settings::text
