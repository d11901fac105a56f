#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/displays.hpp"
#include "platform/rect.hpp"
#include "platform/window_stack.hpp"
#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace shell {
class App;
}
namespace hover {
class Hover;
}
namespace settings {
struct Settings;
}

namespace desk {

// True while edit mode is on.
inline std::atomic<bool> EDITING{false};

// Whether a full-screen application hides the layer (the setting).
inline std::atomic<bool> HIDE_FULLSCREEN{true};

// The layer window, once the desk has started.
inline std::atomic<platform::WindowHandle> LAYER{platform::no_window};

// The chosen display's id; none means the primary display.
inline util::Guarded<std::optional<std::string>> DISPLAY;

// One connected monitor: its id (the device interface path the `display` setting stores),
// its monitor and work rectangles in virtual-screen device pixels, and the primary flag.
using Display = platform::Monitor;

// True while the desk thread shows the layer; written only by that thread.
inline std::atomic<bool> SHOWN{false};

// The end of the running peek, none when no peek runs. Held only to read or replace the
// value: never together with another lock, never across a window call.
inline util::Guarded<std::optional<std::chrono::steady_clock::time_point>> OVER_APPS;

inline constexpr std::chrono::seconds peek_length{8};

// Window walks stop after this many windows.
inline constexpr std::size_t walk_limit = 1000;

// What the desk thread is asked to do out of turn.
enum class Nudge : std::uint8_t {
    Foreground = 0,  // put the layer back below the applications
    Tick = 1,        // tick now: the chosen display changed
    Wallpaper = 2,   // the wanted pack image changed
};
using Nudger = std::function<void(Nudge)>;
using Channel = util::Channel<Nudge>;

// Sends one nudge to the desk thread; dropped before the desk has started.
void nudge(Nudge kind);
// The desk thread's channel, set once by start; a second one is ignored. Tests set and clear it.
void set_channel(std::shared_ptr<Channel> channel);
void clear_channel();

// Stores the chosen display and, when it changed, makes the desk thread tick at once.
void set_display(const std::optional<std::string>& id);

// A window as the desk rules see it.
struct Window {
    std::string class_name;
    std::string title;
    std::uint32_t ex_style = 0;
    bool visible = false;
    bool minimised = false;
    bool cloaked = false;

