/*
 * Stands in for the system registry with one JSON file: {"keys": {key: {name: {"type", "data"}}}},
 * plus an optional "fail" array. get, set and remove each take the mutex, look at the file through
 * Reread, then check injected failures. set and remove write the whole changed document back. A
 * missing file reads as an empty registry, and a file that doesn't parse or has the wrong shape is
 * reported as damaged with an I/O error code.
 */
#include "platform/registry.hpp"

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/standin/reread.hpp"
#include "platform/standin/write_back.hpp"
#include "util/ascii.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace platform {
namespace {

using Json = util::json::Value;

std::string type_name(RegType type) {
    switch (type) {
        case RegType::Sz: return "REG_SZ";
        case RegType::ExpandSz: return "REG_EXPAND_SZ";
        case RegType::Binary: return "REG_BINARY";
        case RegType::Dword: return "REG_DWORD";
    }
    // This is reached only by a value outside the four listed types, which is then written as
    // REG_SZ.
    return "REG_SZ";
}

// Carries io_error as its code, while missing carries ENOENT.
util::Error damaged(const std::filesystem::path& file, std::string_view why) {
    return util::Error{"The registry file " + file.string() + " is damaged (" + std::string(why) + ")",
                       std::make_error_code(std::errc::io_error)};
}

util::Error missing() { return util::system_error(ENOENT); }

Json encode(const RegValue& value) {
    Json out = Json::object();
    out["type"] = type_name(value.type);
    switch (value.type) {
        case RegType::Sz:
        case RegType::ExpandSz: out["data"] = value.text; break;
        // Binary data is stored as hex text, which decode turns back into bytes two digits at a
        // time.
        case RegType::Binary: out["data"] = util::ascii::hex_text(value.bytes); break;
        case RegType::Dword: out["data"] = value.dword; break;
    }
    return out;
}

// Any shape it doesn't know gives none, and get reports that as a damaged file.
std::optional<RegValue> decode(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto type = value.find("type");
    const auto data = value.find("data");
    if (type == value.end() || data == value.end() || !type->is_string()) return std::nullopt;
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
        if (!data->is_string()) return std::nullopt;
        return t == "REG_SZ" ? RegValue::sz(data->get<std::string>()) : RegValue::expand_sz(data->get<std::string>());
    }
    if (t == "REG_BINARY") {
        if (!data->is_string()) return std::nullopt;
        const std::string& hex = data->get_ref<const std::string&>();
        // An odd length or a non-hex digit rejects the whole value, e.g. "123" fails and "1234"
        // gives the bytes 0x12, 0x34.
        if (hex.size() % 2 != 0) return std::nullopt;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int hi = util::ascii::hex_value(hex[i]);
            const int lo = util::ascii::hex_value(hex[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        return RegValue::binary(std::move(bytes));
    }
    if (t == "REG_DWORD") {
        if (!data->is_number_integer()) return std::nullopt;
        const std::int64_t n = data->get<std::int64_t>();
        // Only 0 to 0xFFFFFFFF is accepted. A negative or larger number makes the value unreadable
        // instead of being truncated.
        if (n < 0 || n > 0xFFFFFFFFll) return std::nullopt;
        return RegValue::dword_value(static_cast<std::uint32_t>(n));
    }
    return std::nullopt;
}

class FileRegistry final : public Registry {
public:
    explicit FileRegistry(std::filesystem::path file) : file_(std::move(file)) {
        // An empty path leaves reread_ empty, so reads always see the initial empty registry and
        // writes fail.
        if (!file_.empty()) reread_.emplace(file_);
    }

    util::Result<RegValue> get(std::string_view key, std::string_view name) override {
        std::lock_guard lock(mutex_);
        const auto& doc = read();
        if (!doc) return doc.error();
        // Injected failures come before the lookup, so they apply even to values that don't exist.
        if (auto failure = injected(*doc, "get", key, name)) return *failure;
        // parse makes sure "keys" exists and is an object.
        const Json& keys = (*doc)["keys"];
        const auto k = keys.find(key);
        // A key whose entry isn't an object reads as missing, not as damaged.
        if (k == keys.end() || !k->is_object()) return missing();
        const auto v = k->find(name);
        if (v == k->end()) return missing();
        auto value = decode(*v);
        if (!value) return damaged(file_, "a value of " + std::string(name) + " can't be read");
        return *value;
    }

    util::Result<void> set(std::string_view key, std::string_view name, const RegValue& value) override {
        std::lock_guard lock(mutex_);
        // Working on a copy leaves doc_ as the file last read if the write below fails.
        auto doc = read();  // a copy to change
        if (!doc) return doc.error();
        if (auto failure = injected(*doc, "set", key, name)) return *failure;
        Json& entry = (*doc)["keys"][std::string(key)];
        // A key entry that isn't an object is replaced by an empty object, dropping what it held.
        if (!entry.is_object()) entry = Json::object();
        entry[std::string(name)] = encode(value);
        return write(*doc);
    }

    util::Result<void> remove(std::string_view key, std::string_view name) override {
        std::lock_guard lock(mutex_);
        auto doc = read();  // a copy to change
        if (!doc) return doc.error();
        if (auto failure = injected(*doc, "remove", key, name)) return *failure;
        Json& keys = (*doc)["keys"];
        const auto k = keys.find(key);
        // Removing a name that isn't there fails as missing and writes nothing.
        if (k == keys.end() || !k->is_object() || !k->contains(name)) return missing();
        k->erase(std::string(name));
        return write(*doc);
    }

private:
    // The whole file, looked at on every call so changes made outside show at once, and read
    // again only when it changed. The mutex is held.
    const util::Result<Json>& read() {
        if (reread_)
            if (auto text = reread_->look()) doc_ = parse(*text);
        return doc_;
    }

    util::Result<Json> parse(const util::Result<std::string>& text) const {
        if (!text) {
            // A missing file is an empty registry, not an error, so the first set can create the
            // file.
            if (util::is_not_found(text.error())) return Json{{"keys", Json::object()}};
            return text.error();
        }
        auto doc = util::json::parse(*text);
        if (!doc) return damaged(file_, doc.error().text);
        if (!doc->is_object()) return damaged(file_, "not an object");
        // A file without "keys" gets an empty one, while a "keys" that isn't an object counts as
        // damage.
        if (!doc->contains("keys")) (*doc)["keys"] = Json::object();
        if (!(*doc)["keys"].is_object()) return damaged(file_, "\"keys\" is not an object");
        return std::move(*doc);
    }

    util::Result<void> write(const Json& doc) const {
        if (file_.empty())
            return util::Error{"There is no folder for the registry file", std::make_error_code(std::errc::io_error)};
        std::error_code ec;
        // The parent folder is made first, so the first write into a new state folder succeeds.
        std::filesystem::create_directories(file_.parent_path(), ec);
        if (ec) return util::system_error(ec);
        return standin::write_back(file_, doc);
    }

    static std::optional<util::Error> injected(const Json& doc, std::string_view op, std::string_view key,
                                               std::string_view name) {
        const auto fail = doc.find("fail");
        // "fail" is an array of {"op", "key", optional "name", optional "error"} entries, and the
        // first match wins. E.g. {"op": "set", "key": "K"} fails every set under K with "Access is
        // denied.".
        if (fail == doc.end() || !fail->is_array()) return std::nullopt;
        for (const Json& f : *fail) {
            if (!f.is_object()) continue;
            if (f.value("op", "") != op || f.value("key", "") != key) continue;
            // An entry without "name" matches every name under its key.
            if (f.contains("name") && f.value("name", "") != name) continue;
            return util::Error{f.value("error", "Access is denied."),
                               std::make_error_code(std::errc::permission_denied)};
        }
        return std::nullopt;
    }

    std::filesystem::path file_;
    std::mutex mutex_;  // guards what follows
    std::optional<standin::Reread> reread_;
    // Starts as an empty registry, which is what read returns when there is no file to look at.
    util::Result<Json> doc_{Json{{"keys", Json::object()}}};
};

}  // namespace

bool is_missing(const util::Error& error) { return util::is_not_found(error); }

std::unique_ptr<Registry> make_registry(std::filesystem::path file) {
    return std::make_unique<FileRegistry>(std::move(file));
}

}  // namespace platform
