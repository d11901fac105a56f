/*
 * Runs code so that a stray exception becomes a diagnostic line and a false answer. spawn starts a
 * jthread whose body names the thread and then runs under guarded_call, and it reports a thread
 * that can't be created as an Error.
 */
#include "util/thread.hpp"

#include <exception>
#include <system_error>

#include "util/diag.hpp"

namespace util {

bool guarded_call(const char* where, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        // The diagnostic is built and written under its own try, so a throw while reporting can't
        // leave this noexcept function.
        try {
            diag(std::string(where) + " failed: " + e.what());
        } catch (...) {}
    } catch (...) {
        try {
            diag(std::string(where) + " failed");
        } catch (...) {}
    }
    return false;
}

Result<std::jthread> spawn(const std::string& name, std::function<void()> body) {
    try {
        // The lambda keeps its own copies of the name and body, so they outlive this call. A
        // jthread that can't start throws std::system_error, which becomes an Error here.
        return std::jthread([name, body = std::move(body)] {
            name_current_thread(name);
            guarded_call(name.c_str(), body);
        });
    } catch (const std::system_error& e) {
        return Error{e.code().message(), e.code()};
    }
}

}  // namespace util
