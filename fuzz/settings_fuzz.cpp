// libFuzzer entry over the settings.json reader: any bytes must answer a record or an
// error; a record read must normalise stably and survive being written and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    settings::ParseError where;
    auto record = settings::parse(bytes, &where);
    if (!record) {
        if (where.line < 1) __builtin_trap();
        return 0;
    }
    const settings::Settings normalized = settings::normalize(*record);
    if (settings::normalize(normalized) != normalized) __builtin_trap();
    const auto again = settings::parse(settings::file_text(normalized));
    if (!again || *again != normalized) __builtin_trap();
    return 0;
}
