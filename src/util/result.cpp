/*
 * Builds Error values from errno numbers or error codes, using the category's message text.
 */
#include "util/result.hpp"

namespace util {

Error system_error(int errno_value) {
    const std::error_code code(errno_value, std::generic_category());
    return Error{code.message(), code};
}

Error system_error(std::error_code code) { return Error{code.message(), code}; }

}  // namespace util
