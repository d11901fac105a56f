/*
 * Starts an external browser on an address without going through a shell. The command text is
 * split at whitespace into argv with the address added last. The child is spawned with an empty
 * signal mask, default handling for three signals, and every descriptor from 3 up closed. A
 * detached thread waits on the child so it does not linger as a zombie, and a spawn that fails is
 * only logged.
 */
#include "shell/loopback/browser_command.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <sstream>
#include <thread>
#include <vector>

#include "util/diag.hpp"
#include "util/result.hpp"

extern char** environ;

namespace shell::loopback {

void run_browser(const std::optional<std::string>& command, const std::string& address) {
    if (!command) return;
    std::vector<std::string> words;
    std::istringstream split(*command);
    // The split is at any whitespace and quotes are not honoured, so "open -a Some App" gives four
    // words.
    for (std::string word; split >> word;) words.push_back(word);
    if (words.empty()) return;
    // The address is one argument of its own: no shell ever reads it.
    words.push_back(address);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // The argv pointers point into the strings in words, so words must stay unchanged until
    // posix_spawnp returns.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The browser starts clean: no signal blocked or ignored as ours are, none of our descriptors.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        util::diag("Starting the browser command " + words[0] + " failed: " + util::system_error(failed).text);
        return;
    }
    std::thread([pid] {
        int status = 0;
        // Only EINTR repeats the wait; any other error from waitpid simply ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

}  // namespace shell::loopback
