#pragma once

#include <mutex>
#include <utility>

namespace util {

// Data reachable only while its mutex is held: lock() answers a handle that
// dereferences to the data and unlocks when it goes out of scope.
template <class T>
class Guarded {
public:
    class Handle {
    public:
        Handle(std::mutex& mutex, T& data) : lock_(mutex), data_(&data) {}
        T& operator*() const { return *data_; }
        T* operator->() const { return data_; }
        std::unique_lock<std::mutex>& unique_lock() { return lock_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* data_;
    };

    Guarded() = default;
    explicit Guarded(T data) : data_(std::move(data)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Handle lock() { return Handle(mutex_, data_); }

private:
    std::mutex mutex_;
    T data_{};
};

}  // namespace util
