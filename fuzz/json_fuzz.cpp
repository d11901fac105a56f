// Any bytes through the JSON reader, strict and lenient: it must answer a value or an error, never
// crash; a value the strict reading answers must survive being written and read again; the lenient
// reading takes whatever the strict one takes, alike; and skipping takes exactly what reading
// takes, but for the bounds that only built values have. Handed over a few bytes at a time, the
// text reads as it does whole, to every error's text and position. Read keeping its numbers' texts,
// it reads alike, and is written in words that read back to the same value and the same texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace {

util::Result<util::json::Value> read_whole(util::json::Reader& reader, bool lenient) {
    reader.set_lenient(lenient);
    auto value = reader.value();
    if (!value) return value;
    if (auto end = reader.end(); !end) return end.error();
    return value;
}

util::Result<util::json::Value> read_lenient(std::string_view text) {
    util::json::Reader reader(text);
    return read_whole(reader, true);
}

util::Result<util::json::Value> read_in_pieces(std::string_view text, bool lenient) {
    util::json::Reader reader(
        [text](std::span<char> buffer) mutable {
            const std::size_t count = std::min(buffer.size(), text.size());
            std::copy_n(text.data(), count, buffer.data());
            text.remove_prefix(count);
            return count;
        },
        1 + text.size() % 7);
    return read_whole(reader, lenient);
}

bool same(const util::Result<util::json::Value>& a, const util::Result<util::json::Value>& b) {
    if (bool(a) != bool(b)) return false;
    return a ? *a == *b : a.error().text == b.error().text;
}

bool skips_lenient(std::string_view text) {
    util::json::Reader reader(text);
    reader.set_lenient(true);
    return reader.skip() && reader.end();
}

bool a_bound(const util::Error& error) {
    const auto message = util::json::without_position(error.text);
    return message == "recursion limit exceeded" || message == "value limit exceeded";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lenient = read_lenient(text);
    if (bool(lenient) != skips_lenient(text) && (lenient || !a_bound(lenient.error()))) std::abort();
    const auto value = util::json::parse(text);
    if (!same(read_in_pieces(text, true), lenient) || !same(read_in_pieces(text, false), value)) std::abort();
    if (!value) return 0;
    if (!lenient || *lenient != *value) std::abort();
    const auto again = util::json::parse(value->dump());
    if (!again || *again != *value) std::abort();
    const auto kept = util::json::parse_keeping_texts(text);
    if (!kept) std::abort();
    const std::string written = util::json::compact(*kept);
    const auto as_read = util::json::parse(written);
    const auto kept_again = util::json::parse_keeping_texts(written);
    if (!as_read || *as_read != *value || !kept_again || *kept_again != *kept) std::abort();
    return 0;
}
