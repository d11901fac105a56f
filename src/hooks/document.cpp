#include <system_error>

#include "hooks.hpp"
#include "hooks/replace.hpp"
#include "util/files.hpp"

namespace hooks {
namespace fs = std::filesystem;

namespace {

// How many links are followed before the path counts as a loop.
constexpr int link_limit = 40;

// The file a link leads to, so the link itself stays; the path itself when it is no link.
util::Result<Path> through_links(Path path) {
    for (int i = 0; i < link_limit; ++i) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        const Path target = fs::read_symlink(path, error);
        if (error) return util::system_error(error);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return util::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

Path beside(const Path& path, std::string_view suffix) {
    Path out = path;
    out += std::string(suffix);
    return out;
}

}  // namespace

bool same(const Value& a, const Value& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, item] : a.items()) {
            const auto other = b.find(key);
            if (other == b.end() || !same(item, *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

util::Result<Value> read_settings(const Path& path) {
    auto text = util::read_file(path);
    if (!text) {
        if (util::is_not_found(text.error())) return Value::object();
        return util::Error{"Couldn't read " + path.string() + ": " + text.error().text};
    }
    auto document = util::json::parse(*text);
    if (!document) return util::Error{"Claude Code's settings.json isn't valid JSON (" + document.error().text + ")"};
    return document;
}

util::Result<void> write_settings(const Path& settings, const Value& before, const Value& after,
                                  const SaveFault& fault) {
    if (same(before, after)) return {};
    const Path backup = beside(settings, ".mirevane-bak");
    const auto target = through_links(settings);
    if (!target) return util::Error{"Couldn't write " + settings.string() + ": " + target.error().text};

    // Owner-only for a new file: it can hold keys and the hook token.
    unsigned mode = 0600;
    std::error_code missing;
    const fs::file_status status = fs::status(*target, missing);
    if (!fs::exists(status)) {
        const Path folder = settings.parent_path();
        std::error_code made;
        if (!folder.empty()) fs::create_directories(folder, made);
        if (made) return util::Error{"Couldn't create " + folder.string() + ": " + made.message()};
    } else {
        mode = static_cast<unsigned>(status.permissions()) & 07777;
        const auto backup_failed = [](const util::Error& error) {
            return util::Error{"Couldn't back up Claude Code's settings.json: " + error.text};
        };
        const auto kept = util::read_file(backup);
        const auto kept_document = kept ? util::json::parse(*kept) : util::Result<Value>(kept.error());
        if (!kept_document || !backup_holds_owner_line(*kept_document, before)) {
            const auto original = util::read_file(*target);
            if (!original) return backup_failed(original.error());
            if (auto saved = replace_file(beside(settings, ".mirevane-tmp"), backup, *original, mode, fault); !saved)
                return backup_failed(saved.error());
        }
    }
    // Beside the file itself, so the rename stays on one file system.
    if (auto saved =
            replace_file(beside(*target, ".mirevane-tmp"), *target, util::json::pretty(after) + "\n", mode, fault);
        !saved)
        return util::Error{"Couldn't write " + settings.string() + ": " + saved.error().text};
    return {};
}

}  // namespace hooks
