/*
 * Parses text written exactly as YYYY-MM-DD into a calendar date, and gives nullopt for any other
 * shape or for a day that doesn't exist.
 */
#include "settings/text.hpp"

namespace settings::text {

std::optional<std::chrono::year_month_day> read_date(std::string_view text) {
    // The length and dash positions are checked first, so the digit reads below never index past
    // the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Reads count digits as a decimal number, so a sign, a space or any other non-digit gives
    // nullopt.
    const auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto y = number(0, 4);
    const auto m = number(5, 2);
    const auto d = number(8, 2);
    if (!y || !m || !d) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                           std::chrono::day{static_cast<unsigned>(*d)}};
    // ok() refuses a day the month lacks, such as day 31 in month 04, or a month or day of 00.
    if (!date.ok()) return std::nullopt;
    return date;
}

}  // namespace settings::text
