#pragma once

// What the spend module's own files share; nothing outside the module includes this.
namespace spend {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace spend
