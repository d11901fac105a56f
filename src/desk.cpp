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

// A product of two 64-bit numbers below 2^62 in size, kept exactly as a sign and two 64-bit
// halves: the position products can pass 64 bits, and not every compiler has a 128-bit type.
struct Product {
    bool negative = false;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

Product multiply(std::int64_t a, std::int64_t b) {
    const auto magnitude = [](std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : std::uint64_t(v); };
    const std::uint64_t x = magnitude(a);
    const std::uint64_t y = magnitude(b);
    constexpr std::uint64_t half = 0xFFFFFFFFu;
    const std::uint64_t low_low = (x & half) * (y & half);
    const std::uint64_t low_high = (x & half) * (y >> 32);
    const std::uint64_t high_low = (x >> 32) * (y & half);
    const std::uint64_t middle = (low_low >> 32) + (low_high & half) + (high_low & half);
    Product p;
    p.negative = x != 0 && y != 0 && ((a < 0) != (b < 0));
    p.low = (middle << 32) | (low_low & half);
    p.high = (x >> 32) * (y >> 32) + (low_high >> 32) + (high_low >> 32) + (middle >> 32);
    return p;
}

bool operator<(const Product& a, const Product& b) {
    if (a.negative != b.negative) return a.negative;
    const bool smaller = a.high != b.high ? a.high < b.high : a.low < b.low;
    const bool equal = a.high == b.high && a.low == b.low;
    return a.negative ? !smaller && !equal : smaller;
}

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
    shell::emit_or_log(app, editing_event, on);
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
    using Wide = std::int64_t;
    const Wide dx = (Wide{r.left} + r.right) - (Wide{p.left} + p.right);
    const Wide dy = (Wide{r.top} + r.bottom) - (Wide{p.top} + p.bottom);
    const Wide w = width_of(r);
    const Wide h = height_of(r);
    const Wide pw = width_of(p);
    const Wide ph = height_of(p);
    const auto magnitude = [](Wide v) { return v < 0 ? -v : v; };
    if (multiply(magnitude(dx), h + ph) < multiply(magnitude(dy), w + pw)) return dy < 0 ? "above" : "below";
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
