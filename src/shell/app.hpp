#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/capability.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace shell {

using Json = util::json::Value;
class App;

// One call of a command from a page.
struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window;  // label of the calling window
    // An argument whose value the bridge couldn't read (a repeated key inside it): its key and
    // the reader's message. The call is refused naming that argument.
    struct Unreadable {
        std::string key;
        std::string message;
    };
    std::optional<Unreadable> unreadable;
};

// Receives every emitted event; must never block (it queues and returns).
using EventSink = std::function<void(const std::string& event, const Json& payload)>;
using Step = std::function<void(App&)>;
// Answers one command call, once, from any thread.
using Reply = std::function<void(util::Result<Json>)>;
using CommandHandler = std::function<void(App&, const Invocation&, Reply)>;

// What a window is built with; the backend honours what its platform can.
struct WindowSpec {
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Rgba {
        std::uint8_t r = 0, g = 0, b = 0, a = 255;
        bool operator==(const Rgba&) const = default;
    };
    std::string label;
    std::string page;  // within the embedded pages, such as "index.html"
    std::string title;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool focusable = true;
    bool skip_taskbar = false;
    bool shadow = true;
    bool centered = false;
    bool dark_theme = false;
    std::optional<Size> inner_size;
    std::optional<Size> min_inner_size;
    std::optional<Rgba> background;
    std::string init_script;  // runs before the page's own scripts, main frame only
};

enum class WindowOp { Unminimize, Show, Hide, Focus, IgnoreCursorOn, IgnoreCursorOff };

// Stands for the platform's window handle; opaque to the program.
using NativeHandle = std::uintptr_t;

// A plain menu item, or a separator (no id, no text).
struct TrayItem {
    std::string id;
    std::string text;
    bool separator = false;
    bool operator==(const TrayItem&) const = default;
};
// 4 bytes a pixel (red, green, blue, alpha), rows top first.
struct TrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const TrayImage&) const = default;
};
struct TrayMenu {
    std::string id;
    std::string tooltip;
    std::vector<TrayItem> items;
    TrayImage icon{};
    // The menu opens on the left button too, not only on the right one.
    bool menu_on_left_click = false;
    // Whether the menu is showing now: a click on the icon opens it, a chosen item closes it.
    bool menu_open = false;
};
enum class MouseButton { Left, Right };
using TrayHandler = std::function<void(App&, const std::string& item)>;

// One request to a custom URI scheme, and its answer.
struct SchemeRequest {
    std::string path;   // without the query
    std::string query;  // without the "?"
};
struct SchemeResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
using SchemeHandler = std::function<SchemeResponse(App&, const SchemeRequest&)>;

using SecondInstanceHandler = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// What differs by platform: showing windows and the tray. The shell checks the shared rules
// (one window per label) before it calls in, and never holds a lock of its own while it does.
class Backend {
public:
    virtual ~Backend() = default;
    virtual util::Result<NativeHandle> open_window(const WindowSpec& spec) = 0;
    virtual util::Result<void> window_op(const std::string& label, WindowOp op) = 0;
    // Shows the tray icon as `menu` describes it; called again for every change.
    virtual util::Result<void> show_tray(const TrayMenu& menu) = 0;
    // Takes a window away for good, with whatever shows it.
    virtual void close_window(const std::string& label) = 0;
    // Takes the tray icon away.
    virtual void remove_tray() = 0;
};

