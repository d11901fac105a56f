/*
 * Turns settings.json into a record and decides what happens when the file is missing, unreadable
 * or malformed. load reads the bytes and hands them to parse. A good record is normalised, and
 * states_start reports whether it gave startWithWindows. A bad file goes to set_aside, which
 * renames it to the name backup_path finds and writes one diagnostic line. parse deserialises with
 * the streaming reader, then lets migrate_usage_style rewrite compactCards from the legacy key;
 * both helpers re-read text that parse has already accepted.
 */
#include "settings.hpp"

#include <system_error>

#include "settings/rename.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace settings {
namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

// The reader's errors end with " at line L column C".
ParseError position_of(const std::string& error) {
    ParseError out;
    if (const auto p = util::json::position_in(error)) out = ParseError{p->line, p->column};
    return out;
}

// The legacy key usageStyle chose between a ring and a compact usage card.
void migrate_usage_style(std::string_view bytes, Settings& record) {
    util::json::Reader reader(bytes);
    // Any reading failure here, or a second usageStyle or compactCards key, leaves the record as
    // deserialize made it.
    if (!reader.begin_object()) return;
    std::optional<Json> usage_style;
    bool compact_seen = false;
    bool compact_present = false;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return;
        if (!*key) break;
        if (**key == "usageStyle") {
            if (usage_style) return;
            auto v = reader.value();
            if (!v || !(v->is_string() || v->is_null())) return;
            usage_style = std::move(*v);
        } else if (**key == "compactCards") {
            if (compact_seen) return;
            auto v = reader.value();
            if (!v) return;
            compact_seen = true;
            // A null compactCards counts as not given, so the legacy key may still decide.
            compact_present = !v->is_null();
        } else if (!reader.skip()) {
            return;
        }
    }
    // An explicit compactCards wins over usageStyle. For example, {"usageStyle":"rings"} alone
    // empties compactCards, any other string gives ["usage"], and a null usageStyle changes
    // nothing.
    if (!usage_style || !usage_style->is_string() || compact_present) return;
    if (usage_style->get_ref<const std::string&>() == "rings") {
        record.compactCards.clear();
    } else {
        record.compactCards = {"usage"};
    }
}

// Whether the file states startWithWindows; a failure counts as stated.
bool states_start(std::string_view bytes) {
    util::json::Reader reader(bytes);
    // Every reading failure answers true, the same value load gives for damaged files.
    if (!reader.begin_object()) return true;
    bool stated = false;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return true;
        if (!*key) break;
        if (**key == "startWithWindows") {
            auto v = reader.value();
            if (!v) return true;
            // A later key overwrites an earlier one, and null counts as not stated.
            stated = !v->is_null();
        } else if (!reader.skip()) {
            return true;
        }
    }
    return stated;
}

std::string_view without_bom(std::string_view bytes) {
    // Strips one leading byte order mark, so the reader and both re-readers start at the same JSON
    // text.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == bom) bytes.remove_prefix(3);
    return bytes;
}

// Moves a damaged file aside and writes the one line that says so.
void set_aside(const std::filesystem::path& path, const std::string& reason) {
    std::filesystem::path backup = backup_path(path);
    util::Result<void> renamed = rename_no_replace(path, backup);
    // Another process may take the free name first; the next one is as good.
    for (int tries = 0; !renamed && renamed.error().code == std::errc::file_exists && tries < 100; ++tries) {
        backup = backup_path(path);
        renamed = rename_no_replace(path, backup);
    }
    // The retries run only while the rename reports that the name exists, at most 100 more times;
    // any other error ends them and is reported with its text.
    if (renamed) {
        util::diag(path.string() + " " + reason + "; using the defaults. The file is kept as " + backup.string() + ".");
    } else {
        util::diag(path.string() + " " + reason + "; using the defaults. Renaming it to " + backup.string() +
                   " failed: " + renamed.error().text);
    }
}

}  // namespace

util::Result<Settings> parse(std::string_view bytes, ParseError* where) {
    const std::string_view text = without_bom(bytes);
    util::json::Reader reader(text);
    auto record = Settings::deserialize(reader);
    // reader.end is checked only after a good record; otherwise the deserialize error takes the
    // same path, so `where` gets its position either way.
    util::Result<void> ended = record ? reader.end() : util::Result<void>{record.error()};
    if (!ended) {
        if (where) *where = position_of(ended.error().text);
        return ended.error();
    }
    migrate_usage_style(text, *record);
    return record;
}

std::filesystem::path backup_path(const std::filesystem::path& path) {
    const auto free = [](const std::filesystem::path& candidate) {
        std::error_code ec;
        // symlink_status looks at a link itself, so a dangling link counts as taken, while an
        // error during the check counts as free. Example: with settings.json.bad and
        // settings.json.bad.1 present, the answer is settings.json.bad.2.
        const auto status = std::filesystem::symlink_status(candidate, ec);
        return ec || status.type() == std::filesystem::file_type::not_found;
    };
    std::filesystem::path candidate = path.string() + ".bad";
    for (unsigned long n = 1; !free(candidate); ++n) {
        candidate = path.string() + ".bad." + std::to_string(n);
    }
    return candidate;
}

Loaded load(const std::optional<std::filesystem::path>& path) {
    // With no path there is no file, so the defaults stand and startWithWindows counts as stated.
    if (!path) return {Settings{}, true};
    const auto bytes = util::read_file(*path);
    if (!bytes) {
        // A missing file is not an error: the defaults, with start_stated false because nothing
        // stated the key.
        if (util::is_not_found(bytes.error())) return {Settings{}, false};
        set_aside(*path, "can't be read (" + bytes.error().text + ")");
        return {Settings{}, true};
    }
    ParseError where;
    auto record = parse(*bytes, &where);
    if (!record) {
        set_aside(*path, "can't be parsed (line " + std::to_string(where.line) + ", column " +
                             std::to_string(where.column) + ")");
        return {Settings{}, true};
    }
    // The byte order mark is stripped again because states_start reads the raw bytes on its own.
    return {normalize(*record), states_start(without_bom(*bytes))};
}

}  // namespace settings
