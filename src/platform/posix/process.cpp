/*
 * Handles process-level tasks on POSIX: finding the executable through /proc, setting the file
 * creation mask, ending at once, replacing the process image, and handling quit signals.
 * hold_quit_requests must run before any thread starts, so that SIGINT and SIGTERM stay blocked in
 * every thread. watch_quit_requests then takes those signals synchronously with sigwait on one
 * detached thread.
 */
#include "platform/process.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

namespace platform {

util::Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    // Resolves the /proc/self/exe link, so this needs a /proc that provides it.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return util::system_error(ec);
    return path;
}

// A mask of 077 clears every group and other permission bit on new files and folders.
void keep_files_private() { ::umask(077); }

void end_now(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

namespace {

sigset_t quit_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void hold_quit_requests() {
    const sigset_t signals = quit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void watch_quit_requests(std::function<void()> on_quit) {
    std::thread([on_quit = std::move(on_quit)] {
        const sigset_t signals = quit_signals();
        for (;;) {
            int number = 0;
            // The thread loops for the life of the process, and each SIGINT or SIGTERM it takes
            // calls on_quit again. A failed wait is simply retried.
            if (::sigwait(&signals, &number) != 0) continue;
            on_quit();
        }
    }).detach();
}

util::Error restart_self(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // execv takes char pointers that aren't const, but it only reads the strings, which stay owned
    // by `args`.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::close_range(3, ~0U, 0);
    ::execv(executable.empty() ? "/proc/self/exe" : executable.c_str(), argv.data());
    // execv returns only when it fails, and errno then gives the cause.
    return util::system_error(errno);
}

unsigned user_id() { return ::geteuid(); }

}  // namespace platform
