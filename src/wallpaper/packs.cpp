/*
 * Sets one of the pack's images as the desktop wallpaper and later puts the user's own back.
 * Before the first pack image is set, the current wallpaper of each display, the position and the
 * background colour are saved as JSON in the config folder, leaving out displays that already show
 * a pack image. put_back restores from that file and deletes it only when no system call refused.
 * The desk functions choose the wanted image from the theme and release it for applying only after
 * it has stayed unchanged for wallpaper_settle.
 */
#include "wallpaper/packs.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "settings.hpp"
#include "settings/rename.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/utf8.hpp"

namespace wallpaper {
namespace {

namespace fs = std::filesystem;
using util::json::Value;

// Lower-cases one character at a time with the system's one-to-one mapping. The triple check tells
// a byte that starts no sequence, which `next` reads as U+FFFD one byte long, apart from a real
// U+FFFD, which is three bytes long.
std::string lower(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = util::utf8::next(text, at);
        // A byte that isn't UTF-8 stays as it is, so two different names never compare equal.
        if (c.point == util::utf8::replacement && c.length == 1 && util::utf8::sequence_length(text, at) == 0)
            out.push_back(text[at]);
        else
            util::utf8::append(out, util::utf8::map_case(c.point, false));
        at += c.length;
    }
    return out;
}

// Lower-cases each component, so two paths match when they differ only in letter case; splitting
// into components is left to the path's own parsing.
std::vector<std::string> lowered_components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) out.push_back(lower(part.string()));
    return out;
}

// --- Saving the own wallpaper ---------------------------------------------------------------

util::Result<void> check_type(util::json::Reader& reader, const util::Result<Value>& value, bool ok,
                              std::string_view key, std::string_view want) {
    // A reader error wins. Otherwise a value of the wrong type fails with a message placed at that
    // value.
    if (!value) return value.error();
    if (!ok) return reader.fail_at_value(std::string(key) + " must be " + std::string(want));
    return {};
}

// Reads one display object. The slot pointer picks the field for id or path, and any other key is
// skipped. A second id or path is an error, each must be text, and both must be present by the
// object's end.
util::Result<Monitor> read_monitor(util::json::Reader& reader) {
    if (auto r = reader.begin_object(); !r) return r.error();
    std::optional<std::string> id, path;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return key.error();
        if (!*key) break;
        std::optional<std::string>* slot = **key == "id" ? &id : **key == "path" ? &path : nullptr;
        if (!slot) {
            if (auto r = reader.skip(); !r) return r.error();
            continue;
        }
        if (*slot) return reader.fail_at_key("repeated key " + **key);
        auto v = reader.value();
        if (auto r = check_type(reader, v, v && v->is_string(), **key, "a text"); !r) return r.error();
        *slot = v->get<std::string>();
    }
    if (!id) return reader.fail("a display has no id");
    if (!path) return reader.fail("a display has no path");
    return Monitor{std::move(*id), std::move(*path)};
}

}  // namespace

// Writes the object that load_own reads back: monitors as id and path pairs, then position and
// background, pretty-printed.
std::string own_text(const Own& own) {
    Value doc = Value::object();
    Value monitors = Value::array();
    for (const auto& m : own.monitors) {
        Value entry = Value::object();
        entry["id"] = m.id;
        entry["path"] = m.path;
        monitors.push_back(std::move(entry));
    }
    doc["monitors"] = std::move(monitors);
    doc["position"] = own.position;
    doc["background"] = own.background;
    return util::json::pretty(doc);
}

