/*
 * Gives each monitor an id from its display devices, builds the list the settings page shows, and
 * picks the chosen display's rectangles. id_of (through device_id) feeds both displays() and
 * display_rects. display_list sorts with display_order, places each display with position_of, and
 * names it from a name_table. position_of compares sizes through the exact Product arithmetic so
 * that large coordinates cannot overflow.
 */
#include "desk.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "util/ascii.hpp"
#include "util/diag.hpp"
#include "util/utf8.hpp"

// The connected displays: their ids, the list the settings page shows, and the chosen one's
// rectangles.
namespace desk {
namespace {

// Half-open on the right and bottom: a monitor spanning 0..1920 does not hold x = 1920, so two
// touching monitors never both hold a point.
bool contains(const platform::Rect& r, std::int32_t x, std::int32_t y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// The subtraction is done in 64 bits so it cannot overflow midway; only the result is narrowed
// back.
std::int32_t width_of(const platform::Rect& r) { return static_cast<std::int32_t>(std::int64_t{r.right} - r.left); }

std::int32_t height_of(const platform::Rect& r) { return static_cast<std::int32_t>(std::int64_t{r.bottom} - r.top); }

// A product of two 64-bit numbers below 2^62 in size, kept exactly as a sign and two 64-bit
// halves: the position products can pass 64 bits, and not every compiler has a 128-bit type.
struct Product {
    bool negative = false;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// Multiplies the magnitudes by their 32-bit halves, and middle gathers the carries of the cross
// terms. Example: x = 2^32+1 and y = 2^32 give low_high = 1 and middle = 1, so low = 2^32 and high
// = 1, which is 2^64 + 2^32.
Product multiply(std::int64_t a, std::int64_t b) {
    // Negating after the cast to unsigned also handles the most negative value without signed
    // overflow.
    const auto magnitude = [](std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : std::uint64_t(v); };
    const std::uint64_t x = magnitude(a);
    const std::uint64_t y = magnitude(b);
    constexpr std::uint64_t half = 0xFFFFFFFFu;
    const std::uint64_t low_low = (x & half) * (y & half);
    const std::uint64_t low_high = (x & half) * (y >> 32);
    const std::uint64_t high_low = (x >> 32) * (y & half);
    const std::uint64_t middle = (low_low >> 32) + (low_high & half) + (high_low & half);
    Product p;
    // A zero product is never negative, so zeros with different input signs compare equal.
    p.negative = x != 0 && y != 0 && ((a < 0) != (b < 0));
    p.low = (middle << 32) | (low_low & half);
    p.high = (x >> 32) * (y >> 32) + (low_high >> 32) + (high_low >> 32) + (middle >> 32);
    return p;
}

// Any negative is below any positive. Between two negatives, the larger magnitude is the smaller
// number, so the magnitude test is inverted.
bool operator<(const Product& a, const Product& b) {
    if (a.negative != b.negative) return a.negative;
    const bool smaller = a.high != b.high ? a.high < b.high : a.low < b.low;
    const bool equal = a.high == b.high && a.low == b.low;
    return a.negative ? !smaller && !equal : smaller;
}

}  // namespace

// An active device with an id wins even when it is listed late. Example: devices ("", active),
// ("A", inactive), ("B", active) give "B". Without the third device the answer is "A".
std::optional<std::string> device_id(std::span<const platform::DisplayDevice> devices) {
    const platform::DisplayDevice* first = nullptr;
    for (const auto& d : devices) {
        if (d.id.empty()) continue;
        if (d.active) return d.id;
        if (!first) first = &d;
    }
    if (!first) return std::nullopt;
    return first->id;
}

std::optional<std::string> id_of(const platform::Monitor& monitor) {
    // A monitor read with its devices takes its id from them.
    if (!monitor.devices.empty()) return device_id(monitor.devices);
    if (monitor.id.empty()) return std::nullopt;
    return monitor.id;
}

// Each kept monitor gets its resolved id written back and its devices cleared, so a later id_of on
// it answers that stored id.
std::vector<Display> displays(std::vector<platform::Monitor> monitors) {
    std::vector<Display> out;
    out.reserve(monitors.size());
    for (auto& m : monitors) {
        auto id = id_of(m);
        if (!id) continue;
        m.id = std::move(*id);
        m.devices.clear();
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Display> displays(const platform::Displays& facility) { return displays(facility.monitors()); }

util::json::Value to_json(const std::vector<DisplayInfo>& list) {
    using util::json::Value;
    Value out = Value::array();
    for (const auto& d : list) {
        Value v = Value::object();
        v["id"] = d.id;
        // A missing friendly name becomes JSON null rather than an empty string.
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

// The test compares |dx|/(w+pw) with |dy|/(h+ph) by cross-multiplying, so there is no division or
// rounding. Example: primary 0,0,1920,1080 and r 1920,0,3840,1080 give dx = 3840 and dy = 0, which
// is "right". Ties go to left or right.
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
    // The coordinate sums reach about 2^33, so the products can pass 64 bits, hence Product.
    if (multiply(magnitude(dx), h + ph) < multiply(magnitude(dy), w + pw)) return dy < 0 ? "above" : "below";
    return dx < 0 ? "left" : "right";
}

NameTable name_table(const platform::Displays& facility) {
    constexpr int tries = 3;
    // The buffers hold UTF-16 meant up to their first NUL.
    const auto text = [](std::u16string_view units) {
        return util::utf8::from_utf16(units.substr(0, units.find(u'\0')));
    };
    // Sizes are read again on every attempt. A buffer-too-small answer is retried on the first two
    // attempts and returned as the failure on the third. Any other failing code ends the loop at
    // once with no names.
    for (int attempt = 1;; ++attempt) {
        const auto sizes = facility.buffer_sizes();
        if (sizes.code != platform::config_ok) return NameTable{{}, sizes.code};
        auto query = facility.query(sizes.paths, sizes.modes);
        if (query.code == platform::config_buffer_too_small && attempt < tries) continue;
        if (query.code != platform::config_ok) return NameTable{{}, query.code};
        // The table is kept to at most the number of paths the sizes asked for.
        if (query.paths.size() > sizes.paths) query.paths.resize(sizes.paths);
        NameTable table;
        for (const auto& path : query.paths)
            if (const auto target = facility.target_name(path))
                table.names.push_back(DisplayName{text(target->device_path), text(target->friendly_name)});
        return table;
    }
}

std::vector<DisplayInfo> display_list(std::vector<Display> displays, const NameTable& names,
                                      const std::optional<std::string>& saved) {
    display_order(displays);
    // When no display is flagged primary, positions are measured against an empty rectangle at the
    // origin.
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
        // Paths are matched to ids ignoring ASCII case. A name that trims to nothing stays none.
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
    // A saved id that no connected display carries is still listed, as disconnected and 0x0, so
    // the page can show the stored choice.
    if (saved && std::none_of(out.begin(), out.end(), [&](const auto& d) { return d.id == *saved; }))
        out.push_back(DisplayInfo{*saved, std::nullopt, 0, 0, false, "primary", false});
    return out;
}

std::optional<Rects> display_rects(const std::vector<platform::Monitor>& monitors,
                                   const std::optional<std::string>& chosen) {
    const auto pick = [&](auto&& wanted) -> std::optional<Rects> {
        const auto it = std::find_if(monitors.begin(), monitors.end(), wanted);
        if (it == monitors.end()) return std::nullopt;
        return Rects{it->monitor, it->work};
    };
    // Ids are resolved again through id_of for each monitor. A chosen id that matches none falls
    // through to the point test.
    if (chosen)
        if (auto rects = pick([&](const platform::Monitor& m) { return id_of(m) == *chosen; })) return rects;
    // The system's own fallback knows every monitor, those whose id can't be read included.
    if (auto rects = pick([](const platform::Monitor& m) { return contains(m.monitor, 0, 0); })) return rects;
    // Reached only when no monitor holds the origin.
    return pick([](const platform::Monitor& m) { return m.primary; });
}

}  // namespace desk
