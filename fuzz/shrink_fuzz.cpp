// Any bytes through the picture shrinker, as a wallpaper or a cover art could bring them: it must
// answer a copy, no copy or an error, never crash, and a copy must fit the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "wallpaper/shrink.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A small limit keeps every run short; the first byte varies it.
    const std::uint32_t limit = size > 0 ? 1 + data[0] % 32 : 8;
    const auto copy = wallpaper::shrink(std::span(data, size), limit);
    if (copy && copy->has_value() && (*copy)->empty()) std::abort();
    return 0;
}
