/*
 * Runs the application core: a main-thread loop fed by a queue, shared states by type, event
 * fan-out, background tasks that are joined once finished, and the windows and tray kept for a
 * platform Backend. Clicks, commands, scheme requests and second launches can arrive from any
 * thread; they are queued with run_on_main, so their handlers run on the loop thread. Methods copy
 * what they need under a lock and call the backend or program code only after releasing it. Tray
 * changes also hold tray_change, so their backend calls keep their order. clean_up_before_exit
 * runs the exit hooks, closes everything and sets closed.
 */
#include "shell/app.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <thread>

#include "platform/process.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"

namespace shell {

struct App::Impl {
    mutable std::mutex states_mutex;
    // Holds one state per type, erased to void; the typed casts live in manage and try_state.
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    std::mutex sinks_mutex;
    std::vector<EventSink> sinks;

    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::deque<Step> queue;
    // Set by the first exit() call; once it is set, run returns it and run_on_main refuses new
    // steps.
    std::optional<int> exit_code;
    // Mirrors exit_code for exit_requested, which reads it without taking queue_mutex.
    std::atomic<bool> exiting{false};
    // Set when run starts; before that, on_main_thread is true for no thread.
    std::atomic<std::thread::id> main_thread{};

    // Tasks of the asynchronous runtime; a finished one is joined when the next is spawned.
    struct Task {
        std::jthread thread;
        // Set by the task's own thread as it leaves; spawn_async reads it to find threads to join.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex async_mutex;
    std::vector<Task> async_tasks;