    static Window read(const platform::WindowStack& stack, platform::WindowHandle window);
    // An ordinary application window: visible, not minimised or cloaked, not the taskbar or
    // the desktop, not a tool or non-activating window, not the system's own overlay.
    static bool is_app(const Window& window);
};

// Edit mode is on or a peek runs: the layer stays over the applications.
bool over_apps();

// Puts the layer directly below the lowest application window above the desktop's shell
// window, or just above the shell window when it lies below it; leaves it alone while
// over_apps().
void keep_below_apps(platform::WindowStack& stack, platform::WindowHandle layer);

// Ends a peek whose end has passed; answers whether it ended one.
bool expire_peek(std::chrono::steady_clock::time_point now);

// A foreground change (main thread): the taskbar or the desktop in front re-places the
// layer; another window ends a running peek and re-places it. Nothing while hidden.
void on_foreground(platform::WindowStack& stack, platform::WindowHandle layer, platform::WindowHandle window,
                   const Nudger& nudge);

// A press of the peek shortcut: starts an 8 s peek over the applications or ends the one
// that runs; nothing in edit mode or while the layer is hidden.
void peek_toggle(platform::WindowStack& stack, platform::WindowHandle layer, std::chrono::steady_clock::time_point now,
                 const Nudger& nudge);

// `outer` reaches at least as far as `inner` on all four sides.
bool covers(const platform::Rect& outer, const platform::Rect& inner);

// The first non-maximised application window from the top that covers `monitor`.
std::optional<platform::WindowHandle> find_filling_window(const platform::WindowStack& stack,
                                                          platform::WindowHandle layer, const platform::Rect& monitor);

// "{class} at {left},{top} {width}x{height}" and ", maximized" when maximised.
std::string describe_window(const platform::WindowStack& stack, platform::WindowHandle window);

// An application runs full screen on the display whose monitor rectangle is `monitor`.
bool is_full_screen(const platform::WindowStack& stack, platform::WindowHandle layer, const platform::Rect& monitor);

// The line printed when the layer is hidden: what the system says and what is in front.
std::string hidden_line(const platform::WindowStack& stack, platform::WindowHandle layer,
                        const platform::Rect& monitor);

// The desk thread's show/hide bookkeeping.
struct Visibility {
    bool shown = false;
    std::uint64_t tick = 0;
    std::uint32_t debounce = 0;
    std::uint64_t hold_until = 0;        // tick before which the layer isn't shown again
    std::vector<std::uint64_t> history;  // ticks of the recent changes
};

enum class Change { None, Show, Hide };

// One tick's decision: counts the tick, shows at once for edit mode, otherwise changes only
// after two ticks in a row want it, and holds the layer hidden for 300 ticks after five
// changes within 60.
Change decide(Visibility& visibility, bool editing, bool full_screen);

// Keeping the layer on its target when something moves it away.
struct Placement {
    std::optional<platform::Rect> remembered;
    std::uint32_t moves = 0;
};

// Answers whether to move the layer from `current` (none when unreadable) to `target`: at
// most three moves per target, then one line and no more until the target changes or the
// layer is found on it.
bool follow(Placement& placement, const std::optional<platform::Rect>& current, const platform::Rect& target);

// Moves and sizes a window without touching its z-order; once more, never showing, when
// it didn't land on `rect`.
void place(platform::WindowStack& stack, platform::WindowHandle window, const platform::Rect& rect, bool show);

// A display's two rectangles.
struct Rects {
    platform::Rect monitor;
    platform::Rect work;
    bool operator==(const Rects&) const = default;
};

// The desk thread's memory across ticks.
struct Ticker {
    platform::WindowHandle layer = platform::no_window;
    Visibility visibility;
    Placement placement;
};

// What a tick reads besides the windows.
struct TickInput {
    std::vector<platform::Monitor> monitors;  // every connected monitor, with an id or not
    std::optional<std::string> chosen;
    bool hide_fullscreen = true;
};

// The layer work of one tick: ends an expired peek, shows or hides the layer for full-screen
// applications and edit mode, keeps it on its display and below the applications. Without
// display rectangles only the peek expiry runs. Answers the display's rectangles, if any.
std::optional<Rects> tick(Ticker& ticker, platform::WindowStack& stack, hover::Hover* hover, const TickInput& input,
                          std::chrono::steady_clock::time_point now, const Nudger& nudge);

// Edit mode shows the layer outside the ticks. Once it is off again, a layer the ticks hold
// hidden goes back out of sight and the hover thread stops taking the mouse.
void keep_hidden(const Ticker& ticker, platform::WindowStack& stack, hover::Hover* hover);

// A monitor's id from its display devices: the first active one with an id, else the first
// with an id; none when no device has one.
std::optional<std::string> device_id(std::span<const platform::DisplayDevice> devices);

// A monitor's id: the one it was read with, or the one its devices give; none when neither has one.
std::optional<std::string> id_of(const platform::Monitor& monitor);

// The connected monitors in enumeration order, each with its id; a monitor without one is left out.
std::vector<Display> displays(std::vector<platform::Monitor> monitors);
std::vector<Display> displays(const platform::Displays& facility);

// The desk's managed state: the desktop's windows, moved by the main thread (edit mode, the
// foreground hook) and the hotkey thread (the peek) besides the desk thread.
class Desk {
public:
    explicit Desk(std::shared_ptr<platform::WindowStack> windows) : windows(std::move(windows)) {}
    const std::shared_ptr<platform::WindowStack> windows;
};

// What the desk thread does besides the layer, each handed in by the application; an empty
// one is skipped.
struct Duties {
    // Applies a pack image once its request is 300 ms old; answers when a request still
    // pending falls due, or none.
    std::function<std::optional<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point now)>
        apply_wallpaper;
    // Reads the wallpaper of the display whose monitor rectangle is given and publishes a change.
    std::function<void(const platform::Rect& monitor)> read_wallpaper;
    std::function<bool()> read_app_mode;              // Windows' apps use the light theme
    std::function<void(bool light)> follow_app_mode;  // queued on the main thread
    std::function<void()> follow_sun;                 // queued on the main thread
    std::function<void()> refresh_tray;               // the tray icon follows the taskbar and the scale
    std::function<void()> emit_agents;                // the agents card when its switch is on
    std::function<void()> check_day;                  // queued on the main thread
};

