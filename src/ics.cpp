/*
 * Reads iCalendar text into a list of events. parse unfolds continuation lines and feeds each
 * logical line to a Reader. It fails only when a BEGIN opens components too deep or no VCALENDAR
 * was begun. Reader keeps a stack of open component names and at most one open event. It applies a
 * fixed set of properties, and only while VEVENT is the innermost component. An event is finished
 * when its VEVENT leaves the stack. It is counted in left_out instead when it lacks a readable
 * start, is cut off by a new BEGIN:VEVENT, or is still open at the end.
 */
#include "ics.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace ics {
namespace {

// Trims and upper-cases in ASCII, so names and parameters match in any case and with spaces around
// them.
std::string upper_trimmed(std::string_view text) { return util::ascii::to_upper(util::utf8::trim(text)); }

struct Property {
    std::string name;
    zones::Params params;
    std::string value;
};

// Splits a content line into name, parameters and value; none when it has no ':'.
std::optional<Property> split_line(std::string_view line, bool with_params) {
    // The name ends at the first ':' or ';'. Example: DTSTART;TZID="A;B":v gives name DTSTART, a
    // parameter TZID with value A;B, and value v.
    const std::size_t name_end = line.find_first_of(":;");
    if (name_end == std::string_view::npos) return std::nullopt;
    Property out;
    out.name = upper_trimmed(line.substr(0, name_end));
    std::size_t i = name_end;
    while (i < line.size() && line[i] == ';') {
        ++i;
        // A parameter name stops at ';', ':' or '=', or at the end of the line.
        const std::size_t param_end = std::min(line.find_first_of(";:=", i), line.size());
        zones::Param param{upper_trimmed(line.substr(i, param_end - i)), {}};
        i = param_end;
        if (i < line.size() && line[i] == '=') {
            ++i;
            bool quoted = false;
            while (i < line.size()) {
                const char c = line[i];
                // Quotes toggle quoting and are dropped from the value; ';' and ':' inside quotes
                // are kept.
                if (c == '"')
                    quoted = !quoted;
                else if (!quoted && (c == ';' || c == ':'))
                    break;
                else
                    param.value.push_back(c);
                ++i;
            }
        }
        // With with_params false the parameters are still walked, so the value starts after the
        // real ':', but they aren't kept.
        if (with_params) out.params.push_back(std::move(param));
    }
    // A line that ends inside its parameters, or inside quotes, has no value and is ignored.
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    out.value.assign(line.substr(i + 1));
    return out;
}

// A backslash and the next character become that character, with n or N giving a newline; a lone
// trailing backslash is kept. Example: a\,b\nc becomes "a,b", a newline, then "c".
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out.push_back(next == 'n' || next == 'N' ? '\n' : next);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The event being read between BEGIN:VEVENT and its END.
struct Open {
    Entry entry;
    bool has_start = false;
    // Set when DTSTART or RECURRENCE-ID can't be read; such an event is counted as left out.
    bool unreadable = false;
    // Only the first UID and SUMMARY are used; these flags mark that one was seen, even an empty
    // one.
    bool has_uid = false;
    bool has_title = false;
    // A DTEND wins over a DURATION. A DTEND that failed to read leaves this empty, so a DURATION
    // still applies. A later DTEND overwrites an earlier one.
    std::optional<zones::Stamp> end_stamp;
    std::optional<std::int64_t> duration;
};

class Reader {
public:
    explicit Reader(zones::Unresolved& unresolved) : unresolved_(unresolved) {}

    // False when the reply must be refused as a whole.
    bool line(std::string_view raw) {
        // Only the name is looked at before repairing, so lines outside an event, other than BEGIN
        // and END, are never decoded.
        const std::size_t name_end = raw.find_first_of(":;");
        if (name_end == std::string_view::npos) return true;
        const std::string name = upper_trimmed(raw.substr(0, name_end));
        if (name == "BEGIN" || name == "END") {
            const auto property = split_line(decoded(raw), false);
            if (!property) return true;
            // END never refuses the reply; only a BEGIN past max_open_components does.
            return name == "BEGIN" ? begin(upper_trimmed(property->value))
                                   : (end(upper_trimmed(property->value)), true);
        }
        // Properties of components nested inside an event, such as an alarm, are skipped because
        // the innermost component must be VEVENT.
        if (!event_ || stack_.empty() || stack_.back() != "VEVENT" || !wanted(name)) return true;
        if (const auto property = split_line(decoded(raw), true)) apply(*property);
        return true;
    }

    Calendar finish() {
        // An event never closed by the end of the text counts as left out.
        if (event_) ++calendar_.left_out;
        event_.reset();
        return std::move(calendar_);
    }

