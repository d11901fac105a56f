/*
 * Simulates the desktop wallpaper interface on top of a JSON file kept in the state folder. Every
 * call reloads and reparses the file under one lock for the whole process, so separate objects and
 * outside edits are seen at once. Reads go through begin, which returns the parsed file or the
 * failure text the file names for that method. Writes go through change, which loads the file,
 * checks the failure entry, applies an edit and writes the result back. Monitors always come from
 * the ListMonitors callback, never from the file. The factory from make_desktop_wallpaper checks
 * the "create" failure before it builds each object.
 */
#include "platform/desktop_wallpaper.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/standin/write_back.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace platform {
namespace {

using util::json::Value;

// The simulated desktop wallpaper as "wallpaper.json" keeps it:
// {"wallpapers": {id: path}, "position": 4, "background": 0,
//  "failures": {method: error text}}; a method named under "failures" fails with its text
// ("create", "count", "id", "rect", "get", "position", "background", "set", "setPosition",
// "setBackground", "clear"), and "notText" lists indexes whose id isn't text.
// One lock for every object of the process: they share the file.
std::mutex& file_lock() {
    // A function-local static is built on first use and shared by every object and by the factory.
    static std::mutex m;
    return m;
}

class StandinWallpaper final : public DesktopWallpaper {
public:
    StandinWallpaper(std::optional<std::filesystem::path> file, ListMonitors monitors)
        : file_(std::move(file)), monitors_(std::move(monitors)) {}

    // No file, or a file that doesn't exist, gives an empty object, so every read falls back to
    // its default. Other read errors, and text that isn't a JSON object, are errors.
    static util::Result<Value> load(const std::optional<std::filesystem::path>& file) {
        if (!file) return Value::object();
        auto text = util::read_file(*file);
        if (!text) {
            if (util::is_not_found(text.error())) return Value::object();
            return util::Error{"the stand-in's " + file->string() + " can't be read: " + text.error().text};
        }
        auto doc = util::json::parse(*text);
        if (!doc || !doc->is_object()) return util::Error{"the stand-in's " + file->string() + " isn't a JSON object"};
        return std::move(*doc);
    }

    util::Result<std::uint32_t> monitor_count() override {
        auto doc = begin("count");
        if (!doc) return doc.error();
        // The count comes from the monitor list; the file is loaded only so a "count" failure can
        // apply.
        return static_cast<std::uint32_t>(monitors().size());
    }

    util::Result<std::optional<std::string>> monitor_id(std::uint32_t index) override {
        auto doc = begin("id");
        if (!doc) return doc.error();
        const auto list = monitors();
        // An index past the end fails. An index listed under notText gives an empty optional
        // instead of the id; for example, notText [1] with index 1.
        if (index >= list.size()) return util::Error{"The parameter is incorrect."};
        if (const auto it = doc->find("notText"); it != doc->end() && it->is_array())
            for (const auto& i : *it)
                if (i.is_number_integer() && i.get<std::int64_t>() == std::int64_t{index})
                    return std::optional<std::string>();
        return std::optional(list[index].id);
    }

    util::Result<Rect> monitor_rect(const std::string& id) override {
        auto doc = begin("rect");
        if (!doc) return doc.error();
        for (const auto& m : monitors())
            if (m.id == id) return m.monitor;
        return util::Error{"The device is not connected."};
    }

    util::Result<std::string> wallpaper(const std::string& id) override {
        auto doc = begin("get");
        if (!doc) return doc.error();
        const auto& walls = (*doc)["wallpapers"];
        // A monitor with no entry, or an entry that isn't text, gives an empty string instead of
        // an error.
        if (walls.is_object() && walls.contains(id) && walls[id].is_string()) return walls[id].get<std::string>();
        return std::string();
    }

    util::Result<std::int32_t> position() override {
        auto doc = begin("position");
        if (!doc) return doc.error();
        const auto& p = (*doc)["position"];
        // A missing or non-integer position reads as 4.
        return p.is_number_integer() ? static_cast<std::int32_t>(p.get<std::int64_t>()) : 4;
    }

    util::Result<std::uint32_t> background() override {
        auto doc = begin("background");
        if (!doc) return doc.error();
        const auto& b = (*doc)["background"];
        // A missing, non-integer or negative value reads as 0.
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0) return 0u;
        return static_cast<std::uint32_t>(b.get<std::int64_t>());
    }