    // Windows, tray and handlers; never held while the backend or program code runs.
    mutable std::mutex mutex;
    std::shared_ptr<Backend> backend;
    struct Window {
        WindowSpec spec;
        NativeHandle handle = 0;
        bool ready = false;  // false while the backend is still opening it
    };
    // Keyed by label; std::less<> lets string_view lookups find keys without building a string.
    std::map<std::string, Window, std::less<>> windows;
    std::optional<TrayMenu> tray;
    TrayHandler tray_handler;
    // The texts of the menu items made so far, by id.
    std::map<std::string, std::string, std::less<>> menu_items;
    // Held across a tray change and its showing, so two changes reach the backend in order.
    std::mutex tray_change;
    SecondInstanceHandler second_instance;
    Capability capability;
    CommandHandler command_handler;
    std::map<std::string, SchemeHandler, std::less<>> schemes;
    std::vector<std::function<void()>> restart_hooks;
    std::vector<std::function<void()>> exit_hooks;
    std::function<void()> relauncher;
    std::function<void(int)> ender;
    // Set by the clean-up before exit: no window or tray is made any more.
    bool closed = false;
};

App::App() : impl_(std::make_unique<Impl>()) {}

App::~App() {
    // The tasks are moved out under the lock, and each jthread joins as this local is destroyed at
    // the end of the destructor, so the destructor waits for running tasks.
    std::vector<Impl::Task> tasks;
    {
        std::lock_guard lock(impl_->async_mutex);
        tasks.swap(impl_->async_tasks);
    }
    // Joined here, outside every lock.
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(impl_->states_mutex);
    // emplace never overwrites, so a second state of the same type returns false and the first one
    // stays.
    return impl_->states.emplace(type, std::move(state)).second;
}

std::shared_ptr<void> App::find_erased(std::type_index type) const {
    std::lock_guard lock(impl_->states_mutex);
    const auto it = impl_->states.find(type);
    return it == impl_->states.end() ? nullptr : it->second;
}

util::Result<void> App::emit(std::string_view event, const Json& payload) {
    std::vector<EventSink> sinks;
    {
        std::lock_guard lock(impl_->sinks_mutex);
        // The sinks are copied so they run unlocked and a sink may add another sink without
        // deadlocking; a sink added meanwhile misses this event.
        sinks = impl_->sinks;
    }
    const std::string name(event);
    for (const auto& sink : sinks) sink(name, payload);
    return {};
}

void App::add_event_sink(EventSink sink) {
    std::lock_guard lock(impl_->sinks_mutex);
    impl_->sinks.push_back(std::move(sink));
}

util::Result<void> App::run_on_main(Step step) {
    {
        std::lock_guard lock(impl_->queue_mutex);
        if (impl_->exit_code) return util::Error{"the event loop has ended"};
        impl_->queue.push_back(std::move(step));
    }
    // Notified after the lock is dropped, so the woken loop doesn't block on it.
    impl_->queue_ready.notify_one();
    return {};
}

util::Result<int> App::run(const std::function<util::Result<void>(App&)>& setup) {
    // Recorded before setup, so on_main_thread already holds inside setup.
    impl_->main_thread = std::this_thread::get_id();
    // Starts as an error, so it stays one unless setup returns and its result is assigned.
    util::Result<void> ready = util::Error{"the setup hook failed"};
    util::guarded_call("The setup hook", [&] { ready = setup(*this); });
    if (!ready) return ready.error();
    for (;;) {
        Step step;
        {
            std::unique_lock lock(impl_->queue_mutex);
            impl_->queue_ready.wait(lock, [&] { return impl_->exit_code || !impl_->queue.empty(); });
            // The exit code is checked before the queue, so steps still queued when exit is asked
            // for never run.
            if (impl_->exit_code) return *impl_->exit_code;
            step = std::move(impl_->queue.front());
            impl_->queue.pop_front();
        }
        // The step was moved out of the queue, so it runs without queue_mutex and may queue more
        // steps.
        util::guarded_call("A main-thread step", [&] { step(*this); });
    }
}

void App::exit(int code) {
    {
        std::lock_guard lock(impl_->queue_mutex);
        // Only the first code counts: exit(2) after exit(1) still ends the loop with 1.
        if (!impl_->exit_code) impl_->exit_code = code;
    }
    impl_->exiting = true;
    // notify_all wakes run's wait, which sees exit_code and returns it.
    impl_->queue_ready.notify_all();
}

bool App::exit_requested() const { return impl_->exiting; }

void App::spawn_async(std::function<void()> task) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Mark's destructor sets done when task returns or unwinds.
    auto thread = util::spawn("async", [task = std::move(task), done] {
        struct Mark {
            std::atomic<bool>& done;
            ~Mark() { done = true; }
        } mark{*done};
        task();
    });
    // When the thread can't start, the task is dropped after a diagnostic.
    if (!thread) {
        util::diag("Couldn't start an asynchronous task: " + thread.error().text);
        return;
    }
    // A thread that was never joined keeps its stack, so finished tasks don't pile up.
    std::vector<Impl::Task> finished;
    {
        std::lock_guard lock(impl_->async_mutex);
        auto& tasks = impl_->async_tasks;
        // stable_partition puts unfinished tasks first; the finished tail moves to a local vector,
        // whose jthreads join as it is destroyed on return.
        const auto ended =
            std::stable_partition(tasks.begin(), tasks.end(), [](const Impl::Task& t) { return !*t.done; });
        std::move(ended, tasks.end(), std::back_inserter(finished));
        tasks.erase(ended, tasks.end());
        tasks.push_back(Impl::Task{std::move(*thread), std::move(done)});
    }
    // Joined here, outside every lock: each has returned from its task or is about to.
}

bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread.load(); }

void App::set_backend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(impl_->mutex);
    impl_->backend = std::move(backend);
}

util::Result<NativeHandle> App::create_window(const WindowSpec& spec) {
    std::shared_ptr<Backend> backend;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed) return util::Error{"the application is closing"};
        if (impl_->windows.contains(spec.label))
            return util::Error{"a window with label `" + spec.label + "` already exists"};
        if (!impl_->backend) return util::Error{"no window backend"};
        backend = impl_->backend;
        // The label is reserved with ready false before the backend call, so a second create with
        // that label is refused while the first one opens, and lookups treat the label as absent.
        impl_->windows.emplace(spec.label, Impl::Window{spec, 0, false});
    }
    // Runs without the lock, so a backend that calls back into App doesn't deadlock.
    auto handle = backend->open_window(spec);
    std::lock_guard lock(impl_->mutex);
    if (!handle) {
        // A failed open frees the reserved label.
        impl_->windows.erase(spec.label);
        return handle.error();
    }
    // The entry is filled in only if it is still there; clean-up may have cleared it meanwhile.
    if (auto it = impl_->windows.find(spec.label); it != impl_->windows.end()) {
        it->second.handle = *handle;
        it->second.ready = true;
    }
    return *handle;
}