struct Services {
    std::shared_ptr<platform::WindowStack> windows;
    std::shared_ptr<const platform::Displays> displays;
    std::shared_ptr<hover::Hover> hover;  // may be null
    Duties duties;
};

inline constexpr std::chrono::seconds tick_period{1};
inline constexpr std::chrono::seconds check_period{60};
inline constexpr std::chrono::milliseconds shortest_wait{10};

// The desk thread's memory across passes.
struct Loop {
    Ticker ticker;
    std::chrono::steady_clock::time_point next_tick{};
    std::chrono::steady_clock::time_point next_sun{};
    std::chrono::steady_clock::time_point next_day{};
    bool app_light = true;
    std::deque<Nudge> queued;  // taken one per wait
    // Re-placings after the foreground went to the taskbar or the desktop.
    std::vector<std::chrono::steady_clock::time_point> replace_at;
};

// A fresh loop started at `now`: the first tick at once, the sun and day checks 60 s on.
Loop make_loop(platform::WindowHandle layer, bool app_light, std::chrono::steady_clock::time_point now);

// One pass: the pack image, re-placings that are due, and the tick when it is due; answers the
// deadline of the wait that follows.
std::chrono::steady_clock::time_point pass(Loop& loop, const Services& services,
                                           std::chrono::steady_clock::time_point now);

// What a nudge taken after the wait does.
void handle(Loop& loop, const Services& services, Nudge nudge, std::chrono::steady_clock::time_point now);

// The desk thread's body: passes and waits until the channel closes.
void run(Loop loop, const Services& services, const std::shared_ptr<Channel>& channel);

using Spawn = util::Spawn;

// Places the layer, records it, creates the desk channel, watches the foreground and starts the
// desk thread (detached: it runs until the process ends). Main thread, once.
util::Result<void> start(shell::App& app, platform::WindowHandle layer, Services services, bool app_light,
                         const Spawn& spawn);

// The desk's parts of a settings change: the full-screen switch, and the chosen display.
void fullscreen_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);
void display_changed(shell::App& app, const settings::Settings& old, settings::Settings& applied);

// Turns edit mode on or off and answers whether it is on afterwards; emits `editing`
// only when the mode changed. Main thread.
inline constexpr std::string_view editing_event = "editing";
bool set_edit_mode(shell::App& app, bool on);

// One display as the settings page lists it.
struct DisplayInfo {
    std::string id;
    std::optional<std::string> name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;
    std::string position;  // "primary", "left", "right", "above" or "below"
    bool connected = true;
    bool operator==(const DisplayInfo&) const = default;
};

util::json::Value to_json(const std::vector<DisplayInfo>& list);

// Stable: primary first, then by left edge, then by top edge.
void display_order(std::vector<Display>& displays);

// Where `rect` lies relative to the primary display's rectangle: "primary" when they are
// equal, else "left", "right", "above" or "below" by the larger offset of the centres.
std::string position_of(const platform::Rect& rect, const platform::Rect& primary);

// A friendly name the display configuration knows for a device path.
struct DisplayName {
    std::string path;
    std::string name;
    bool operator==(const DisplayName&) const = default;
};

struct NameTable {
    std::vector<DisplayName> names;        // in the order of the active display paths
    std::optional<std::uint32_t> failure;  // the system's code when the table couldn't be read
};

// The names of the active display paths, asking again while the paths change under the query
// (three tries in all); a path whose target can't be named is left out.
NameTable name_table(const platform::Displays& facility);

// The answer of get_displays from the monitors, the name table and the saved `display`
// setting; a name table that couldn't be read is one line on standard error.
std::vector<DisplayInfo> display_list(std::vector<Display> displays, const NameTable& names,
                                      const std::optional<std::string>& saved);

// The chosen display's rectangles: the first monitor whose id equals `chosen` byte for byte;
// without one, the monitor that holds the point (0, 0), else the primary, whether or not its id
// can be read; none when the list offers neither.
std::optional<Rects> display_rects(const std::vector<platform::Monitor>& monitors,
                                   const std::optional<std::string>& chosen);

// Where the layer goes on a display: its work area, one pixel shorter when the work area is
// the whole monitor, so the layer never exactly covers it.
platform::Rect target(const Rects& rects);

}  // namespace desk
