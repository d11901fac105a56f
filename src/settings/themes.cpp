/*
 * Keeps the look in step with three things: the system light mode, the sun at the chosen place,
 * and a daily wallpaper roll. Each follower changes the shared Look under the store's lock and
 * returns early when nothing changed. Otherwise it copies the Look, and after the lock is released
 * it emits that copy and asks for the wallpaper. The roll also sends the changed settings back to
 * the store.
 */
#include "settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/clock.hpp"
#include "platform/registry.hpp"
#include "settings/text.hpp"

namespace settings {
namespace {

// The packs in the order the daily roll walks them.
constexpr std::array<std::string_view, 5> pack_cycle{"ridges", "tide", "dunes", "pine-lake", "sakura"};

// The wallpaper service is optional; when it isn't set, nothing is asked for.
void want_wallpaper(const Store& store, const Look& look) {
    if (store.services().want_wallpaper) store.services().want_wallpaper(look);
}

}  // namespace

bool read_app_mode(platform::Registry& registry) {
    const auto value = registry.get(personalize_key, "AppsUseLightTheme");
    // A missing value, or a value of another type, reads as light.
    if (!value || value->type != platform::RegType::Dword) return true;
    return value->dword != 0;
}

SunTheme sun_theme(const std::optional<Place>& place, std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    if (!place) return SunTheme::None;
    const auto day = floor<days>(at);
    const year_month_day date{day};
    // d counts days from 1 on the first of the year; h is the hour of the day, fractional, as the
    // system clock counts it.
    const double d = static_cast<double>((day - sys_days{date.year() / January / 1}).count() + 1);
    const double h = static_cast<double>(floor<seconds>(at - day).count()) / 3600.0;
    const double k = 2.0 * std::numbers::pi / (date.year().is_leap() ? 366.0 : 365.0);
    // g is the year's fraction as an angle: on the first day at 12:00, d is 1 and h is 12, so g is
    // 0.
    const double g = k * ((d - 1.0) + (h - 12.0) / 24.0);
    // decl is the sun's declination in radians and eqtime the equation of time in minutes, both as
    // series in g.
    const double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                        0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
    const double eqtime = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                                    0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
    // ha is the hour angle in degrees, built from the longitude plus solar minutes taken four to a
    // degree; at longitude 0, h 12 and eqtime 0 it is 180 - 180 = 0.
    const double ha = (4.0 * place->longitude + (60.0 * h + eqtime)) * 0.25 - 180.0;
    const double to_radians = 0.017453292519943295;
    const double lat = place->latitude * to_radians;
    // The clamp keeps rounding error from pushing asin out of its domain.
    const double s = std::clamp(
        std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(ha * to_radians), -1.0, 1.0);
    const double elevation = std::asin(s) * 57.29577951308232;
    // Sunrise and sunset: refraction plus the sun's radius. A NaN compares false: dark.
    return elevation > -0.833 ? SunTheme::Light : SunTheme::Dark;
}

void follow_app_mode(shell::App& app, Store& store, bool light) {
    Look copy;
    {
        auto held = store.lock();
        if (held->systemTheme == light) return;
        held->systemTheme = light;
        copy = *held;
    }
    emit_look(app, copy);
    want_wallpaper(store, copy);
}

void follow_sun(shell::App& app, Store& store) {
    const auto now = store.services().clock->now();
    Look copy;
    {
        auto held = store.lock();
        // The place is read under the same lock that guards sunTheme; the time was taken before
        // locking.
        const SunTheme sun = sun_theme(held->settings.weatherPlace, now);
        if (sun == held->sunTheme) return;
        held->sunTheme = sun;
        copy = *held;
    }
    emit_look(app, copy);
    want_wallpaper(store, copy);
}

std::string format_date(std::chrono::year_month_day date) {
    char buffer[16];
    // Every field is zero-padded to a fixed width, which is the form read_date reads back.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

std::optional<Look> roll_daily_pack(Store& store, std::chrono::year_month_day today) {
    Look copy;
    {
        auto held = store.lock();
        Settings& s = held->settings;
        const auto pack = std::find(pack_cycle.begin(), pack_cycle.end(), s.wallpaper);
        // Only a pack from the cycle rolls, and only while daily rolling is on.
        if (!s.wallpaperDaily || pack == pack_cycle.end()) return std::nullopt;
        // A missing or unreadable stamp counts as another day, so the pack rolls.
        const auto stamped = s.wallpaperDay ? text::read_date(*s.wallpaperDay) : std::nullopt;
        if (stamped && *stamped == today) return std::nullopt;
        // Wraps from the last pack to the first, so sakura rolls to ridges.
        const auto next = std::next(pack) == pack_cycle.end() ? pack_cycle.begin() : std::next(pack);
        s.wallpaper = std::string(*next);
        s.wallpaperDay = format_date(today);
        copy = *held;
    }
    // The new settings go to the store only after the lock is released.
    store.send(copy.settings);
    return copy;
}

void check_day(shell::App& app, Store& store) {
    if (auto rolled = roll_daily_pack(store, store.services().clock->local_today())) {
        emit_look(app, *rolled);
        want_wallpaper(store, *rolled);
    }
}

}  // namespace settings