// Reads with the streaming reader, so keys may come in any order. `where`, when given, gets the
// position named in the error text, or else the reader's position. Unknown keys are skipped, a
// repeated known key fails, and the missing-key checks run only after the whole object is read.
util::Result<Own> load_own(std::string_view text, util::json::Position* where) {
    util::json::Reader reader(text);
    const auto failed = [&](util::Error e) -> util::Result<Own> {
        if (where) *where = util::json::position_in(e.text).value_or(reader.position());
        return e;
    };
    if (auto r = reader.begin_object(); !r) return failed(r.error());
    Own own;
    bool monitors = false, position = false, background = false;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return failed(key.error());
        if (!*key) break;
        const std::string& k = **key;
        if (k != "monitors" && k != "position" && k != "background") {
            if (auto r = reader.skip(); !r) return failed(r.error());
            continue;
        }
        bool& seen = k == "monitors" ? monitors : k == "position" ? position : background;
        if (seen) return failed(reader.fail_at_key("repeated key " + k));
        seen = true;
        if (k == "monitors") {
            if (auto r = reader.begin_array(); !r) return failed(r.error());
            for (;;) {
                auto more = reader.next_element();
                if (!more) return failed(more.error());
                if (!*more) break;
                auto m = read_monitor(reader);
                if (!m) return failed(m.error());
                own.monitors.push_back(std::move(*m));
            }
            continue;
        }
        auto v = reader.value();
        if (k == "position") {
            bool ok = false;
            // A value counts only when it fits int32_t. 4294967295 fails here though it passes as
            // a background, and -5 passes. The range check comes before the cast, so the cast
            // never narrows.
            if (v && v->is_number_unsigned())
                ok = v->get<std::uint64_t>() <= INT32_MAX;
            else if (v && v->is_number_integer())
                ok = v->get<std::int64_t>() >= INT32_MIN && v->get<std::int64_t>() <= INT32_MAX;
            if (auto r = check_type(reader, v, ok, k, "a signed 32-bit whole number"); !r) return failed(r.error());
            own.position = static_cast<std::int32_t>(v->get<std::int64_t>());
        } else {
            bool ok = false;
            if (v && v->is_number_unsigned())
                ok = v->get<std::uint64_t>() <= UINT32_MAX;
            else if (v && v->is_number_integer())
                ok = v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= UINT32_MAX;
            if (auto r = check_type(reader, v, ok, k, "an unsigned 32-bit whole number"); !r) return failed(r.error());
            own.background = static_cast<std::uint32_t>(v->get<std::uint64_t>());
        }
    }
    if (auto r = reader.end(); !r) return failed(r.error());
    if (!monitors) return failed(reader.fail("the key monitors is missing"));
    if (!position) return failed(reader.fail("the key position is missing"));
    if (!background) return failed(reader.fail("the key background is missing"));
    return own;
}

// Creates the folder first, and a failure there is returned before anything is written. The file
// itself goes through save_atomic.
util::Result<void> save_own(const fs::path& path, const Own& own) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return util::system_error(ec);
    return util::save_atomic(path, own_text(own));
}

// A missing config folder becomes the error, with the reason it carries.
util::Result<fs::path> own_path(const util::Result<fs::path>& config) {
    if (!config) return util::Error{"there's no config folder (" + config.error().text + ")"};
    return *config / "wallpaper-own.json";
}

