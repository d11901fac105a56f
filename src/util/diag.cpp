/*
 * Sends each diagnostic line, with its line break, to the last sink set or else to standard error,
 * one line at a time under a mutex.
 */
#include "util/diag.hpp"

#include <mutex>

namespace util {
namespace {

std::mutex sink_mutex;
DiagSink sink;

}  // namespace

void diag(std::string_view line) {
    // Built before locking, so the lock covers only the write.
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::lock_guard lock(sink_mutex);
    if (sink) {
        sink(whole);
        return;
    }
    write_standard_error(whole);
}

DiagSink set_diag_sink(DiagSink next) {
    std::lock_guard lock(sink_mutex);
    DiagSink previous = std::move(sink);
    sink = std::move(next);
    return previous;
}

}  // namespace util