bool App::has_window(std::string_view label) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->windows.find(label);
    return it != impl_->windows.end() && it->second.ready;
}

std::optional<WindowSpec> App::window(std::string_view label) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->windows.find(label);
    if (it == impl_->windows.end() || !it->second.ready) return std::nullopt;
    return it->second.spec;
}

std::vector<std::string> App::window_labels() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> labels;
    for (const auto& [label, window] : impl_->windows)
        if (window.ready) labels.push_back(label);
    return labels;
}

util::Result<void> App::window_op(std::string_view label, WindowOp op) {
    std::shared_ptr<Backend> backend;
    {
        std::lock_guard lock(impl_->mutex);
        const auto it = impl_->windows.find(label);
        if (it == impl_->windows.end() || !it->second.ready)
            return util::Error{"window `" + std::string(label) + "` not found"};
        // The backend is copied under the lock, so it stays alive through the call after
        // unlocking.
        backend = impl_->backend;
    }
    return backend->window_op(std::string(label), op);
}

util::Result<NativeHandle> App::native_handle(std::string_view label) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->windows.find(label);
    if (it == impl_->windows.end() || !it->second.ready)
        return util::Error{"window `" + std::string(label) + "` not found"};
    return it->second.handle;
}

void App::forget_window(std::string_view label) {
    std::lock_guard lock(impl_->mutex);
    // Only a ready window is erased, so a reservation held by create_window stays.
    if (const auto it = impl_->windows.find(label); it != impl_->windows.end() && it->second.ready)
        impl_->windows.erase(it);
}

util::Result<void> App::set_tray(TrayMenu menu, TrayHandler handler) {
    // tray_change is held to the end, so this show can't interleave with a change_tray.
    std::lock_guard order(impl_->tray_change);
    std::shared_ptr<Backend> backend;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed) return util::Error{"the application is closing"};
        // Only one tray at a time: a second set_tray fails and names the first tray's id.
        if (impl_->tray) return util::Error{"a tray icon with id `" + impl_->tray->id + "` already exists"};
        if (!impl_->backend) return util::Error{"no tray backend"};
        backend = impl_->backend;
        // An item relabelled before the tray existed shows its newest text.
        for (auto& item : menu.items)
            if (const auto it = impl_->menu_items.find(item.id); !item.separator && it != impl_->menu_items.end())
                item.text = it->second;
    }
    // The tray and its handler are kept only once the backend has shown the menu, so a failed show
    // leaves no tray.
    if (auto shown = backend->show_tray(menu); !shown) return shown;
    std::lock_guard lock(impl_->mutex);
    impl_->tray = std::move(menu);
    impl_->tray_handler = std::move(handler);
    return {};
}

std::optional<TrayMenu> App::tray() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tray;
}

// A click or a launch that comes once the loop is ending is dropped: nothing would run it.
void App::click_tray(std::string item) {
    (void)run_on_main([item = std::move(item)](App& app) {
        TrayHandler handler;
        {
            std::lock_guard lock(app.impl_->mutex);
            // The tray may be gone, or the item removed, by the time this step runs; then the
            // click is ignored.
            if (!app.impl_->tray) return;
            const auto& items = app.impl_->tray->items;
            if (std::none_of(items.begin(), items.end(),
                             [&](const TrayItem& i) { return !i.separator && i.id == item; }))
                return;
            // Copied, so the handler runs after the lock is released and may change the tray
            // itself.
            handler = app.impl_->tray_handler;
        }
        (void)app.change_tray([](TrayMenu& menu) { menu.menu_open = false; });
        // The menu is closed first and then the handler runs, even when closing failed.
        if (handler) handler(app, item);
    });
}

void App::click_tray_icon(MouseButton button) {
    (void)run_on_main([button](App& app) {
        {
            std::lock_guard lock(app.impl_->mutex);
            if (!app.impl_->tray) return;
            if (button == MouseButton::Left && !app.impl_->tray->menu_on_left_click) return;
        }
        (void)app.change_tray([](TrayMenu& menu) { menu.menu_open = true; });
    });
}

