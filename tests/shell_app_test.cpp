/*
 * Exercises shell::App on its own, mostly over FakeShellBackend: the event loop, windows, the
 * tray, the command bridge, states, events, schemes, and the restart, exit and async paths. Most
 * tests queue work through run_on_main, invoke, click_tray or handle_scheme before the loop
 * starts, then call run with a setup callback. Queued work waits until setup has returned, runs on
 * the main thread in queue order, and the loop ends when a step calls exit. Each test builds its
 * own App, so tests share only the wait bound and the capability defined below.
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_shell_backend.hpp"
#include "support/test_support.hpp"
#include "util/diag.hpp"

namespace {

using namespace std::chrono_literals;
using shell::App;
using shell::Json;
using testing_support::DiagCapture;

// Upper bound on every wait for another thread, so a stuck thread fails the test instead of
// hanging it.
constexpr auto deadline_after = 20s;

// Lets only the desktop and settings windows use only the two event commands. The bridge test's
// table relies on exactly these lists.
shell::Capability pages_capability() {
    return {{"desktop", "settings"}, {"plugin:event|listen", "plugin:event|unlisten"}, true};
}

// Everything is queued from a joined thread before run, so the queue is already full when the loop
// starts. Setup must still come first, then the four items run in queue order, and the tray's quit
// ends the loop with 0.
TEST(ShellLoop, SetupRunsBeforeAnyQueuedWorkAndStepsKeepTheirOrder) {
    App app;
    std::vector<std::string> seen;  // touched on the main thread only
    app.set_command_handler([&](App&, const shell::Invocation& call, shell::Reply reply) {
        seen.push_back("command " + call.command);
        reply(Json(nullptr));
    });
    // args.at(1) is the first argument after the program name, "--settings" in the call below.
    app.set_second_instance_handler([&](App&, const std::vector<std::string>& args, const std::string&) {
        seen.push_back("second " + args.at(1));
    });
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    ASSERT_TRUE(app.set_tray({"main", "", {{"quit", "Quit"}}}, [&](App& a, const std::string& item) {
        seen.push_back("tray " + item);
        a.exit(0);
    }));

    // Queued from another thread before the loop runs: none may run before setup.
    std::thread([&] {
        (void)app.run_on_main([&](App&) { seen.push_back("step"); });
        // The reply callback is empty because only the order in which handlers run matters here.
        app.invoke({"get_look", Json::object(), "desktop", {}}, [](util::Result<Json>) {});
        app.second_instance({"mirevane", "--settings"}, "/");
        app.click_tray("quit");
    }).join();

    auto code = app.run([&](App& a) -> util::Result<void> {
        EXPECT_TRUE(a.on_main_thread());
        seen.push_back("setup");
        return {};
    });
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"setup", "step", "command get_look", "second --settings", "tray quit"}));
}

// A setup error ends run with that same error, and the step queued earlier never runs.
TEST(ShellLoop, FailingSetupEndsTheLoopWithItsErrorAndRunsNothingElse) {
    App app;
    bool ran = false;
    (void)app.run_on_main([&](App&) { ran = true; });
    auto code = app.run([](App&) -> util::Result<void> { return util::Error{"the tray icon couldn't be built"}; });
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().text, "the tray icon couldn't be built");
    EXPECT_FALSE(ran);
}

// exit(7) takes effect once its step returns: the next queued step is dropped and run returns 7.
TEST(ShellLoop, ExitEndsTheLoopWithItsCodeAfterTheCurrentStep) {
    App app;
    bool later = false;
    (void)app.run_on_main([](App& a) { a.exit(7); });
    (void)app.run_on_main([&](App&) { later = true; });
    auto code = app.run([](App&) -> util::Result<void> { return {}; });
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);
    EXPECT_FALSE(later);
}

// Once the loop has ended, run_on_main is refused with an error and its step never runs. invoke
// and handle_scheme still call their callbacks: the command gets the loop-ended error and the
// scheme gets 404. Both answers are checked right after the calls, so they must be given
// synchronously.
TEST(ShellLoop, QueuingFailsOnceTheLoopHasEndedAndCallsAreStillAnswered) {
    App app;
    (void)app.run_on_main([](App& a) { a.exit(0); });
    ASSERT_TRUE(app.run([](App&) -> util::Result<void> { return {}; }));
    bool ran = false;
    const auto queued = app.run_on_main([&](App&) { ran = true; });
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().text, "the event loop has ended");
    std::vector<std::string> answers;
    app.invoke({"get_look", Json::object(), "desktop", {}},
               [&](util::Result<Json> answer) { answers.push_back(answer ? answer->dump() : answer.error().text); });
    app.handle_scheme("wallpaper", {"/current", ""},
                      [&](shell::SchemeResponse r) { answers.push_back(std::to_string(r.status)); });
    EXPECT_EQ(answers, (std::vector<std::string>{"the event loop has ended", "404"}));
    EXPECT_FALSE(ran);
}

// Module threads emit and queue steps under their own lock while the main thread takes
// that same lock: neither emit nor run_on_main may wait for the main thread.
TEST(ShellLoop, EmitAndRunOnMainFromManyThreadsWhileMainHoldsTheModuleLock) {
    App app;
    // Shared lives in a shared_ptr because the worker threads are detached and may outlive this
    // test if they get stuck.
    struct Shared {
        std::mutex module;  // a module's lock
        std::mutex done_mutex;
        std::condition_variable done;
        int finished = 0;
        // The counters are atomic so the totals stay exact whichever thread runs the sink or the
        // step.
        std::atomic<int> events{0};
        std::atomic<int> steps{0};
    };
    auto shared = std::make_shared<Shared>();
    app.add_event_sink([shared](const std::string&, const Json&) { ++shared->events; });

    // 8 threads times 200 rounds give 1600 emits and 1600 steps. With the 1000 emits from the main
    // step, the sink must see 2600 events.
    constexpr int threads = 8;
    constexpr int rounds = 200;
    bool all_done = false;
    (void)app.run_on_main([&, shared](App& a) {
        // The main thread is busy: it holds the module lock while the threads start.
        std::unique_lock module(shared->module);
        // Each worker takes the module lock for every emit and run_on_main, so all of them block
        // while the main step still holds it. If either call waited for the main thread, a worker
        // and the main thread would deadlock once the main step takes the lock again below.
        for (int t = 0; t < threads; ++t) {
            std::thread([&a, shared] {
                for (int i = 0; i < rounds; ++i) {
                    std::lock_guard held(shared->module);
                    (void)a.emit("system", Json::object({{"i", i}}));
                    (void)a.run_on_main([shared](App&) { ++shared->steps; });
                }
                std::lock_guard lock(shared->done_mutex);
                ++shared->finished;
                shared->done.notify_all();
            }).detach();
        }
        // Releasing the lock lets the workers run while the main thread, still inside its step,
        // keeps taking the same lock for its own emits.
        module.unlock();
        for (int i = 0; i < 1000; ++i) {
            std::lock_guard again(shared->module);
            (void)a.emit("look", Json::object());
        }
        std::unique_lock lock(shared->done_mutex);
        // Waits at most deadline_after. The exit is queued either way, so run always ends and the
        // assertions below report a stuck worker instead of hanging. When every worker finished,
        // the exit step sits behind all their steps.
        all_done = shared->done.wait_for(lock, deadline_after, [&] { return shared->finished == threads; });
        (void)a.run_on_main([](App& b) { b.exit(0); });
    });
    auto code = app.run([](App&) -> util::Result<void> { return {}; });
    ASSERT_TRUE(all_done) << "emitting threads are stuck";
    ASSERT_TRUE(code);
    EXPECT_EQ(shared->events.load(), threads * rounds + 1000);
    // Every step the workers queued ran before the exit step.
    EXPECT_EQ(shared->steps.load(), threads * rounds);
}

// A label holds one window. A second create with the same label fails, and the backend sees only
// one open. native_handle returns the handle the first create gave, and forget_window frees the
// label for a new window.
TEST(ShellWindows, OneWindowPerLabel) {
    App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    shell::WindowSpec spec;
    spec.label = "settings";
    spec.page = "settings.html";
    auto first = app.create_window(spec);
    ASSERT_TRUE(first);
    auto second = app.create_window(spec);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "a window with label `settings` already exists");
    EXPECT_EQ(backend->opened().size(), 1u);
    EXPECT_TRUE(app.has_window("settings"));
    EXPECT_EQ(*app.native_handle("settings"), *first);

    app.forget_window("settings");
    EXPECT_FALSE(app.has_window("settings"));
    EXPECT_TRUE(app.create_window(spec));
}

// A backend open failure returns the backend's message and doesn't keep the label, so the same
// spec succeeds once the failure is cleared.
TEST(ShellWindows, ABackendFailureLeavesTheLabelFree) {
    App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    backend->fail_open = "no display";
    app.set_backend(backend);
    shell::WindowSpec spec;
    spec.label = "desktop";
    auto built = app.create_window(spec);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text, "no display");
    EXPECT_FALSE(app.has_window("desktop"));
    backend->fail_open.reset();
    EXPECT_TRUE(app.create_window(spec));
}

// Eight threads race create_window for one label. Exactly one succeeds, and the backend sees a
// single open.
TEST(ShellWindows, TwoThreadsRacingForOneLabelGetOneWindow) {
    App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    std::atomic<int> built{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i)
        racers.emplace_back([&] {
            shell::WindowSpec spec;
            spec.label = "settings";
            if (app.create_window(spec)) ++built;
        });
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(built.load(), 1);
    EXPECT_EQ(backend->opened().size(), 1u);
}

// window_op on a label with no window fails naming that label, and the backend records no
// operation.
TEST(ShellWindows, OpsOnAnUnknownWindowFailWithoutReachingTheBackend) {
    App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    auto done = app.window_op("settings", shell::WindowOp::Show);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "window `settings` not found");
    EXPECT_TRUE(backend->ops().empty());
}

// Only one tray may use an id, so a second set_tray with "main" is refused. Clicks queued before
// run reach the handler on the main thread. An id not in the menu ("nothing") never reaches it,
// and the quit item ends the loop with 0.
TEST(ShellTray, OneTrayItsClicksRunOnTheMainThreadAndUnknownItemsAreIgnored) {
    App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    std::vector<std::string> clicked;
    ASSERT_TRUE(app.set_tray({"main", "Mirevane", {{"settings", "Settings…"}, {"quit", "Quit"}}},
                             [&](App& a, const std::string& item) {
                                 EXPECT_TRUE(a.on_main_thread());
                                 clicked.push_back(item);
                                 if (item == "quit") a.exit(0);
                             }));
    auto again = app.set_tray({"main", "", {}}, nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "a tray icon with id `main` already exists");

    app.click_tray("nothing");
    app.click_tray("settings");
    app.click_tray("quit");
    auto code = app.run([](App&) -> util::Result<void> { return {}; });
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(clicked, (std::vector<std::string>{"settings", "quit"}));
}

// The table checks both windows, both origins and both kinds of command. The two plugin:event
// commands are granted to the capability's windows only when own_origin is true. Other plugin
// commands are refused even there, while program commands such as get_look pass from any window
// and origin. A refusal's text must name the command.
TEST(ShellBridge, OnlyTheTwoEventCommandsAreGrantedAndOnlyToOurWindowsAndOrigin) {
    App app;
    app.set_capability(pages_capability());
    struct Case {
        const char* command;
        const char* window;
        bool own_origin;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:event|listen", "desktop", true, true},
        {"plugin:event|unlisten", "settings", true, true},
        {"plugin:event|emit", "desktop", true, false},
        {"plugin:window|close", "settings", true, false},
        {"plugin:event|listen", "other", true, false},
        {"plugin:event|listen", "desktop", false, false},
        {"get_look", "desktop", true, true},  // the program's own: never checked
        {"get_look", "other", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " in " + c.window);
        auto allowed = app.authorize({c.command, Json::object(), c.window, {}}, c.own_origin);
        EXPECT_EQ(allowed.has_value(), c.allowed);
        if (!allowed) {
            EXPECT_NE(allowed.error().text.find(c.command), std::string::npos);
        }
    }
}

// The first invoke comes before any handler is set, so it must get the no-command message. The
// second runs from a step after the handler is installed, so it runs on the main thread, and its
// reply, the command name as a JSON string, dumps as "\"get_look\"".
TEST(ShellBridge, ProgramCommandsRunOnTheMainThreadAndUnhandledOnesAreRefused) {
    App app;
    std::vector<std::string> answers;
    app.invoke({"get_look", Json::object(), "desktop", {}},
               [&](util::Result<Json> answer) { answers.push_back(answer ? answer->dump() : answer.error().text); });
    (void)app.run_on_main([&](App& a) {
        a.set_command_handler([](App& b, const shell::Invocation& call, shell::Reply reply) {
            EXPECT_TRUE(b.on_main_thread());
            reply(Json(call.command));
        });
        a.invoke({"get_look", Json::object(), "desktop", {}}, [&](util::Result<Json> answer) {
            answers.push_back(answer ? answer->dump() : answer.error().text);
            // Exiting inside the reply ends the loop once both answers are in.
            a.exit(0);
        });
    });
    ASSERT_TRUE(app.run([](App&) -> util::Result<void> { return {}; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"There's no command named `get_look`", "\"get_look\""}));
}

// state_for looks a state up by type and, when there is none, fails naming the key and the
// command. manage accepts the first state of a type and refuses a second, after which the lookup
// succeeds. Poller is local to this test, so nothing else can have registered it.
TEST(ShellStates, AMissingStateIsRefusedNamingItsKeyAndTheCommand) {
    App app;
    struct Poller {};
    auto state = shell::state_for<Poller>(app, "poller", "get_usage");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text, "The command `get_usage` needs the `poller` state, which isn't registered");
    EXPECT_TRUE(app.manage(std::make_shared<Poller>()));
    EXPECT_FALSE(app.manage(std::make_shared<Poller>()));
    EXPECT_TRUE(shell::state_for<Poller>(app, "poller", "get_usage"));
}

// emit_or_log hands the event name and payload unchanged to the sink and logs nothing on success.
// No sink here fails, so the failure wording is checked directly through emit_failed_line.
TEST(ShellEvents, EmitOrLogSendsTheEventAndWordsAFailureByItsName) {
    App app;
    DiagCapture diag;
    std::vector<std::pair<std::string, Json>> sent;
    app.add_event_sink([&](const std::string& event, const Json& payload) { sent.emplace_back(event, payload); });
    shell::emit_or_log(app, "up-next", Json::object({{"state", "ok"}}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "up-next");
    EXPECT_EQ(sent[0].second, Json::object({{"state", "ok"}}));
    EXPECT_TRUE(diag.lines().empty());
    EXPECT_EQ(shell::emit_failed_line("up-next", "the page has gone"),
              "Emitting the up-next event failed: the page has gone");
}

// The scheme handler runs on the main thread and receives the path and query, which it echoes here
// as "/current?v=5". A scheme with no handler gets 404 and an empty body. Both answers arrive
// during run, before the exit step queued after them.
TEST(ShellSchemes, ARegisteredSchemeAnswersOnTheMainThreadAnUnknownOne404) {
    App app;
    app.register_scheme("wallpaper", [](App& a, const shell::SchemeRequest& request) {
        EXPECT_TRUE(a.on_main_thread());
        return shell::SchemeResponse{200, {}, request.path + "?" + request.query};
    });
    std::vector<std::pair<int, std::string>> answers;
    app.handle_scheme("wallpaper", {"/current", "v=5"},
                      [&](shell::SchemeResponse r) { answers.emplace_back(r.status, r.body); });
    app.handle_scheme("other", {"/x", ""}, [&](shell::SchemeResponse r) { answers.emplace_back(r.status, r.body); });
    (void)app.run_on_main([](App& a) { a.exit(0); });
    ASSERT_TRUE(app.run([](App&) -> util::Result<void> { return {}; }));
    EXPECT_EQ(answers, (std::vector<std::pair<int, std::string>>{{200, "/current?v=5"}, {404, ""}}));
}

// restart runs the restart hooks before the relauncher, so a guard released in a hook is already
// free when the program starts again.
TEST(ShellRestart, TheGuardLetsGoBeforeTheProgramStartsAgain) {
    App app;
    std::vector<std::string> order;
    app.add_restart_hook([&] { order.push_back("release guard"); });
    app.set_relauncher([&] { order.push_back("relaunch"); });
    app.restart();
    EXPECT_EQ(order, (std::vector<std::string>{"release guard", "relaunch"}));
}

// A throwing hook is logged with its message, and the hooks after it still run. A second
// run_exit_hooks runs nothing, so each hook runs at most once.
TEST(ShellExit, ExitHooksRunOnceEachInTheOrderAdded) {
    testing_support::DiagCapture diag;
    App app;
    std::vector<int> ran;
    app.add_exit_hook([&] { ran.push_back(1); });
    app.add_exit_hook([] { throw std::runtime_error("a broken hook"); });
    app.add_exit_hook([&] { ran.push_back(3); });
    app.run_exit_hooks();
    app.run_exit_hooks();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"An exit hook failed: a broken hook\n"}));
}

// clean_up_before_exit runs the exit hooks while every window is still open, then closes the
// windows in creation order and removes the tray. Afterwards, requests for a window or a tray are
// refused without reaching the backend. A second call neither closes anything nor reruns the
// hooks.
TEST(ShellExit, CleanUpBeforeExitRunsTheHooksThenTakesTheTrayAndEveryWindowAway) {
    App app;
    auto backend = std::make_shared<fakes::FakeShellBackend>();
    app.set_backend(backend);
    std::vector<std::string> order;
    app.add_exit_hook([&] { order.push_back("hook, windows closed: " + std::to_string(backend->closed().size())); });
    shell::WindowSpec layer, settings;
    layer.label = "desktop";
    settings.label = "settings";
    ASSERT_TRUE(app.create_window(layer));
    ASSERT_TRUE(app.create_window(settings));
    ASSERT_TRUE(app.set_tray({"main", "", {{"quit", "Quit"}}}, nullptr));

    app.clean_up_before_exit();
    EXPECT_EQ(order, std::vector<std::string>{"hook, windows closed: 0"});
    EXPECT_EQ(backend->closed(), (std::vector<std::string>{"desktop", "settings"}));
    EXPECT_TRUE(backend->tray_removed());
    EXPECT_TRUE(app.window_labels().empty());
    EXPECT_FALSE(app.tray().has_value());
    // Nothing comes back: a window or a tray asked for now is refused.
    EXPECT_FALSE(app.create_window(settings));
    EXPECT_FALSE(app.set_tray({"main", "", {}}, nullptr));
    EXPECT_EQ(backend->opened().size(), 2u);
    app.clean_up_before_exit();
    EXPECT_EQ(backend->closed().size(), 2u);
    EXPECT_EQ(order.size(), 1u);
}

// EXPECT_EXIT runs the block in a child process. end_now must first call the ender with the code,
// whose diagnostic reaches stderr, and then end the process with that code, 3 here.
TEST(ShellExit, EndNowLetsGoThroughTheEnderThenEndsWithTheCode) {
    EXPECT_EXIT(
        {
            App app;
            app.set_ender([](int code) { util::diag("letting go before ending with " + std::to_string(code)); });
            app.end_now(3);
        },
        testing::ExitedWithCode(3), "letting go before ending with 3");
}

// spawn_async must run its task on a thread other than the main one. on_main starts true, so only
// the task's own reading can make the final check pass.
TEST(ShellAsync, TasksRunOffTheMainThread) {
    App app;
    std::mutex mutex;
    std::condition_variable ran_cv;
    bool ran = false;
    bool on_main = true;
    app.spawn_async([&] {
        std::lock_guard lock(mutex);
        on_main = app.on_main_thread();
        ran = true;
        ran_cv.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ran_cv.wait_for(lock, deadline_after, [&] { return ran; }));
    EXPECT_FALSE(on_main);
}

// Mappings of the process: a thread's stack stays mapped until the thread is joined.
std::size_t mappings() {
    std::ifstream maps("/proc/self/maps");
    std::size_t lines = 0;
    // Counts lines only; a file that can't be read gives 0.
    for (std::string line; std::getline(maps, line);) ++lines;
    return lines;
}

// Runs 200 tasks one after another, waiting for each. The process's mappings must grow by fewer
// than 50 (200 / 4), which fails if every finished task kept its thread's stack.
TEST(ShellAsync, FinishedTasksDontKeepTheirThreads) {
    App app;
    std::mutex mutex;
    std::condition_variable ran_cv;
    int ran = 0;
    const auto run_one = [&] {
        const int before = ran;
        app.spawn_async([&] {
            std::lock_guard lock(mutex);
            ++ran;
            ran_cv.notify_all();
        });
        std::unique_lock lock(mutex);
        return ran_cv.wait_for(lock, deadline_after, [&] { return ran > before; });
    };
    // One task runs before the baseline is taken, so mappings made only by the first task don't
    // count against the bound.
    ASSERT_TRUE(run_one());
    const std::size_t start = mappings();
    constexpr int tasks = 200;
    for (int i = 0; i < tasks; ++i) ASSERT_TRUE(run_one());
    // A few may be still finishing and the C library caches some stacks; nothing near one per task.
    EXPECT_LT(mappings(), start + tasks / 4);
}

}  // namespace
