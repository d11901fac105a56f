#include "util/thread.hpp"

#include <exception>
#include <pthread.h>
#include <system_error>

#include "util/diag.hpp"

namespace util {

bool guarded_call(const char* where, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        try {
            diag(std::string(where) + " failed: " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            diag(std::string(where) + " failed");
        } catch (...) {
        }
    }
    return false;
}

Result<std::jthread> spawn(std::string name, std::function<void()> body) {
    try {
        return std::jthread([name, body = std::move(body)] {
            // Linux limits thread names to 15 bytes.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            guarded_call(name.c_str(), body);
        });
    } catch (const std::system_error& e) {
        return Error{e.code().message(), e.code()};
    }
}

namespace {

struct Job {
    std::string name;
    const std::function<void()>* body;
    std::exception_ptr failure;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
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
    if (const int err = pthread_attr_init(&attr); err != 0) return system_error(err);
    if (const int err = pthread_attr_setstacksize(&attr, stack_bytes); err != 0) {
        pthread_attr_destroy(&attr);
        return system_error(err);
    }
    Job job{std::move(name), &body, nullptr};
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) return system_error(err);
    pthread_join(thread, nullptr);
    if (job.failure) {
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
