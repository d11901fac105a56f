#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace platform {

enum class RegType { Sz, ExpandSz, Binary, Dword };

// One typed registry value. Texts are UTF-8 here; the Windows backend converts.
struct RegValue {
    RegType type = RegType::Sz;
    std::string text;                 // Sz, ExpandSz
    std::vector<std::uint8_t> bytes;  // Binary
    std::uint32_t dword = 0;          // Dword

    bool operator==(const RegValue&) const = default;

    static RegValue sz(std::string text) { return {RegType::Sz, std::move(text), {}, 0}; }
    static RegValue expand_sz(std::string text) { return {RegType::ExpandSz, std::move(text), {}, 0}; }
    static RegValue binary(std::vector<std::uint8_t> bytes) { return {RegType::Binary, {}, std::move(bytes), 0}; }
    static RegValue dword_value(std::uint32_t value) { return {RegType::Dword, {}, {}, value}; }
};

// The current user's registry. Keys are paths below HKEY_CURRENT_USER written with
// backslashes; names are compared exactly.
class Registry {
public:
    virtual ~Registry() = default;

    // A missing key or value is an error for which is_missing() is true.
    virtual util::Result<RegValue> get(std::string_view key, std::string_view name) = 0;
    // Creates the key when it is missing.
    virtual util::Result<void> set(std::string_view key, std::string_view name, const RegValue& value) = 0;
    // A missing value is an error for which is_missing() is true.
    virtual util::Result<void> remove(std::string_view key, std::string_view name) = 0;
};

// True for the errors that mean the key or value is not there.
bool is_missing(const util::Error& error);

// On this machine: a JSON file of keys and typed values, created on the first write.
// Its "fail" list makes chosen operations fail, for tests:
//   "fail": [{"op": "get" | "set" | "remove", "key": "...", "name": "...", "error": "text"}]
// (a missing "name" matches every value of the key).
std::unique_ptr<Registry> make_registry(std::filesystem::path file);

}  // namespace platform
