#pragma once

#include <string_view>

namespace settings {

// Whether the calendar-feed rule accepts the (trimmed) address.
bool feed_accepted(std::string_view text);

}  // namespace settings
