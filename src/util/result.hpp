#pragma once

#include <cassert>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace util {

// What failed, as the OS or library said it or as the program words it; `code`
// only when a caller must branch on it.
struct Error {
    std::string text;
    std::error_code code{};
};

// Holds a value or an Error; members named as std::expected's so a later switch is mechanical.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return data_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(data_));
    }
    const Error& error() const {
        assert(!has_value());
        return std::get<1>(data_);
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    const Error& error() const {
        assert(!has_value());
        return error_;
    }

private:
    Error error_{};
    bool failed_ = false;
};

// An Error from errno-style codes, worded as the system words them.
Error system_error(int errno_value);
Error system_error(std::error_code code);

}  // namespace util
