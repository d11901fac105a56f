#include "platform/displays.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/standin/reread.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace platform {
namespace {

using util::json::Value;

// One active display path: the device path it leads to and its friendly name, none when
// the target-name request fails.
struct Target {
    std::u16string device_path;
    std::optional<std::u16string> name;
};

struct Simulated {
    std::vector<Monitor> monitors;
    std::vector<Target> targets;
    std::optional<std::uint32_t> names_failure;  // what every query answers
};

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    for (const char32_t c : util::utf8::decode(text)) {
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

Simulated one_display() {
    Simulated s;
    s.monitors.push_back(Monitor{"\\\\?\\DISPLAY#MRV0001#1&standin&0&UID0#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
                                 Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, true});
    s.targets.push_back(Target{to_utf16(s.monitors.front().id), u"Stand-in display"});
    return s;
}

util::Result<Rect> read_rect(const Value& v, std::string_view what) {
    if (!v.is_array() || v.size() != 4) return util::Error{std::string(what) + " must be four whole numbers"};
    std::int32_t edges[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!v[i].is_number_integer()) return util::Error{std::string(what) + " must be four whole numbers"};
        const auto n = v[i].get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            return util::Error{std::string(what) + " is out of range"};
        edges[i] = static_cast<std::int32_t>(n);
    }
    return Rect{edges[0], edges[1], edges[2], edges[3]};
}

// A device id given as UTF-16 units, as the system hands it out: invalid units become U+FFFD.
util::Result<std::string> from_units(const Value& units) {
    if (!units.is_array()) return util::Error{"units must be a list of UTF-16 units"};
    std::u16string read;
    for (const auto& u : units) {
        if (!u.is_number_integer() || u.get<std::int64_t>() < 0 || u.get<std::int64_t>() > 0xFFFF)
            return util::Error{"units must be a list of UTF-16 units"};
        read.push_back(static_cast<char16_t>(u.get<std::int64_t>()));
    }
    return util::utf8::from_utf16(read);
}

// [{"id": text, or "units": [UTF-16 units], "active": bool}]
util::Result<std::vector<DisplayDevice>> read_devices(const Value& list) {
    if (!list.is_array()) return util::Error{"devices must be a list"};
    std::vector<DisplayDevice> out;
    for (const auto& d : list) {
        if (!d.is_object()) return util::Error{"each device must be an object"};
        DisplayDevice device;
        if (d.contains("units")) {
            auto id = from_units(d["units"]);
            if (!id) return id.error();
            device.id = std::move(*id);
        } else if (d.contains("id") && d["id"].is_string()) {
            device.id = d["id"].get<std::string>();
        } else {
            return util::Error{"each device needs an id text or its units"};
        }
        if (d.contains("active")) {
            if (!d["active"].is_boolean()) return util::Error{"active must be true or false"};
            device.active = d["active"].get<bool>();
        }
        out.push_back(std::move(device));
    }
    return out;
}

// {"monitors": [{"id" or "devices", "name" (text, or null: it can't be read), "monitor": [l, t, r, b],
//  "work": [...], "primary", "dpi" (effective, 96 when left out; 0 for a failing query)}],
//  "namesFailure": the code every display-configuration query answers (optional; 122 keeps
//  saying the paths changed)}
util::Result<Simulated> read_description(std::string_view text) {
    auto doc = util::json::parse(text);
    if (!doc) return doc.error();
    if (!doc->is_object() || !doc->contains("monitors") || !(*doc)["monitors"].is_array())
        return util::Error{"expected an object with a list of monitors"};
    Simulated s;
    for (const auto& m : (*doc)["monitors"]) {
        const bool has_devices = m.is_object() && m.contains("devices");
        if (!m.is_object() || (!has_devices && (!m.contains("id") || !m["id"].is_string())))
            return util::Error{"each monitor needs an id text"};
        Monitor monitor;
        if (has_devices) {
            auto devices = read_devices(m["devices"]);
            if (!devices) return devices.error();
            monitor.devices = std::move(*devices);
        } else {
            monitor.id = m["id"].get<std::string>();
        }
        auto rect = read_rect(m.value("monitor", Value()), "monitor");
        if (!rect) return rect.error();
        monitor.monitor = *rect;
        monitor.work = monitor.monitor;
        if (m.contains("work")) {
            auto work = read_rect(m["work"], "work");
            if (!work) return work.error();
            monitor.work = *work;
        }
        if (m.contains("primary")) {
            if (!m["primary"].is_boolean()) return util::Error{"primary must be true or false"};
            monitor.primary = m["primary"].get<bool>();
        }
        if (m.contains("dpi")) {
            const auto& d = m["dpi"];
            if (!d.is_number_integer() || d.get<std::int64_t>() < 0 ||
                d.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
                return util::Error{"dpi must be a whole number from 0"};
            monitor.dpi = static_cast<std::uint32_t>(d.get<std::int64_t>());
        }
        // Every active device is a display path; a monitor that reports no name has an empty
        // one, and a null name is a target-name request that fails.
        std::optional<std::u16string> name = u"";
        if (m.contains("name")) {
            if (m["name"].is_null())
                name.reset();
            else if (m["name"].is_string())
                name = to_utf16(m["name"].get<std::string>());
            else
                return util::Error{"name must be a text or null"};
        }
        if (!has_devices) s.targets.push_back(Target{to_utf16(monitor.id), name});
        for (const auto& d : monitor.devices)
            if (d.active && !d.id.empty()) s.targets.push_back(Target{to_utf16(d.id), name});
        s.monitors.push_back(std::move(monitor));
    }
    if (doc->contains("namesFailure")) {
        const auto& f = (*doc)["namesFailure"];
        if (!f.is_number_unsigned() && !(f.is_number_integer() && f.get<std::int64_t>() >= 0))
            return util::Error{"namesFailure must be a whole number"};
        const auto code = f.get<std::uint64_t>();
        if (code == 0 || code > std::numeric_limits<std::uint32_t>::max())
            return util::Error{"namesFailure is out of range"};
        s.names_failure = static_cast<std::uint32_t>(code);
    }
    return s;
}

// The displays as the description has them now: it is looked at on every call, as the system
// answers each enumeration afresh, and read again only when it changed. A description that
// goes away leaves the one simulated display; one that can't be read is one line and the
// displays stay as they were.
class StandinDisplays final : public Displays {
public:
    explicit StandinDisplays(const std::optional<std::filesystem::path>& description) {
        if (description) file_.emplace(*description);
        (void)current();
    }
    std::vector<Monitor> monitors() const override { return current()->monitors; }

    ConfigSizes buffer_sizes() const override {
        const auto s = current();
        return ConfigSizes{config_ok, path_count(*s), mode_count(*s)};
    }

    ConfigQuery query(std::uint32_t paths, std::uint32_t modes) const override {
        const auto s = current();
        if (s->names_failure) return ConfigQuery{*s->names_failure, {}};
        // The paths changed since their sizes were taken, as the system answers then.
        if (paths < path_count(*s) || modes < mode_count(*s)) return ConfigQuery{config_buffer_too_small, {}};
        ConfigQuery answer;
        for (std::uint32_t i = 0; i < path_count(*s); ++i)
            answer.paths.push_back(ConfigPath{adapter, first_target + i});
        return answer;
    }

    std::optional<TargetName> target_name(const ConfigPath& path) const override {
        const auto s = current();
        if (path.adapter != adapter || path.target < first_target || path.target - first_target >= path_count(*s))
            return std::nullopt;
        const auto& target = s->targets[path.target - first_target];
        if (!target.name) return std::nullopt;
        // The system's record is two fixed buffers padded with NULs.
        auto device_path = target.device_path;
        auto name = *target.name;
        device_path.resize(std::max<std::size_t>(device_path.size(), device_path_units), u'\0');
        name.resize(std::max<std::size_t>(name.size(), name_units), u'\0');
        return TargetName{std::move(device_path), std::move(name)};
    }

private:
    static constexpr std::uint64_t adapter = 0x1F2E;
    static constexpr std::uint32_t first_target = 256;
    static constexpr std::size_t device_path_units = 128;
    static constexpr std::size_t name_units = 64;

    // One source and one target mode per path.
    static std::uint32_t path_count(const Simulated& s) { return static_cast<std::uint32_t>(s.targets.size()); }
    static std::uint32_t mode_count(const Simulated& s) { return 2 * path_count(s); }

    std::shared_ptr<const Simulated> current() const {
        std::lock_guard lock(mutex_);
        if (!file_) return s_;
        auto text = file_->look();
        if (!text) return s_;
        if (!*text && util::is_not_found(text->error())) {
            s_ = std::make_shared<const Simulated>(one_display());
            return s_;
        }
        auto read = *text ? read_description(**text) : util::Result<Simulated>(text->error());
        if (read)
            s_ = std::make_shared<const Simulated>(std::move(*read));
        else
            util::diag("Ignoring " + file_->path().string() + ": it can't be parsed (" + read.error().text + ").");
        return s_;
    }

    mutable std::mutex mutex_;  // guards what follows
    mutable std::optional<standin::Reread> file_;
    mutable std::shared_ptr<const Simulated> s_ = std::make_shared<const Simulated>(one_display());
};

}  // namespace

std::unique_ptr<Displays> make_displays(const std::optional<std::filesystem::path>& description) {
    return std::make_unique<StandinDisplays>(description);
}

}  // namespace platform
