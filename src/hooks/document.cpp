#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "hooks.hpp"
#include "hooks/replace.hpp"
#include "platform/read_file.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"

namespace hooks {
namespace fs = std::filesystem;

namespace {

// How many links are followed before the path counts as a loop.
constexpr int link_limit = 40;
// Each try reads the file again after someone else saved it while we wrote; past this many the
// file is left as that save made it.
constexpr int save_tries = 3;
constexpr fs::perms others_read = fs::perms::group_read | fs::perms::others_read;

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

bool holds_token(std::string_view text) { return text.find(token_header) != std::string_view::npos; }

// A file as it is now, its identity and bytes, never read through a link; none when nothing is there.
struct FileNow {
    platform::FileFacts identity;
    std::string bytes;
};
util::Result<std::optional<FileNow>> look_at(const Path& file) {
    auto opened = platform::open_read_file(file);
    if (!opened) {
        if (util::is_not_found(opened.error())) return std::optional<FileNow>();
        return opened.error();
    }
    auto identity = (*opened)->facts();
    if (!identity) return identity.error();
    auto bytes = util::read_file(file, {.follow_links = false});
    if (!bytes) return bytes.error();
    return std::optional<FileNow>(FileNow{*identity, std::move(*bytes)});
}

// settings.json as one try of an edit read it.
struct Snapshot {
    Path target;                                  // the file itself, links followed
    std::optional<platform::FileFacts> identity;  // none: nothing was there
    fs::perms perms = fs::perms::none;
    std::string bytes;
    Value document = Value::object();
};

util::Error unreadable(const Path& path, const std::string& error) {
    return util::Error{"Couldn't read " + path.string() + ": " + error};
}

// Where the document is read to be changed and written, its numbers keep their texts.
enum class Texts { Drop, Keep };

util::Result<Snapshot> take_snapshot(const Path& settings, Texts texts) {
    const auto target = through_links(settings);
    if (!target) return unreadable(settings, target.error().text);
    auto now = look_at(*target);
    if (!now) return unreadable(settings, now.error().text);
    Snapshot out;
    out.target = *target;
    if (!*now) {
        // A link to nothing isn't a missing file: writing would make its target wherever it points.
        if (*target != settings)
            return unreadable(settings, "it's a link to " + target->string() + ", which isn't there");
        return out;
    }
    std::error_code error;
    out.perms = fs::symlink_status(*target, error).permissions();
    if (error) return unreadable(settings, error.message());
    out.identity = (*now)->identity;
    out.bytes = std::move((*now)->bytes);
    auto document = texts == Texts::Keep ? util::json::parse_keeping_texts(out.bytes) : util::json::parse(out.bytes);
    if (!document) return util::Error{"Claude Code's settings.json isn't valid JSON (" + document.error().text + ")"};
    out.document = std::move(*document);
    return out;
}

// The file as read, for the save to compare with what it replaces.
AsRead as_read(const Snapshot& read) {
    AsRead out{.identity = std::nullopt, .bytes = read.bytes};
    if (read.identity) out.identity = FileIdentity{read.identity->device, read.identity->inode};
    return out;
}

void log_narrowed(const Path& path) {
    util::diag("Made " + path.string() +
               " unreadable to other accounts, since Claude Code's settings hold Mirevane's hook token.");
}

util::Error backup_failed(const util::Error& error) {
    return util::Error{"Couldn't back up Claude Code's settings.json: " + error.text};
}

// A backup that still holds the owner's status line while the file holds ours is kept.
bool keeps_backup(const Path& backup, const Value& before) {
    // Without our line in the file no backup is kept, so a large one isn't read for nothing.
    const auto line = before.is_object() ? before.find("statusLine") : before.end();
    if (line == before.end() || !is_wrapper(*line)) return false;
    const auto kept = util::read_file(backup, {.follow_links = false});
    if (!kept) return false;
    const auto document = util::json::parse(*kept);
    return document && backup_holds_owner_line(*document, before);
}

std::optional<fs::perms> perms_of(const Path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    return status.permissions();
}

// How one save treats the backup.
struct BackupPlan {
    bool keep = false;    // it still holds the owner's status line
    bool narrow = false;  // the token is being written: no read access for other accounts
    fs::perms mode = fs::perms::none;
};

// Copies the file as read over the backup, or keeps the backup, narrowing its bits as planned.
util::Result<void> back_up(const Path& settings, const Snapshot& read, const BackupPlan& plan, const SaveFault& fault) {
    const Path backup = beside(settings, ".mirevane-bak");
    const auto old = perms_of(backup);
    const bool narrowed = plan.narrow && old && (*old & others_read) != fs::perms::none;
    if (plan.keep) {
        if (!narrowed) return {};
        std::error_code error;
        fs::permissions(backup, others_read, fs::perm_options::remove, error);
        if (error) return backup_failed(util::system_error(error));
    } else {
        const auto saved = replace_file(beside(settings, ".mirevane-tmp"), backup, read.bytes,
                                        static_cast<unsigned>(plan.mode) & 07777, fault);
        if (!saved) return backup_failed(saved.error());
    }
    if (narrowed) log_narrowed(backup);
    return {};
}

// The text to write: indented, or on one line where `oversize` allows when indented it would pass
// the read limit.
util::Result<std::string> text_of(const Path& settings, const Value& after, Oversize oversize) {
    using util::json::Layout;
    auto text = util::json::file_text(after, util::file_size_limit, Layout::Indented);
    if (!text && oversize == Oversize::OneLine)
        text = util::json::file_text(after, util::file_size_limit, Layout::OneLine);
    if (!text) return util::Error{"Couldn't write " + settings.string() + ": " + text.error().text};
    return text;
}

util::Result<Replaced> save(const Path& settings, const Snapshot& read, const std::string& text,
                            const SaveFault& fault) {
    const AsRead unchanged = as_read(read);
    const Path temp = beside(read.target, ".mirevane-tmp");
    if (!read.identity) {
        const Path folder = settings.parent_path();
        std::error_code made;
        if (!folder.empty()) fs::create_directories(folder, made);
        if (made) return util::Error{"Couldn't create " + folder.string() + ": " + made.message()};
        // Owner-only: it can hold keys and the hook token.
        auto saved = replace_file(temp, read.target, text, 0600, fault, &unchanged);
        if (!saved) return util::Error{"Couldn't write " + settings.string() + ": " + saved.error().text};
        return saved;
    }
    // The file's bits are kept, except that a hook token is never left readable by other accounts.
    BackupPlan plan;
    plan.keep = keeps_backup(beside(settings, ".mirevane-bak"), read.document);
    plan.narrow = holds_token(text) || (!plan.keep && holds_token(read.bytes));
    plan.mode = plan.narrow ? read.perms & ~others_read : read.perms;
    if (auto backed_up = back_up(settings, read, plan, fault); !backed_up) return backed_up.error();
    // Beside the file itself, so the rename stays on one file system.
    auto saved = replace_file(temp, read.target, text, static_cast<unsigned>(plan.mode) & 07777, fault, &unchanged);
    if (!saved) return util::Error{"Couldn't write " + settings.string() + ": " + saved.error().text};
    if (*saved == Replaced::Done && plan.mode != read.perms) log_narrowed(settings);
    return saved;
}

// A number kept with its text counts as that number.
bool same_scalar(const Value& a, const Value& b) {
    using util::json::is_kept_number;
    using util::json::kept_number;
    if (is_kept_number(a)) return is_kept_number(b) ? kept_number(a) == kept_number(b) : kept_number(a) == b;
    if (is_kept_number(b)) return a == kept_number(b);
    return a == b;
}

// Members equal by key, whatever their order.
bool same_members(const Value::object_t& a, const Value::object_t& b) {
    if (a.size() != b.size()) return false;
    // An edit keeps the order of what it doesn't touch: walk both side by side while the keys agree.
    auto left = a.begin();
    auto right = b.begin();
    for (; left != a.end() && left->first == right->first; ++left, ++right)
        if (!same(left->second, right->second)) return false;
    if (left == a.end()) return true;
    std::unordered_map<std::string_view, const Value*> rest;
    rest.reserve(static_cast<std::size_t>(b.end() - right));
    for (; right != b.end(); ++right) rest.emplace(right->first, &right->second);
    for (; left != a.end(); ++left) {
        const auto other = rest.find(left->first);
        if (other == rest.end() || !same(left->second, *other->second)) return false;
    }
    return true;
}

}  // namespace

bool same(const Value& a, const Value& b) {
    if (a.is_object() && b.is_object())
        return same_members(a.get_ref<const Value::object_t&>(), b.get_ref<const Value::object_t&>());
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    return same_scalar(a, b);
}

util::Result<Value> read_settings(const Path& path) {
    auto read = take_snapshot(path, Texts::Drop);
    if (!read) return read.error();
    return std::move(read->document);
}

util::Result<void> write_settings(const Path& settings, const Change& change, const SaveFault& fault,
                                  Oversize oversize) {
    for (int attempt = 0; attempt < save_tries; ++attempt) {
        auto read = take_snapshot(settings, Texts::Keep);
        if (!read) return read.error();
        const auto after = change(read->document);
        if (!after) return after.error();
        if (same(read->document, *after)) return {};
        const auto text = text_of(settings, *after, oversize);
        if (!text) return text.error();
        const auto saved = save(settings, *read, *text, fault);
        if (!saved) return saved.error();
        if (*saved == Replaced::Done) return {};
    }
    return util::Error{"Couldn't write " + settings.string() + ": it kept changing while it was being saved"};
}

}  // namespace hooks
