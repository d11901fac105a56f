#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace platform {

// The full path of the running program's executable.
util::Result<std::filesystem::path> executable_path();

// From now on every file and folder this process creates is its owner's alone, whatever
// mode the code that creates it asks for.
void keep_files_private();

// Ends the process at once with `code`: standard streams are flushed, but no destructor,
// exit handler or library clean-up runs, so threads that still run find everything in place.
[[noreturn]] void end_now(int code);

// Holds back the system's requests to quit (Ctrl+C, a polite kill) so none ends the process on
// its own; they wait for `watch_quit_requests`. Call first, before any thread exists, so every
// thread inherits it. A write to a peer that went away becomes a failed write, not the end.
void hold_quit_requests();

// Runs `on_quit` on a thread of its own for each request held back by `hold_quit_requests`.
void watch_quit_requests(std::function<void()> on_quit);

// Replaces the running process with `executable` run with `args` (args[0] included), keeping no
// file or socket of ours open. An empty `executable` means the one running now. Answers only
// when that fails.
util::Error restart_self(const std::filesystem::path& executable, const std::vector<std::string>& args);

// The number of the user the process runs as; keeps apart the folders of users who share one.
unsigned user_id();

}  // namespace platform
