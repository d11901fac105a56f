// libFuzzer entry: reads arbitrary bytes as a calendar feed and expands what it finds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ics.hpp"
#include "upnext.hpp"
#include "util/diag.hpp"
#include "zones.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        util::set_diag_sink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    zones::Unresolved unresolved;
    const auto calendar = ics::parse(bytes, unresolved);
    if (!calendar) return 0;

    // A fixed "now" and zone keep runs repeatable; a short deadline keeps each input quick.
    upnext::Limits limits;
    limits.time = std::chrono::milliseconds{200};
    std::uint64_t left_out = calendar->left_out;
    const auto events = upnext::expand(*calendar, 1774429200000, zones::find_zone("Europe/London"), limits, left_out);
    if (events.size() > limits.answered) __builtin_trap();
    return 0;
}