    bool saw_calendar() const { return saw_calendar_; }

private:
    static bool wanted(std::string_view name) {
        return name == "UID" || name == "SUMMARY" || name == "DTSTART" || name == "DTEND" || name == "DURATION" ||
               name == "RRULE" || name == "EXDATE" || name == "STATUS" || name == "RECURRENCE-ID";
    }

    // The repaired text lives in scratch_, so the returned view holds only until the next call.
    std::string_view decoded(std::string_view raw) {
        scratch_ = util::utf8::repair(raw);
        return scratch_;
    }

    bool begin(std::string component) {
        // With 16 components already open the BEGIN is refused, and parse fails as a whole.
        if (stack_.size() >= max_open_components) return false;
        if (component == "VEVENT") {
            // A VEVENT begun while another is open drops the earlier one unfinished.
            if (event_) ++calendar_.left_out;
            event_.emplace();
        } else if (component == "VCALENDAR") {
            saw_calendar_ = true;
        }
        stack_.push_back(std::move(component));
        return true;
    }

    // Closes the named component and everything opened inside it. The open event is
    // finished as read when its VEVENT leaves the stack, also when an outer END closes
    // it; only an END of VEVENT itself with no event open counts as an event left out
    // (a VEVENT whose event was dropped was counted when it was dropped).
    void end(const std::string& component) {
        // Searches from the innermost entry; an END naming nothing open is ignored.
        const auto found = std::find(stack_.rbegin(), stack_.rend(), component);
        if (found == stack_.rend()) return;
        // keep is the index of the matched entry. Example: a stack of VCALENDAR, VEVENT, VALARM
        // and END:VEVENT gives 3 - 1 - 1 = 1, so VALARM and VEVENT are popped.
        const std::size_t keep = stack_.size() - std::size_t(found - stack_.rbegin()) - 1;
        for (std::size_t i = stack_.size(); i > keep; --i) {
            if (stack_[i - 1] != "VEVENT") continue;
            // Only one event is ever open, so the first VEVENT met finishes it and any outer
            // VEVENT on the way finds none.
            if (event_)
                finish_event();
            else if (i - 1 == keep)
                ++calendar_.left_out;
        }
        stack_.resize(keep);
    }

    void finish_event() {
        Open open = std::move(*event_);
        event_.reset();
        // No DTSTART, or an unreadable one, drops the event.
        if (open.unreadable || !open.has_start) {
            ++calendar_.left_out;
            return;
        }
        if (open.end_stamp)
            open.entry.end = *open.end_stamp;
        else if (open.duration)
            open.entry.end = Seconds{*open.duration};
        calendar_.entries.push_back(std::move(open.entry));
    }

