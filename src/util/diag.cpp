#include "util/diag.hpp"

#include <unistd.h>
#include <mutex>

namespace util {
namespace {

std::mutex sink_mutex;
DiagSink sink;

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void diag(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::lock_guard lock(sink_mutex);
    if (sink) {
        sink(whole);
        return;
    }
    write_all(2, whole);
}

DiagSink set_diag_sink(DiagSink next) {
    std::lock_guard lock(sink_mutex);
    DiagSink previous = std::move(sink);
    sink = std::move(next);
    return previous;
}

}  // namespace util