    util::Result<void> set_wallpaper(const std::optional<std::string>& id, const std::string& path) override {
        return change("set", [&](Value& doc) -> util::Result<void> {
            std::error_code ec;
            // The file is checked before any change, so a missing image leaves wallpaper.json as
            // it was.
            if (!std::filesystem::is_regular_file(path, ec))
                return util::Error{"The system cannot find the file specified."};
            if (!doc["wallpapers"].is_object()) doc["wallpapers"] = Value::object();
            if (id) {
                // With an id, only an attached monitor is changed; without one, every monitor the
                // callback lists gets the path.
                if (!attached(*id)) return util::Error{"The device is not connected."};
                doc["wallpapers"][*id] = path;
            } else {
                for (const auto& m : monitors()) doc["wallpapers"][m.id] = path;
            }
            return {};
        });
    }

    util::Result<void> set_position(std::int32_t position) override {
        return change("setPosition", [&](Value& doc) -> util::Result<void> {
            // Only positions 0 to 5 are accepted.
            if (position < 0 || position > 5) return util::Error{"The parameter is incorrect."};
            doc["position"] = position;
            return {};
        });
    }

    util::Result<void> set_background(std::uint32_t colour) override {
        return change("setBackground", [&](Value& doc) -> util::Result<void> {
            doc["background"] = colour;
            return {};
        });
    }

    util::Result<void> clear_wallpaper() override {
        return change("clear", [&](Value& doc) -> util::Result<void> {
            // Rebuilt from scratch: entries for monitors that are no longer attached are dropped,
            // and each attached monitor gets an empty path.
            doc["wallpapers"] = Value::object();
            for (const auto& m : monitors()) doc["wallpapers"][m.id] = "";
            return {};
        });
    }

    // The bounding box of all monitor rects: {0, 0, 1920, 1080} and {1920, 0, 3840, 1080} give {0,
    // 0, 3840, 1080}. With no monitors, the result is a default Rect. The file is never read here,
    // so no failure entry affects it.
    Rect virtual_screen() override {
        const auto list = monitors();
        if (list.empty()) return {};
        Rect r = list.front().monitor;
        for (const auto& m : list) {
            r.left = std::min(r.left, m.monitor.left);
            r.top = std::min(r.top, m.monitor.top);
            r.right = std::max(r.right, m.monitor.right);
            r.bottom = std::max(r.bottom, m.monitor.bottom);
        }
        return r;
    }

private:
    // Without a callback there are no monitors, so counts are 0 and every id lookup fails.
    std::vector<Monitor> monitors() const { return monitors_ ? monitors_() : std::vector<Monitor>{}; }

    bool attached(const std::string& id) const {
        const auto list = monitors();
        return std::any_of(list.begin(), list.end(), [&](const Monitor& m) { return m.id == id; });
    }

    // The state, or the failure the description gives the method.
    util::Result<Value> begin(std::string_view method) {
        std::lock_guard lock(file_lock());
        auto doc = load(file_);
        if (!doc) return doc.error();
        if (const auto f = failure(*doc, method)) return util::Error{*f};
        return doc;
    }

    static std::optional<std::string> failure(const Value& doc, std::string_view method) {
        const auto it = doc.find("failures");
        if (it == doc.end() || !it->is_object()) return std::nullopt;
        const auto m = it->find(std::string(method));
        if (m == it->end() || !m->is_string()) return std::nullopt;
        return m->get<std::string>();
    }

    template <class Edit>
    util::Result<void> change(std::string_view method, Edit edit) {
        std::lock_guard lock(file_lock());
        auto doc = load(file_);
        if (!doc) return doc.error();
        if (const auto f = failure(*doc, method)) return util::Error{*f};
        // Checked after the failure entry; without a file, load gave an empty object, so there is
        // never a failure entry to find.
        if (!file_) return util::Error{"the stand-in has no state folder to keep the wallpaper in"};
        if (auto r = edit(*doc); !r) return r;
        return standin::write_back(*file_, *doc);
    }

    std::optional<std::filesystem::path> file_;
    ListMonitors monitors_;
};

}  // namespace

MakeDesktopWallpaper make_desktop_wallpaper(const std::optional<std::filesystem::path>& folder,
                                            const ListMonitors& monitors) {
    std::optional<std::filesystem::path> file;
    if (folder) file = *folder / "wallpaper.json";
    // file and monitors are copied into the factory. Each call rereads the file and returns a
    // fresh object unless "create" names a failure text.
    return [file, monitors]() -> util::Result<std::unique_ptr<DesktopWallpaper>> {
        std::optional<std::string> refused;
        {
            std::lock_guard lock(file_lock());
            auto doc = StandinWallpaper::load(file);
            if (!doc) return doc.error();
            if (const auto f = doc->find("failures");
                f != doc->end() && f->is_object() && f->contains("create") && (*f)["create"].is_string())
                refused = (*f)["create"].get<std::string>();
        }
        // The refusal is returned only after the lock is released.
        if (refused) return util::Error{*refused};
        return std::unique_ptr<DesktopWallpaper>(std::make_unique<StandinWallpaper>(file, monitors));
    };
}

}  // namespace platform