    void apply(const Property& p) {
        Open& e = *event_;
        if (p.name == "UID") {
            if (!e.has_uid) e.entry.uid = std::string(util::utf8::trim(p.value));
            e.has_uid = true;
        } else if (p.name == "SUMMARY") {
            if (!e.has_title) e.entry.title = unescape(p.value);
            e.has_title = true;
        } else if (p.name == "DTSTART") {
            // A later readable DTSTART overwrites start, but an earlier unreadable one still
            // leaves the event unreadable.
            if (const auto stamp = zones::read_time(p.params, p.value, unresolved_)) {
                e.entry.start = *stamp;
                e.has_start = true;
            } else {
                e.unreadable = true;
            }
        } else if (p.name == "DTEND") {
            e.end_stamp = zones::read_time(p.params, p.value, unresolved_);
        } else if (p.name == "DURATION") {
            e.duration = parse_duration(p.value);
        } else if (p.name == "RRULE") {
            // Only the first RRULE is kept.
            if (!e.entry.rule) e.entry.rule = std::string(util::utf8::trim(p.value));
        } else if (p.name == "EXDATE") {
            // Each comma-separated stamp is read with the property's parameters. Unreadable ones
            // are skipped without marking the event unreadable.
            std::string_view rest = p.value;
            while (true) {
                const std::size_t comma = rest.find(',');
                if (const auto stamp = zones::read_time(p.params, rest.substr(0, comma), unresolved_))
                    e.entry.exceptions.push_back(*stamp);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        } else if (p.name == "STATUS") {
            // Any other STATUS clears the flag, so the last STATUS decides.
            e.entry.cancelled = util::ascii::equals_ignoring_case(util::utf8::trim(p.value), "cancelled");
        } else if (p.name == "RECURRENCE-ID") {
            if (const auto stamp = zones::read_time(p.params, p.value, unresolved_))
                e.entry.recurrence_id = *stamp;
            else
                e.unreadable = true;
        }
    }

    zones::Unresolved& unresolved_;
    Calendar calendar_;
    std::vector<std::string> stack_;
    std::optional<Open> event_;
    bool saw_calendar_ = false;
    std::string scratch_;
};

}  // namespace

// Example: P1DT2H30M gives 86400 + 7200 + 1800 = 95400 seconds. A leading '+' is allowed, but '-'
// is not. Totals above max int64 / 1000 are refused.
std::optional<std::int64_t> parse_duration(std::string_view value) {
    value = util::utf8::trim(value);
    std::size_t i = 0;
    if (i < value.size() && value[i] == '+') ++i;
    if (i >= value.size() || util::ascii::upper(value[i]) != 'P') return std::nullopt;
    ++i;
    constexpr std::int64_t max_seconds = std::numeric_limits<std::int64_t>::max() / 1000;
    std::int64_t total = 0;
    bool in_time = false;
    bool any_unit = false;
    bool time_wants_unit = false;
    while (i < value.size()) {
        // Letters in either case, the time designator included (P1Dt2H): the calendar
        // grammar is case-insensitive, and feeds are written that way.
        const char c = util::ascii::upper(value[i]);
        if (c == 'T') {
            // A second T is refused.
            if (in_time) return std::nullopt;
            in_time = true;
            time_wants_unit = true;
            ++i;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        std::int64_t digits = 0;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
            // Digits saturate at one past the cap, so a long run can't overflow and the check
            // below refuses it.
            digits = std::min<std::int64_t>(digits * 10 + (value[i] - '0'), max_seconds + 1);
            ++i;
        }
        // Digits with no unit letter after them are refused.
        if (i >= value.size()) return std::nullopt;
        const char unit = util::ascii::upper(value[i++]);
        std::int64_t scale = 0;
        // Units belong to their part: W and D only before T, and H, M and S only after it. So P1M
        // is refused.
        if (!in_time && unit == 'W')
            scale = 604800;
        else if (!in_time && unit == 'D')
            scale = 86400;
        else if (in_time && unit == 'H')
            scale = 3600;
        else if (in_time && unit == 'M')
            scale = 60;
        else if (in_time && unit == 'S')
            scale = 1;
        else
            return std::nullopt;
        // The division keeps the check itself free of overflow.
        if (digits > (max_seconds - total) / scale) return std::nullopt;
        total += digits * scale;
        any_unit = true;
        time_wants_unit = false;
    }
    // P alone, or a T with no unit after it as in P1DT, is refused.
    if (!any_unit || time_wants_unit) return std::nullopt;
    return total;
}

util::Result<Calendar> parse(std::string_view bytes, zones::Unresolved& unresolved) {
    // A fixed three-byte prefix is dropped before lines are read.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    Reader reader(unresolved);
    // A line folded over several pieces is gathered here; an unfolded one is read in place.
    std::string folded;
    std::string_view current;
    bool have_line = false;
    bool current_folded = false;
    // Hands the gathered line to the reader once the next piece shows it isn't continued.
    auto flush = [&]() -> bool {
        if (!have_line) return true;
        have_line = false;
        return reader.line(current_folded ? std::string_view(folded) : current);
    };
    std::size_t start = 0;
    // The <= lets the final piece after the last newline be read, even an empty one.
    while (start <= bytes.size()) {
        std::size_t stop = bytes.find('\n', start);
        const bool last = stop == std::string_view::npos;
        if (last) stop = bytes.size();
        std::string_view piece = bytes.substr(start, stop - start);
        // CRLF and LF line endings both work.
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        // A piece starting with space or tab continues the line before it, minus that first
        // character. Example: "SUMMARY:Lo" then " ng" reads as "SUMMARY:Long".
        if (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
            if (!current_folded) {
                // The first continuation copies the pending line into folded, since current only
                // views the input; with no line pending it starts empty.
                folded.assign(have_line ? current : std::string_view());
                current_folded = true;
            }
            folded.append(piece.substr(1));
            have_line = true;
        } else {
            if (!flush()) return util::Error{std::string(NOT_A_CALENDAR)};
            current = piece;
            current_folded = false;
            have_line = true;
        }
        if (last) break;
        start = stop + 1;
    }
    if (!flush()) return util::Error{std::string(NOT_A_CALENDAR)};
    // Text that never began a VCALENDAR is refused, even if it held events.
    if (!reader.saw_calendar()) return util::Error{std::string(NOT_A_CALENDAR)};
    return reader.finish();
}

}  // namespace ics
