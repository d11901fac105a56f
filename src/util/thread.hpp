#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "util/result.hpp"

namespace util {

// Starts a named thread; a failure to create it is an error value, not an exception.
// The body runs under a guard that turns a stray exception into a diagnostic line.
Result<std::jthread> spawn(const std::string& name, std::function<void()> body);

// What makes a module's thread: `spawn`, or a test's stand-in for it.
using Spawn = std::function<Result<std::jthread>(const std::string& name, std::function<void()> body)>;

// Runs `body` on a new named thread with a stack of `stack_bytes` and waits for it to end.
// A thread that can't be created, or a stray exception from `body`, is an error value.
Result<void> run_on_thread(std::string name, std::size_t stack_bytes, const std::function<void()>& body);

// Names the calling thread, as debuggers and process listings show it.
void name_current_thread(const std::string& name);

// Runs `body` and reports a stray exception as one line naming `where`; answers false then.
bool guarded_call(const char* where, const std::function<void()>& body) noexcept;

}  // namespace util
