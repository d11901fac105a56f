// Any bytes through the strict JSON reader: it must answer a value or an error, never crash,
// and a value it answers must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = util::json::parse(text);
    if (!value) return 0;
    const auto again = util::json::parse(value->dump());
    if (!again || *again != *value) std::abort();
    return 0;
}
