#include "shell/app.hpp"

#include <atomic>
#include <thread>

#include "util/diag.hpp"
#include "util/thread.hpp"

namespace shell {

struct App::Impl {
    mutable std::mutex states_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    std::mutex sinks_mutex;
    std::vector<EventSink> sinks;

    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::deque<Step> queue;
    std::optional<int> exit_code;
    std::atomic<bool> exiting{false};
    std::thread::id main_thread;

    std::mutex async_mutex;
    std::vector<std::jthread> async_threads;
};

App::App() : impl_(std::make_unique<Impl>()) {}

App::~App() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(impl_->async_mutex);
        threads.swap(impl_->async_threads);
    }
    // Joined here, outside every lock.
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(impl_->states_mutex);
    return impl_->states.emplace(type, std::move(state)).second;
}

std::shared_ptr<void> App::find_erased(std::type_index type) const {
    std::lock_guard lock(impl_->states_mutex);
    const auto it = impl_->states.find(type);
    return it == impl_->states.end() ? nullptr : it->second;
}

util::Result<void> App::emit(std::string_view event, Json payload) {
    std::vector<EventSink> sinks;
    {
        std::lock_guard lock(impl_->sinks_mutex);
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

void App::run_on_main(Step step) {
    {
        std::lock_guard lock(impl_->queue_mutex);
        impl_->queue.push_back(std::move(step));
    }
    impl_->queue_ready.notify_one();
}

util::Result<int> App::run(const std::function<util::Result<void>(App&)>& setup) {
    impl_->main_thread = std::this_thread::get_id();
    util::Result<void> ready = util::Error{"the setup hook failed"};
    util::guarded_call("The setup hook", [&] { ready = setup(*this); });
    if (!ready) return ready.error();
    for (;;) {
        Step step;
        {
            std::unique_lock lock(impl_->queue_mutex);
            impl_->queue_ready.wait(lock, [&] { return impl_->exit_code || !impl_->queue.empty(); });
            if (impl_->exit_code) return *impl_->exit_code;
            step = std::move(impl_->queue.front());
            impl_->queue.pop_front();
        }
        util::guarded_call("A main-thread step", [&] { step(*this); });
    }
}

void App::exit(int code) {
    {
        std::lock_guard lock(impl_->queue_mutex);
        if (!impl_->exit_code) impl_->exit_code = code;
    }
    impl_->exiting = true;
    impl_->queue_ready.notify_all();
}

bool App::exit_requested() const { return impl_->exiting; }

void App::spawn_async(std::function<void()> task) {
    auto thread = util::spawn("async", std::move(task));
    if (!thread) {
        util::diag("Couldn't start an asynchronous task: " + thread.error().text);
        return;
    }
    std::lock_guard lock(impl_->async_mutex);
    impl_->async_threads.push_back(std::move(*thread));
}

bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

std::string missing_state_text(std::string_view key, std::string_view command) {
    return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
}

}  // namespace shell
