/*
 * Provides the pthread versions of thread naming and run_on_thread. run_on_thread starts a
 * joinable pthread with a chosen stack size, passing a Job that lives on its own stack. It joins
 * the thread before reading the Job back and turns any exception caught there into an Error.
 */
#include "util/thread.hpp"

#include <pthread.h>
#include <exception>

namespace util {

void name_current_thread(const std::string& name) {
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

namespace {

// Shared by both threads: the caller fills in name and body, and the thread sets failure. The
// caller reads failure only after pthread_join.
struct Job {
    std::string name;
    const std::function<void()>* body;
    std::exception_ptr failure;
};

// Every exception is caught here, so none unwinds out of the pthread start routine; it crosses
// back to the caller as an exception_ptr.
void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    name_current_thread(job->name);
    try {
        (*job->body)();
    } catch (...) {
        job->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

Result<void> run_on_thread(std::string name, std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    // The pthread functions return the error number instead of setting errno, so that number goes
    // straight to system_error.
    if (const int err = pthread_attr_init(&attr); err != 0) return system_error(err);
    if (const int err = pthread_attr_setstacksize(&attr, stack_bytes); err != 0) {
        pthread_attr_destroy(&attr);
        return system_error(err);
    }
    Job job{std::move(name), &body, nullptr};
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, run_job, &job);
    // attr is destroyed on every path after its init succeeds, and here before the create result
    // is checked.
    pthread_attr_destroy(&attr);
    if (err != 0) return system_error(err);
    pthread_join(thread, nullptr);
    if (job.failure) {
        // The exception is rethrown only to read its what() text; exceptions not derived from
        // std::exception get a fixed message.
        try {
            std::rethrow_exception(job.failure);
        } catch (const std::exception& e) {
            return Error{e.what()};
        } catch (...) {
            return Error{"an unknown failure"};
        }
    }
    return {};
}

}  // namespace util
