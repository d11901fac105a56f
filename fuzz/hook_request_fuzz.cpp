// libFuzzer entry over the hook server's request reader: the input is the raw bytes a
// client sends on one connection; an accepted hook body goes on through the session rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "agents/request.hpp"
#include "sessions.hpp"

namespace {

class BytesConn final : public agents::Conn {
public:
    BytesConn(const std::uint8_t* data, std::size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}

    util::Result<std::size_t> read(std::span<char> buffer) override {
        // Short reads, so every boundary of the 8192-byte buffer is crossed somewhere.
        const std::size_t n = std::min({buffer.size(), size_ - at_, std::size_t{997}});
        std::copy_n(data_ + at_, n, buffer.data());
        at_ += n;
        return n;
    }
    void write(std::string_view bytes) override { written_ += bytes.size(); }
    void set_deadline_in(std::chrono::milliseconds) override {}
    void shutdown() override {}

private:
    const char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BytesConn conn(data, size);
    auto accepted = agents::exchange(conn, "0123456789abcdef0123456789abcdef", 47824);
    if (accepted && accepted->endpoint == agents::Endpoint::Hook) {
        sessions::Table table;
        sessions::apply_hook(table, accepted->body, 1'700'000'000'000);
        sessions::apply_hook(table, accepted->body, 1'700'000'000'001);
    }
    return 0;
}
