#include "app/entry.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/setup.hpp"
#include "app/windows.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "shell/app.hpp"
#include "shell/loopback/instance.hpp"
#include "shell/loopback/server.hpp"
#include "util/diag.hpp"
#include "wallpaper.hpp"

namespace app {
namespace {

constexpr int start_failed_code = 101;

// Building the application failed.
[[noreturn]] void fail_start(const std::string& error) {
    util::diag(std::string(start_failure) + ": " + error);
    std::exit(start_failed_code);
}

}  // namespace

std::string start_failure_line(const std::string& error) {
    if (error.starts_with("couldn't start the ")) return error;
    return std::string(start_failure) + ": " + error;
}

bool settings_flag_given(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--settings") return true;
    return false;
}

bool align_mode() {
    static const bool on = platform::process_getenv("MIREVANE_ALIGN").has_value();
    return on;
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) { open_settings(app); }

std::string runtime_folder_name(const std::optional<std::string>& xdg_runtime_dir,
                                const std::optional<std::string>& tmpdir, unsigned uid) {
    if (xdg_runtime_dir && !xdg_runtime_dir->empty() && xdg_runtime_dir->front() == '/')
        return (std::filesystem::path(*xdg_runtime_dir) / identifier).string();
    const std::string base = tmpdir && !tmpdir->empty() && tmpdir->front() == '/' ? *tmpdir : "/tmp";
    return (std::filesystem::path(base) / (std::string(identifier) + "-" + std::to_string(uid))).string();
}

int run(int argc, char** argv) {
    // Settings, caches, tokens and the launch files are nobody else's business.
    platform::keep_files_private();
    // Before any thread exists, so every thread inherits it.
    platform::hold_quit_requests();

    std::vector<std::string> args(argv, argv + argc);
    auto built = build_context_on_thread();
    if (!built) fail_start(built.error().text);
    const Context context = std::move(*built);

    const std::string runtime_name = runtime_folder_name(platform::process_getenv("XDG_RUNTIME_DIR"),
                                                         platform::process_getenv("TMPDIR"), platform::user_id());
    auto runtime = shell::loopback::runtime_folder(runtime_name);
    if (!runtime) fail_start(runtime.error().text);

    // Made now but run only once the guard has let this process through.
    auto app = std::make_unique<shell::App>();
    shell::App& handle = *app;

    std::error_code ignored;
    const auto cwd = std::filesystem::current_path(ignored);
    const util::json::Value hand_over = {{"kind", "second-instance"}, {"args", args}, {"cwd", cwd.string()}};
    auto guard = shell::loopback::InstanceGuard::acquire(*runtime, hand_over, [&handle](const util::json::Value& m) {
        if (!m.is_object() || !m.contains("kind") || !m["kind"].is_string()) return;
        const auto kind = m["kind"].get<std::string>();
        if (kind == "second-instance") {
            std::vector<std::string> given;
            if (m.contains("args") && m["args"].is_array())
                for (const auto& a : m["args"])
                    if (a.is_string()) given.push_back(a.get<std::string>());
            const bool has_cwd = m.contains("cwd") && m["cwd"].is_string();
            handle.second_instance(std::move(given), has_cwd ? m["cwd"].get<std::string>() : std::string());
        } else if (kind == "tray" && m.contains("item") && m["item"].is_string()) {
            // The stand-in tray's menu is clicked through this socket.
            handle.click_tray(m["item"].get<std::string>());
        } else if (kind == "tray-icon" && m.contains("button") && m["button"].is_string()) {
            // And so is its icon, with either button.
            const auto button = m["button"].get<std::string>();
            if (button == "left") handle.click_tray_icon(shell::MouseButton::Left);
            if (button == "right") handle.click_tray_icon(shell::MouseButton::Right);
        }
    });
    if (!guard) fail_start(guard.error().text);
    if (guard->role == shell::loopback::InstanceGuard::Role::Second) {
        // Never a failure: the running copy is there, it only didn't take the message.
        if (guard->unanswered)
            util::diag("Mirevane is already running but didn't answer within 10 s (" + *guard->unanswered +
                       "); nothing was opened.");
        std::exit(0);
    }
    std::shared_ptr<shell::loopback::InstanceGuard> instance = std::move(guard->guard);

    handle.set_second_instance_handler(on_second_instance);
    handle.set_capability(context.capability);
    handle.manage(std::make_shared<wallpaper::Current>());
    handle.set_command_handler(commands::dispatch);
    handle.register_scheme("wallpaper", wallpaper::serve);

    shell::loopback::Options options;
    options.runtime_folder = *runtime;
    if (auto browser = platform::process_getenv("MIREVANE_BROWSER"); browser && !browser->empty())
        options.browser_command = *browser;
    auto server = shell::loopback::Server::start(
        handle, options, [](const std::string& pages, const std::string& wallpaper, const std::string& ipc) {
            return embedded_pages(Origins{pages, wallpaper, ipc});
        });
    if (!server) fail_start(server.error().text);
    handle.set_backend(*server);
    // The layer page loads the current wallpaper from the scheme's address this run serves.
    handle.try_state<wallpaper::Current>()->set_address((*server)->wallpaper_base());

    handle.add_restart_hook([instance] { instance->release(); });
    // Read now: once an update has replaced the file, /proc/self/exe names the old, deleted one.
    const auto executable = platform::executable_path();
    handle.set_relauncher([&handle, args, executable] {
        // The new process makes its own server and guard; it keeps none of ours.
        const auto failed = platform::restart_self(executable ? *executable : std::filesystem::path(), args);
        util::diag("Restarting Mirevane failed: " + failed.text);
        handle.end_now(start_failed_code);
    });
    // Nothing of ours is left behind for the next launch: the guard lets go, the server ends and
    // takes windows.json and the launch files with it. Module threads still run, so the process
    // then ends without destructors or library clean-up.
    handle.set_ender([instance, server = *server](int code) {
        instance->release();
        server->stop();
        platform::end_now(code);
    });
    // A quit request from the system asks the loop for Quit, like the tray's Quit item.
    platform::watch_quit_requests([&handle] { (void)handle.run_on_main([](shell::App& a) { a.exit(0); }); });

    auto ended = handle.run([&args](shell::App& a) {
    // The other fields are filled step by step.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
        SetupContext setup_context{.app = a, .args = args, .getenv = platform::process_getenv};
#pragma GCC diagnostic pop
        return setup(setup_context);
    });
    if (!ended) util::diag(start_failure_line(ended.error().text));
    if (ended) handle.run_exit_hooks();
    handle.end_now(ended ? *ended : start_failed_code);
}

}  // namespace app
