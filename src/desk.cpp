#include "desk.hpp"

#include <algorithm>
#include <utility>

#include "hover.hpp"
#include "shell/app.hpp"
#include "util/ascii.hpp"
#include "util/diag.hpp"
#include "util/utf8.hpp"

namespace desk {
namespace {

bool contains(const platform::Rect& r, std::int32_t x, std::int32_t y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

std::int32_t width_of(const platform::Rect& r) { return static_cast<std::int32_t>(std::int64_t{r.right} - r.left); }

std::int32_t height_of(const platform::Rect& r) { return static_cast<std::int32_t>(std::int64_t{r.bottom} - r.top); }

}  // namespace

std::vector<Display> displays(const platform::Displays& facility) { return facility.monitors(); }

bool set_edit_mode(shell::App& app, bool on) {
    const auto hover = app.try_state<hover::Hover>();
    if (hover) hover->state.lock()->editing = on;
    const bool was = EDITING.exchange(on);
    if (on) {
        // FIXME: the peek and the layer's z-order belong to the desk thread, not built yet;
        // ending a peek and bringing the layer over the apps are left out until then.
        if (hover) {
            hover->state.lock()->active = true;
            hover->changed.notify_all();
        }
        if (was) return EDITING.load();
    } else if (!was) {
        return EDITING.load();
    }
    // FIXME: turning edit mode off puts the layer back below the apps once the desk thread exists.
    shell::emit_or_log(app, "editing", on);
    return EDITING.load();
}

util::json::Value to_json(const std::vector<DisplayInfo>& list) {
    using util::json::Value;
    Value out = Value::array();
    for (const auto& d : list) {
        Value v = Value::object();
        v["id"] = d.id;
        v["name"] = d.name ? Value(*d.name) : Value(nullptr);
        v["width"] = d.width;
        v["height"] = d.height;
        v["primary"] = d.primary;
        v["position"] = d.position;
        v["connected"] = d.connected;
        out.push_back(std::move(v));
    }
    return out;
}

void display_order(std::vector<Display>& displays) {
    std::stable_sort(displays.begin(), displays.end(), [](const Display& a, const Display& b) {
        if (a.primary != b.primary) return a.primary;
        if (a.monitor.left != b.monitor.left) return a.monitor.left < b.monitor.left;
        return a.monitor.top < b.monitor.top;
    });
}

std::string position_of(const platform::Rect& r, const platform::Rect& p) {
    if (r == p) return "primary";
    using Wide = __int128;  // the products below can pass 64 bits on absurd rectangles
    const Wide dx = (Wide{r.left} + r.right) - (Wide{p.left} + p.right);
    const Wide dy = (Wide{r.top} + r.bottom) - (Wide{p.top} + p.bottom);
    const Wide w = width_of(r);
    const Wide h = height_of(r);
    const Wide pw = width_of(p);
    const Wide ph = height_of(p);
    const auto magnitude = [](Wide v) { return v < 0 ? -v : v; };
    if (magnitude(dx) * (h + ph) < magnitude(dy) * (w + pw)) return dy < 0 ? "above" : "below";
    return dx < 0 ? "left" : "right";
}

std::vector<DisplayInfo> display_list(std::vector<Display> displays, const platform::NameTable& names,
                                      const std::optional<std::string>& saved) {
    display_order(displays);
    platform::Rect primary{};
    if (const auto it = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.primary; });
        it != displays.end())
        primary = it->monitor;
    if (names.failure)
        util::diag("Reading the displays' names failed (error " + std::to_string(*names.failure) +
                   "); they're listed unnamed.");

    std::vector<DisplayInfo> out;
    for (const auto& d : displays) {
        DisplayInfo info;
        info.id = d.id;
        if (!names.failure) {
            const auto named = std::find_if(names.names.begin(), names.names.end(), [&](const auto& n) {
                return util::ascii::equals_ignoring_case(n.path, d.id);
            });
            if (named != names.names.end()) {
                auto name = std::string(util::utf8::trim(named->name));
                if (!name.empty()) info.name = std::move(name);
            }
        }
        info.width = width_of(d.monitor);
        info.height = height_of(d.monitor);
        info.primary = d.primary;
        info.position = position_of(d.monitor, primary);
        info.connected = true;
        out.push_back(std::move(info));
    }
    if (saved && std::none_of(out.begin(), out.end(), [&](const auto& d) { return d.id == *saved; }))
        out.push_back(DisplayInfo{*saved, std::nullopt, 0, 0, false, "primary", false});
    return out;
}

std::optional<Rects> display_rects(const std::vector<Display>& displays, const std::optional<std::string>& chosen) {
    const auto pick = [&](auto&& wanted) -> std::optional<Rects> {
        const auto it = std::find_if(displays.begin(), displays.end(), wanted);
        if (it == displays.end()) return std::nullopt;
        return Rects{it->monitor, it->work};
    };
    if (chosen)
        if (auto rects = pick([&](const Display& d) { return d.id == *chosen; })) return rects;
    if (auto rects = pick([](const Display& d) { return contains(d.monitor, 0, 0); })) return rects;
    return pick([](const Display& d) { return d.primary; });
}

platform::Rect target(const Rects& rects) {
    platform::Rect out = rects.work;
    if (rects.work == rects.monitor) out.bottom = static_cast<std::int32_t>(std::int64_t{out.bottom} - 1);
    return out;
}

}  // namespace desk
