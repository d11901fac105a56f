/*
 * Parses an RFC 3339 date-time into Unix milliseconds: the date and time fields sit at fixed
 * positions, then come an optional fraction and a required zone, and the zone offset is taken off
 * the civil time to give UTC.
 */
#include "spend.hpp"

#include <date/date.h>

#include "spend/shared.hpp"

// RFC 3339 date-times, as transcripts and the service stamp them.
namespace spend {
namespace {

bool two_digits(std::string_view s, std::size_t at, int& out) {
    if (at + 2 > s.size() || !is_digit(s[at]) || !is_digit(s[at + 1])) return false;
    out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

}  // namespace

std::optional<zones::Millis> read_time(std::string_view s) {
    // YYYY-MM-DD?HH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    if (s.size() < 20) return std::nullopt;
    int y1 = 0, y2 = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!two_digits(s, 0, y1) || !two_digits(s, 2, y2) || s[4] != '-' || !two_digits(s, 5, mo) || s[7] != '-' ||
        !two_digits(s, 8, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !two_digits(s, 11, h) ||
        s[13] != ':' || !two_digits(s, 14, mi) || s[16] != ':' || !two_digits(s, 17, sec))
        return std::nullopt;
    // The year is read as two digit pairs: "2025" gives y1 20 and y2 25, so 20 * 100 + 25.
    const date::year_month_day ymd{date::year{y1 * 100 + y2}, date::month{static_cast<unsigned>(mo)},
                                   date::day{static_cast<unsigned>(d)}};
    // ymd.ok() turns away days such as February 30, and a second of 60 passes so that a leap
    // second is read.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    std::size_t i = 19;
    std::int64_t millis = 0;
    if (s[i] == '.') {
        ++i;
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) {
            // Only the first three fraction digits are kept, and shorter fractions are padded
            // below: ".5" becomes 500 and ".123456" becomes 123.
            if (i - start < 3) millis = millis * 10 + (s[i] - '0');
            ++i;
        }
        if (i == start) return std::nullopt;
        for (std::size_t k = i - start; k < 3; ++k) millis *= 10;
    }
    if (i >= s.size()) return std::nullopt;
    std::int64_t offset_minutes = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        int oh = 0, om = 0;
        // The i + 3 check keeps s[i + 3] inside the text; "+05:30" gives 330 minutes.
        if (!two_digits(s, i + 1, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !two_digits(s, i + 4, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        offset_minutes = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
    // The offset is subtracted to reach UTC: 10:00+01:00 is 09:00Z.
    const std::int64_t seconds = days * 86400 + h * 3600 + mi * 60 + sec - offset_minutes * 60;
    return seconds * 1000 + millis;
}

}  // namespace spend
