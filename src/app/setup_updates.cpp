/*
 * Builds the updater from the program's config and a set of services, then runs its loop on a
 * thread started by the same thread creator. Each check runs on its own detached thread. The tray
 * item is relabelled when the tray exists. Clean-up, end and restart go through the shell app. The
 * loop's wait function reports false once the stop channel is closed by the exit hook, which ends
 * `updates::run`.
 */
#include <chrono>
#include <memory>
#include <utility>

#include "app/config.hpp"
#include "app/folders.hpp"
#include "app/setup.hpp"
#include "app/threads.hpp"
#include "app/tray.hpp"
#include "platform/clock.hpp"
#include "platform/installer.hpp"
#include "platform/known_folders.hpp"
#include "shell/app.hpp"
#include "updates.hpp"
#include "util/channel.hpp"

namespace app {
namespace {

updates::Config update_config() {
    updates::Config config;
    // A single manifest endpoint is configured.
    config.endpoints = {update_manifest_url()};
    config.pubkey = std::string(update_pubkey());
    config.product = std::string(product_name);
    config.version = std::string(version_text);
    config.transport.ca_file = std::string(update_ca_file());
    return config;
}

updates::Services update_services(SetupContext& context, const CreateThread& create) {
    updates::Services services;
    services.config = update_config();
    services.clock = context.clock ? context.clock : platform::make_clock();
    std::optional<std::filesystem::path> standin;
    if (context.getenv) standin = state_folder(*platform::make_known_folders(context.getenv));
    services.installer = platform::make_installer(standin);
    services.getenv = context.getenv;
    services.start_task = [create](shell::App&, std::function<void()> task) -> util::Result<void> {
        // Check threads come from the same creator as the updates thread, so an injected creator
        // sees them too.
        auto thread = create("update check", std::move(task));
        if (!thread) return thread.error();
        // Nobody waits for a check: it records its own outcome.
        thread->detach();
        return {};
    };
    // Without tray items there is no relabel service.
    if (context.tray_items) {
        services.relabel = [id = context.tray_items->update.id](shell::App& app, const std::string& label) {
            return app.set_menu_item_text(id, label);
        };
    }
    // The shell's clean-up before exit: the hooks save the settings, then the tray icon and the
    // windows go, before the installer starts.
    services.clean_up = [](shell::App& app) { app.clean_up_before_exit(); };
    // The installer runs: the process ends here, answering nothing.
    services.end = [](shell::App& app) { app.end_now(0); };
    services.restart = [](shell::App& app) { app.restart(); };
    return services;
}

}  // namespace

void setup_updates(SetupContext& context) {
    const CreateThread create = thread_creation(context);
    auto updater =
        std::make_shared<updates::Updater>(context.app, std::string(version_text), update_services(context, create));
    context.app.manage(updater);

    auto stop = std::make_shared<util::Channel<bool>>(util::Keep::Coalesce);
    context.app.add_exit_hook([stop] { stop->close(); });
    auto started = start_thread(create, "updates", [&app = context.app, stop] {
        // Each wait blocks until the time runs out or the channel wakes, and returns true unless
        // the wake was the close at exit.
        updates::run(app, [&stop](std::chrono::seconds wait) {
            return stop->receive_until(std::chrono::steady_clock::now() + wait).wake !=
                   util::Channel<bool>::Wake::Closed;
        });
    });
    // The thread runs for the life of the program.
    if (started && started->joinable()) started->detach();
}

}  // namespace app