util::Result<TrayItem> App::make_menu_item(std::string id, std::string text) {
    if (id.empty()) return util::Error{"a menu item needs an id"};
    std::lock_guard lock(impl_->mutex);
    // The text is recorded by id so that set_menu_item_text and set_tray can find it before the
    // tray exists; an id seen before is refused, even if its first item was never shown.
    if (!impl_->menu_items.emplace(id, text).second)
        return util::Error{"a menu item with id `" + id + "` already exists"};
    return TrayItem{std::move(id), std::move(text)};
}

util::Result<void> App::set_menu_item_text(std::string_view id, std::string text) {
    {
        std::lock_guard lock(impl_->mutex);
        const auto it = impl_->menu_items.find(id);
        if (it == impl_->menu_items.end()) return util::Error{"no menu item with id `" + std::string(id) + "`"};
        it->second = text;
        // With no tray yet, recording the text is all; set_tray applies it when the tray is made.
        if (!impl_->tray) return {};
    }
    return change_tray([&](TrayMenu& menu) {
        for (auto& item : menu.items)
            if (!item.separator && item.id == id) item.text = text;
    });
}

bool App::has_tray(std::string_view id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tray && impl_->tray->id == id;
}

util::Result<void> App::set_tray_icon(std::string_view id, TrayImage image) {
    if (!has_tray(id)) return util::Error{"no tray icon with id `" + std::string(id) + "`"};
    // The image is moved into the copy that change_tray shows.
    return change_tray([&](TrayMenu& menu) { menu.icon = std::move(image); });
}

util::Result<void> App::change_tray(const std::function<void(TrayMenu&)>& change) {
    std::lock_guard order(impl_->tray_change);
    std::shared_ptr<Backend> backend;
    TrayMenu changed;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->tray) return util::Error{"no tray icon"};
        if (!impl_->backend) return util::Error{"no tray backend"};
        backend = impl_->backend;
        // The change is made on a copy outside the lock, and the stored tray is replaced only
        // after the backend shows it, so a failed show leaves the tray as it was.
        changed = *impl_->tray;
    }
    change(changed);
    if (auto shown = backend->show_tray(changed); !shown) return shown;
    std::lock_guard lock(impl_->mutex);
    impl_->tray = std::move(changed);
    return {};
}

void App::set_second_instance_handler(SecondInstanceHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->second_instance = std::move(handler);
}

void App::second_instance(std::vector<std::string> args, std::string cwd) {
    (void)run_on_main([args = std::move(args), cwd = std::move(cwd)](App& app) {
        SecondInstanceHandler handler;
        {
            std::lock_guard lock(app.impl_->mutex);
            handler = app.impl_->second_instance;
        }
        if (handler) handler(app, args, cwd);
    });
}

void App::set_capability(Capability capability) {
    std::lock_guard lock(impl_->mutex);
    impl_->capability = std::move(capability);
}

void App::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->command_handler = std::move(handler);
}

util::Result<void> App::authorize(const Invocation& call, bool own_origin) const {
    // Commands other than the shell's own pass here unchecked; only shell commands go through the
    // capability.
    if (!is_shell_command(call.command)) return {};
    std::lock_guard lock(impl_->mutex);
    if (allows(impl_->capability, call.command, call.window, own_origin)) return {};
    return util::Error{not_allowed_text(call.command, call.window)};
}

void App::invoke(Invocation call, Reply reply) {
    // A call that can't be queued is still answered.
    const Reply unqueued = reply;
    auto queued = run_on_main([call = std::move(call), reply = std::move(reply)](App& app) {
        CommandHandler handler;
        {
            std::lock_guard lock(app.impl_->mutex);
            handler = app.impl_->command_handler;
        }
        if (!handler) {
            // With no handler set, every command is answered with this error.
            reply(util::Error{"There's no command named `" + call.command + "`"});
            return;
        }
        handler(app, call, reply);
    });
    if (!queued) unqueued(queued.error());
}

