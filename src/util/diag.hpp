#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace util {

// Writes one diagnostic line to standard error in one call, appending the line break,
// so lines from different threads never interleave.
void diag(std::string_view line);

// Tests capture the lines instead; answers the previous sink. An empty sink restores stderr.
using DiagSink = std::function<void(std::string_view)>;
DiagSink set_diag_sink(DiagSink sink);

// Writes all of `text` to standard error, in one call where the system allows; the default sink.
void write_standard_error(std::string_view text);

}  // namespace util