// Puts the pack image at folder/name unless an identical one is already there. The name check
// keeps the path a single component, so "../x.jpg" or "a/b" is refused.
util::Result<fs::path> write_once(const fs::path& folder, std::string_view name, std::span<const std::uint8_t> bytes) {
    // Only a plain file name: the image stays inside the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return util::Error{"the name isn't a plain file name"};
    const fs::path path = folder / std::string(name);
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // symlink_status means a link at the name never counts as the file. The size check avoids
    // reading a file that can't match. Any mismatch or read error falls through to the write.
    if (!ec && status.type() == fs::file_type::regular && fs::file_size(path, ec) == bytes.size() && !ec) {
        const auto held = util::read_file(path, {.limit = bytes.size()});
        if (held && std::equal(held->begin(), held->end(), bytes.begin(), bytes.end(),
                               [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
            return path;
    }
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec) return util::system_error(ec);
    // The folder may be a link of the user's own; only the file itself is never written through.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto r = util::save_atomic(path, text); !r) return r.error();
    return path;
}

// Compares the folder of the display's image with the pack folder, ignoring case per component, so
// ".../Wallpapers/x.jpg" matches a pack folder ".../wallpapers". An image path with no folder part
// never matches.
bool in_pack_folder(const fs::path& pack_folder, const Monitor& monitor) {
    const fs::path parent = fs::path(monitor.path).parent_path();
    if (parent.empty()) return false;
    return lowered_components(parent) == lowered_components(pack_folder);
}

namespace {

constexpr std::int32_t position_fill = 4;

// A step's failure: the reason the apply stops with.
struct Stop {
    std::string reason;
};

std::string error_text(const util::Error& e) { return e.text; }

// Saves the user's own wallpaper unless it is saved already; a Stop when a step fails.
std::optional<Stop> save_users_own(platform::DesktopWallpaper& desktop, const fs::path& own, const fs::path& packs) {
    std::error_code ec;
    // Any existing entry, even a dangling link, counts as already saved, so this never overwrites
    // a saved file. Only a not-found error is let through.
    const bool exists = fs::exists(fs::symlink_status(own, ec));
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Stop{"checking for " + own.string() + " failed: " + ec.message()};
    if (exists) return std::nullopt;

    const auto count = desktop.monitor_count();
    if (!count) return Stop{"IDesktopWallpaper::GetMonitorDevicePathCount failed: " + error_text(count.error())};
    Own saved;
    for (std::uint32_t index = 0; index < *count; ++index) {
        const auto id = desktop.monitor_id(index);
        if (!id)
            return Stop{"IDesktopWallpaper::GetMonitorDevicePathAt(" + std::to_string(index) +
                        ") failed: " + error_text(id.error())};
        if (!*id) return Stop{"display " + std::to_string(index) + "'s id isn't text"};
        const std::string& name = **id;
        const auto rect = desktop.monitor_rect(name);
        // A display without a rectangle, or with an empty one, is taken as detached and skipped.
        // Any other read failure stops the whole save.
        if (!rect || rect->left >= rect->right || rect->top >= rect->bottom) {
            util::diag("Leaving display " + name + " out of your saved wallpaper: it isn't attached.");
            continue;
        }
        const auto path = desktop.wallpaper(name);
        if (!path)
            return Stop{"IDesktopWallpaper::GetWallpaper for display " + name + " failed: " + error_text(path.error())};
        saved.monitors.push_back({name, *path});
    }
    if (saved.monitors.empty()) return Stop{"no attached display's wallpaper could be read"};
    const auto position = desktop.position();
    if (!position) return Stop{"IDesktopWallpaper::GetPosition failed: " + error_text(position.error())};
    const auto background = desktop.background();
    if (!background) return Stop{"IDesktopWallpaper::GetBackgroundColor failed: " + error_text(background.error())};
    saved.position = *position;
    saved.background = *background;

    // Displays already showing a pack image are dropped, so a pack image is never recorded as the
    // user's own.
    std::erase_if(saved.monitors, [&](const Monitor& m) {
        if (!in_pack_folder(packs, m)) return false;
        util::diag("Leaving display " + m.id + " out of your saved wallpaper: it shows " + m.path +
                   ", one of the pack's.");
        return true;
    });
    // Nothing is saved and no Stop is returned, so the pack image is still applied. put_back later
    // finds no file and leaves the desktop as it is.
    if (saved.monitors.empty()) {
        util::diag(
            "Every display shows one of the pack's images, so nothing is saved as your own wallpaper; Your own will "
            "leave the desktop as it is.");
        return std::nullopt;
    }
    if (auto r = save_own(own, saved); !r)
        return Stop{"saving your own wallpaper to " + own.string() + " failed: " + r.error().text};
    return std::nullopt;
}

// Sets the named pack image. Every stop logs and returns `last`, so the caller's record is
// unchanged. Once SetWallpaper is tried, the name is returned even if it or SetPosition failed;
// those failures are only logged. The user's own wallpaper is saved only when `last` is empty, so
// moving between pack images never replaces it.
std::optional<std::string> apply_pack(const Facilities& f, const std::optional<std::string>& last,
                                      const std::string& name) {
    const auto stop = [&](const std::string& reason) {
        util::diag("Not setting the " + name + " wallpaper: " + reason);
        return last;
    };
    const auto image = std::find_if(f.packs.begin(), f.packs.end(), [&](const PackImage& p) { return p.name == name; });
    if (image == f.packs.end()) return stop("it isn't in the pack");
    if (!f.local_data) return stop("there's no local data folder (" + f.local_data.error().text + ")");
    const fs::path packs = *f.local_data / "wallpapers";
    const auto path = write_once(packs, name, image->bytes);
    if (!path) return stop("writing it to " + (packs / name).string() + " failed: " + path.error().text);
    if (!f.make) return stop("CoCreateInstance(DesktopWallpaper) failed: there's no desktop wallpaper");
    auto desktop = f.make();
    if (!desktop) return stop("CoCreateInstance(DesktopWallpaper) failed: " + desktop.error().text);
    const auto own = own_path(f.config);
    if (!own) return stop(own.error().text);
    if (!last) {
        if (const auto failed = save_users_own(**desktop, *own, packs)) return stop(failed->reason);
    }
    // The position is set only when the image itself was set.
    if (auto r = (*desktop)->set_wallpaper(std::nullopt, path->string()); !r) {
        util::diag("Setting the " + name + " wallpaper failed: IDesktopWallpaper::SetWallpaper: " + r.error().text);
    } else if (auto p = (*desktop)->set_position(position_fill); !p) {
        util::diag("Setting the " + name +
                   " wallpaper to Fill failed: IDesktopWallpaper::SetPosition: " + p.error().text);
    }
    return name;
}

// Restores the saved wallpaper. No file means nothing to put back. A file that doesn't parse is
// renamed aside, so the next call won't trip on it again, and the message gives its line and
// column.
void put_back(const Facilities& f) {
    const auto stop = [](const std::string& reason) {
        util::diag("Putting your own wallpaper back failed: " + reason);
    };
    const auto own = own_path(f.config);
    if (!own) return stop(own.error().text);
    auto text = util::read_file(*own);
    if (!text) {
        if (util::is_not_found(text.error())) return;
        return stop("reading " + own->string() + " failed: " + text.error().text);
    }
    util::json::Position where;
    const auto saved = load_own(*text, &where);
    if (!saved) {
        const fs::path backup = settings::backup_path(*own);
        const auto renamed = settings::rename_no_replace(*own, backup);
        const std::string kept = renamed ? "kept it as " + backup.string()
                                         : "renaming it to " + backup.string() + " failed: " + renamed.error().text;
        return stop(own->string() + " isn't a saved wallpaper (line " + std::to_string(where.line) + ", column " +
                    std::to_string(where.column) + "); " + kept);
    }
    if (!f.make) return stop("CoCreateInstance(DesktopWallpaper) failed: there's no desktop wallpaper");
    auto made = f.make();
    if (!made) return stop("CoCreateInstance(DesktopWallpaper) failed: " + made.error().text);
    platform::DesktopWallpaper& desktop = **made;

    std::vector<std::string> lines;
    bool refused = false;
    const bool any_image =
        std::any_of(saved->monitors.begin(), saved->monitors.end(), [](const Monitor& m) { return !m.path.empty(); });
    // When no display has an image path, the wallpaper is cleared instead of being set per
    // display.
    if (!any_image) {
        if (auto r = desktop.clear_wallpaper(); !r) {
            lines.push_back("SystemParametersInfoW(SPI_SETDESKWALLPAPER, \"\") failed: " + r.error().text);
            refused = true;
        }
    } else {
        for (const auto& m : saved->monitors) {
            const auto rect = desktop.monitor_rect(m.id);
            std::error_code ec;
            // Detached displays, empty paths and vanished files are only reported. They don't set
            // `refused`, so they never keep the file.
            if (!rect || rect->left >= rect->right || rect->top >= rect->bottom) {
                lines.push_back("display " + m.id + " isn't attached, so " + m.path + " isn't put back on it");
            } else if (m.path.empty()) {
                lines.push_back("display " + m.id + " had no image saved; it keeps what it shows");
            } else if (!fs::exists(m.path, ec)) {
                lines.push_back(m.path + " is gone; display " + m.id + " keeps what it shows");
            } else if (auto r = desktop.set_wallpaper(m.id, m.path); !r) {
                lines.push_back("IDesktopWallpaper::SetWallpaper(" + m.path + ") failed: " + r.error().text);
                refused = true;
            }
        }
    }
    if (auto r = desktop.set_position(saved->position); !r) {
        lines.push_back("IDesktopWallpaper::SetPosition(" + std::to_string(saved->position) +
                        ") failed: " + r.error().text);
        refused = true;
    }
    if (auto r = desktop.set_background(saved->background); !r) {
        lines.push_back("IDesktopWallpaper::SetBackgroundColor failed: " + r.error().text);
        refused = true;
    }
    for (const auto& line : lines) util::diag("Putting your own wallpaper back: " + line);
    if (refused) return stop("Windows refused part of it, so " + own->string() + " is kept for Your own to try again");
    std::error_code ec;
    // remove returns false with no error when the file is already gone, so only a real error is
    // logged.
    if (!fs::remove(*own, ec) && ec) stop("deleting " + own->string() + " failed: " + ec.message());
}

}  // namespace

// A wanted name sets that pack image. None puts the user's own back and reports that no pack image
// is applied.
std::optional<std::string> apply(const Facilities& facilities, const std::optional<std::string>& last,
                                 const std::optional<std::string>& wanted) {
    if (wanted) return apply_pack(facilities, last, *wanted);
    put_back(facilities);
    return std::nullopt;
}

}  // namespace wallpaper

namespace desk {

// Morning forces light and dusk forces dark. Sun follows the sun's theme unless that is None, and
// anything else follows the system theme. "waves" in dark gives "waves-dark.jpg". A name not in
// pack_names gives none.
std::optional<std::string> wanted_image(const settings::Look& look) {
    const auto& s = look.settings;
    bool light = look.systemTheme;
    if (s.theme == "morning")
        light = true;
    else if (s.theme == "dusk")
        light = false;
    else if (s.theme == "sun" && look.sunTheme != settings::SunTheme::None)
        light = look.sunTheme == settings::SunTheme::Light;
    const std::string name = s.wallpaper + (light ? "-light.jpg" : "-dark.jpg");
    const auto& names = wallpaper::pack_names;
    if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
    return name;
}

// An unchanged wish returns early, so its time isn't reset. A nudge goes out only when wanted and
// applied agreed before this change.
void want_wallpaper(const settings::Look& look, std::chrono::steady_clock::time_point now, const Nudger& nudge) {
    const auto image = wanted_image(look);
    bool pending = false;
    {
        auto held = WALLPAPER.lock();
        if (held->wanted == image) return;
        pending = held->wanted != held->applied;
        held->wanted = image;
        held->since = now;
    }
    if (!pending && nudge) nudge(Nudge::Wallpaper);
}

// Nothing is due when wanted already equals applied, or when no change time is set. Until
// wallpaper_settle has passed since the last change, only the due time is returned. After that,
// applied becomes wanted and is returned to apply. Each new wish resets `since`, so of several
// quick changes only the last is applied.
Settle settle(util::Guarded<WallpaperRequest>& request, std::chrono::steady_clock::time_point now) {
    Settle out;
    auto held = request.lock();
    if (held->wanted == held->applied || !held->since) return out;
    const auto due = *held->since + wallpaper_settle;
    if (now < due) {
        out.due = due;
        return out;
    }
    held->applied = held->wanted;
    out.apply = held->wanted;
    return out;
}

}  // namespace desk