// The application handle: managed states by type, the main-thread loop, the event emitter.
// The shell never runs program code while it holds a lock of its own.
class App {
public:
    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // Registers a managed state once; a second state of the same type is refused (false).
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(state)));
    }
    // The managed state of type T, or null when none is registered.
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(find_erased(typeid(T)));
    }

    // Sends an event to every page. Never blocks; safe from any thread with any module lock held.
    util::Result<void> emit(std::string_view event, const Json& payload);
    void add_event_sink(EventSink sink);

    // Queues a step for the main thread. Never blocks; safe from any thread. Fails once the
    // loop is ending, when the step would never run.
    util::Result<void> run_on_main(Step step);

    // Runs the main-thread loop: `setup` first, then queued steps one at a time until exit()
    // is asked for. A failing setup ends the loop at once; its error is answered.
    util::Result<int> run(const std::function<util::Result<void>(App&)>& setup);

    // Asks the loop to end with `code` after the current step.
    void exit(int code);
    bool exit_requested() const;

    // Runs `task` on the asynchronous runtime (a small pool, never the main thread).
    void spawn_async(std::function<void()> task);

    // True while the calling thread is the one running the loop.
    bool on_main_thread() const;

    void set_backend(std::shared_ptr<Backend> backend);

    // Windows by label: a second window with a taken label is refused.
    util::Result<NativeHandle> create_window(const WindowSpec& spec);
    bool has_window(std::string_view label) const;
    std::optional<WindowSpec> window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    util::Result<void> window_op(std::string_view label, WindowOp op);
    util::Result<NativeHandle> native_handle(std::string_view label) const;
    // The backend reports a window gone; its label is free again.
    void forget_window(std::string_view label);

    // The tray icon with its menu; a click runs the handler on the main thread.
    util::Result<void> set_tray(TrayMenu menu, TrayHandler handler);
    std::optional<TrayMenu> tray() const;
    // Chooses a menu item (closing the menu); an id the menu doesn't hold does nothing.
    void click_tray(std::string item);
    // A click on the icon itself: the right button opens the menu, the left one only when
    // the menu is set to open on it. Nothing else happens on a click.
    void click_tray_icon(MouseButton button);
    // Menu items are made before the tray; an empty or taken id is refused.
    util::Result<TrayItem> make_menu_item(std::string id, std::string text);
    // Changes an item's text, in the tray once it exists; an id never made is an error.
    util::Result<void> set_menu_item_text(std::string_view id, std::string text);
    // Replaces the image of the tray icon `id`; an error when there is no such icon.
    bool has_tray(std::string_view id) const;
    util::Result<void> set_tray_icon(std::string_view id, TrayImage image);

    // A second launch hands its arguments over; the handler runs on the main thread.
    void set_second_instance_handler(SecondInstanceHandler handler);
    void second_instance(std::vector<std::string> args, std::string cwd);

    // The command bridge: the capability for the shell's own commands, one handler for the program's.
    void set_capability(Capability capability);
    void set_command_handler(CommandHandler handler);
    // Whether a page in `call.window`, of our origin or not, may make the call at all.
    util::Result<void> authorize(const Invocation& call, bool own_origin) const;
    // Runs a program command on the main thread; the answer goes to `reply`.
    void invoke(Invocation call, Reply reply);

    // Custom URI schemes, answered on the main thread.
    void register_scheme(std::string name, SchemeHandler handler);
    void handle_scheme(const std::string& name, SchemeRequest request, std::function<void(SchemeResponse)> respond);

    // Hooks that run on the main thread once the loop has ended with an exit code, before the
    // process ends (never after a failed start-up).
    void add_exit_hook(std::function<void()> hook);
    void run_exit_hooks();

    // The clean-up before exit: the exit hooks run, then the tray icon and every window go, and
    // none can be made again. Safe to call twice.
    void clean_up_before_exit();

    // Ends the process at once with `code`, with no answer or step after it: `ender` lets go of
    // what the next launch needs (set once at start), then the platform ends the process.
    void set_ender(std::function<void(int code)> ender);
    [[noreturn]] void end_now(int code);

    // Restart: the hooks run first (the single-instance guard lets go), then the program
    // starts itself again with the same arguments.
    void add_restart_hook(std::function<void()> hook);
    void set_relauncher(std::function<void()> relaunch);
    void restart();

private:
    // Applies `change` to a copy of the tray, shows it and keeps it once shown.
    util::Result<void> change_tray(const std::function<void(TrayMenu&)>& change);
    bool manage_erased(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> find_erased(std::type_index type) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sends an event to every page; a failure can only be logged, as emit_failed_line.
void emit_or_log(App& app, std::string_view event, const Json& payload);
std::string emit_failed_line(std::string_view event, std::string_view error);

// The rejection text for a command whose managed state is missing.
std::string missing_state_text(std::string_view key, std::string_view command);

// Looks up a command's managed state, or the rejection naming its key and the command.
template <class T>
util::Result<std::shared_ptr<T>> state_for(const App& app, std::string_view key, std::string_view command) {
    if (auto state = app.try_state<T>()) return state;
    return util::Error{missing_state_text(key, command)};
}

}  // namespace shell
