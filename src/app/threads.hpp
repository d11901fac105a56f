#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/apartment.hpp"
#include "util/result.hpp"

namespace app {

// Creates a named thread running a body: the system's call, or a test's that fails by name.
// A module that creates its own thread takes one of these, so the same failures reach it.
using CreateThread = std::function<util::Result<std::jthread>(const std::string& name, std::function<void()> body)>;

// The system's creation (util::spawn).
CreateThread system_threads();

// For tests: creation fails for the names given, with the system's text for exhausted resources.
CreateThread failing_threads(std::set<std::string> names);

// The creation `create` does, each thread first joining an apartment of `kind`; one that can't
// join writes `failed` and the error as one line and goes on.
CreateThread in_apartment(CreateThread create, std::shared_ptr<platform::Apartments> apartments,
                          platform::Apartment kind, std::string failed);

// Whether start-up can go on without the thread: focus, hotkey and updates only.
bool thread_optional(const std::string& name);

// The start-up thread table's rule for a thread that couldn't be created. A thread start-up
// can't do without answers the error that ends it ("couldn't start the up-next thread: " and
// the system's error); one it can do without writes its line and answers success.
util::Result<void> thread_failed(const std::string& name, const util::Error& error);

// Creates `name` with `create` and applies the rule. A thread that was started, or an optional
// one that wasn't (not joinable then), is the answer; the caller keeps or detaches it.
util::Result<std::jthread> start_thread(const CreateThread& create, const std::string& name,
                                        std::function<void()> body);

// The same rule over a module's own start, which creates its thread through `create`.
util::Result<void> start_module_thread(const CreateThread& create, const std::string& name,
                                       const std::function<util::Result<void>(const CreateThread&)>& start);

}  // namespace app
