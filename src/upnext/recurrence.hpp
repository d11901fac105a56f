#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ics.hpp"
#include "upnext.hpp"
#include "zones.hpp"

// A master's recurrence rule expanded into its occurrences in the window, within the limits.
namespace upnext {

struct RuleText {
    std::string text;             // what the expander is given
    std::optional<Millis> until;  // UNTIL as an instant
};

// The rule as the expander takes it: only the parts it knows, UNTIL as a UTC instant read in
// `rule_zone`; none when UNTIL can't be read.
std::optional<RuleText> build_rule(std::string_view rule, zones::Zone rule_zone);

// What is left of a reading's occurrences to take and its time.
struct Budget {
    std::uint64_t examined_left;
    std::chrono::steady_clock::time_point deadline;
    bool out() const { return examined_left == 0 || std::chrono::steady_clock::now() > deadline; }
};

enum class Outcome { Done, LeftOut };

// The instants of a ruled master that lie in [window_start, window_end), at most
// `kept_per_master`, as the expansion rules take them.
Outcome expand_rule(const ics::Entry& entry, const RuleText& rule_text, zones::Zone rule_zone, zones::Zone local,
                    bool all_day, Millis window_start, Millis window_end, const Limits& limits, Budget& budget,
                    std::vector<Millis>& collected);

}  // namespace upnext