void App::register_scheme(std::string name, SchemeHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->schemes[std::move(name)] = std::move(handler);
}

void App::handle_scheme(const std::string& name, SchemeRequest request, std::function<void(SchemeResponse)> respond) {
    const auto unqueued = respond;
    auto queued = run_on_main([name, request = std::move(request), respond = std::move(respond)](App& app) {
        SchemeHandler handler;
        {
            std::lock_guard lock(app.impl_->mutex);
            if (const auto it = app.impl_->schemes.find(name); it != app.impl_->schemes.end()) handler = it->second;
        }
        SchemeResponse response;
        // With no handler, the default response is sent: status 404 with no body.
        if (handler) util::guarded_call("A scheme request", [&] { response = handler(app, request); });
        respond(std::move(response));
    });
    // A request that can't be queued is answered with the default 404 as well.
    if (!queued) unqueued(SchemeResponse{});
}

void App::add_exit_hook(std::function<void()> hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->exit_hooks.push_back(std::move(hook));
}

void App::run_exit_hooks() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(impl_->mutex);
        // Swapped out, so each hook runs at most once and a second call runs none; the hooks run
        // unlocked and may add new ones for a later call.
        hooks.swap(impl_->exit_hooks);
    }
    for (const auto& hook : hooks) util::guarded_call("An exit hook", hook);
}

void App::clean_up_before_exit() {
    run_exit_hooks();
    std::shared_ptr<Backend> backend;
    std::vector<std::string> labels;
    bool had_tray = false;
    {
        // Uses the same lock order as set_tray and change_tray: tray_change first, then mutex.
        std::lock_guard order(impl_->tray_change);
        std::lock_guard lock(impl_->mutex);
        // From here on, closed makes create_window and set_tray fail.
        impl_->closed = true;
        backend = impl_->backend;
        for (const auto& [label, window] : impl_->windows) labels.push_back(label);
        impl_->windows.clear();
        had_tray = impl_->tray.has_value();
        impl_->tray.reset();
        impl_->tray_handler = nullptr;
    }
    if (!backend) return;
    // A second call finds no windows and no tray, so the backend is asked for nothing again.
    for (const auto& label : labels) backend->close_window(label);
    if (had_tray) backend->remove_tray();
}

void App::set_ender(std::function<void(int)> ender) {
    std::lock_guard lock(impl_->mutex);
    impl_->ender = std::move(ender);
}

void App::end_now(int code) {
    std::function<void(int)> ender;
    {
        std::lock_guard lock(impl_->mutex);
        ender = impl_->ender;
    }
    // ender runs first, then platform::end_now ends the process.
    if (ender) ender(code);
    platform::end_now(code);
}

void App::add_restart_hook(std::function<void()> hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->restart_hooks.push_back(std::move(hook));
}

void App::set_relauncher(std::function<void()> relaunch) {
    std::lock_guard lock(impl_->mutex);
    impl_->relauncher = std::move(relaunch);
}

void App::restart() {
    std::vector<std::function<void()>> hooks;
    std::function<void()> relaunch;
    {
        std::lock_guard lock(impl_->mutex);
        // Copied, not swapped, so the same hooks run again on each restart.
        hooks = impl_->restart_hooks;
        relaunch = impl_->relauncher;
    }
    for (const auto& hook : hooks) util::guarded_call("A restart hook", hook);
    // Without a relauncher the hooks still run, but nothing starts.
    if (relaunch) relaunch();
}

void emit_or_log(App& app, std::string_view event, const Json& payload) {
    // The logged text comes from emit_failed_line, such as: Emitting the x event failed: reason.
    if (auto sent = app.emit(event, payload); !sent) util::diag(emit_failed_line(event, sent.error().text));
}

std::string emit_failed_line(std::string_view event, std::string_view error) {
    return "Emitting the " + std::string(event) + " event failed: " + std::string(error);
}

std::string missing_state_text(std::string_view key, std::string_view command) {
    // For key db and command load this gives: The command `load` needs the `db` state, which isn't
    // registered.
    return "The command `" + std::string(command) + "` needs the `" + std::string(key) +
           "` state, which isn't registered";
}

}  // namespace shell
