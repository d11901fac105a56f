#include "platform/displays.hpp"

#include <limits>
#include <string_view>

#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace platform {
namespace {

using util::json::Value;

struct Simulated {
    std::vector<Monitor> monitors;
    std::vector<DisplayName> names;
    std::optional<std::uint32_t> names_failure;
};

Simulated one_display() {
    Simulated s;
    s.monitors.push_back(Monitor{"\\\\?\\DISPLAY#MRV0001#1&standin&0&UID0#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
                                 Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, true});
    s.names.push_back(DisplayName{s.monitors.front().id, "Stand-in display"});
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
    std::vector<char32_t> read;
    for (const auto& u : units) {
        if (!u.is_number_integer() || u.get<std::int64_t>() < 0 || u.get<std::int64_t>() > 0xFFFF)
            return util::Error{"units must be a list of UTF-16 units"};
        read.push_back(static_cast<char32_t>(u.get<std::int64_t>()));
    }
    std::string out;
    for (std::size_t i = 0; i < read.size(); ++i) {
        char32_t unit = read[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < read.size() && read[i + 1] >= 0xDC00 && read[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (read[i + 1] - 0xDC00);
            ++i;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        util::utf8::append(out, unit);
    }
    return out;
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

// {"monitors": [{"id" or "devices", "name" (text or null), "monitor": [l, t, r, b], "work": [...],
//  "primary", "dpi" (effective, 96 when left out; 0 for a failing query)}], "namesFailure": code (optional)}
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
        if (m.contains("name") && !m["name"].is_null()) {
            if (!m["name"].is_string()) return util::Error{"name must be a text or null"};
            // The system names the active paths.
            if (!has_devices) s.names.push_back(DisplayName{monitor.id, m["name"].get<std::string>()});
            for (const auto& d : monitor.devices)
                if (d.active && !d.id.empty()) s.names.push_back(DisplayName{d.id, m["name"].get<std::string>()});
        }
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

class StandinDisplays final : public Displays {
public:
    explicit StandinDisplays(Simulated s) : s_(std::move(s)) {}
    std::vector<Monitor> monitors() const override { return s_.monitors; }
    NameTable names() const override {
        if (s_.names_failure) return NameTable{{}, s_.names_failure};
        return NameTable{s_.names, std::nullopt};
    }

private:
    Simulated s_;
};

}  // namespace

std::unique_ptr<Displays> make_displays(const std::optional<std::filesystem::path>& description) {
    if (description) {
        auto text = util::read_file(*description);
        if (text) {
            auto s = read_description(*text);
            if (s) return std::make_unique<StandinDisplays>(std::move(*s));
            util::diag("Ignoring " + description->string() + ": it can't be parsed (" + s.error().text + ").");
        } else if (!util::is_not_found(text.error())) {
            util::diag("Ignoring " + description->string() + ": it can't be parsed (" + text.error().text + ").");
        }
    }
    return std::make_unique<StandinDisplays>(one_display());
}

}  // namespace platform
