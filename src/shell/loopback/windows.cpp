/*
 * Keeps the window list the browser side reads, windows.json in the runtime folder, together with
 * each window's launch file and the grace that closes a framed window whose page went away.
 * issue_launch mints a one-time token, bumps the window's grace and writes windows.json and then
 * the launch file; open_in_browser hands that file to the browser command. page_gone and end_grace
 * time a close on the I/O thread, and drop_window removes the window only while its handle and
 * grace mark still match, then ends its streams and rewrites or deletes windows.json. mutex guards
 * the window map; file_mutex orders every write and the final delete of windows.json.
 */
#include "shell/loopback/windows.hpp"

#include <boost/asio/steady_timer.hpp>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>

#include "shell/loopback/browser_command.hpp"
#include "shell/loopback/server_state.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"

namespace shell::loopback {
namespace {

// A window's options as windows.json lists them.
Json window_options(const WindowSpec& spec, bool ignore_cursor) {
    const auto size = [](const std::optional<WindowSpec::Size>& s) {
        // An unset size is listed as null, not left out.
        return s ? Json::array({s->width, s->height}) : Json(nullptr);
    };
    Json background = nullptr;
    if (spec.background)
        background = Json::array({spec.background->r, spec.background->g, spec.background->b, spec.background->a});
    return Json::object({
        {"title", spec.title},
        {"page", spec.page},
        {"visible", spec.visible},
        {"decorations", spec.decorations},
        {"transparent", spec.transparent},
        {"resizable", spec.resizable},
        {"minimizable", spec.minimizable},
        {"maximizable", spec.maximizable},
        {"focusable", spec.focusable},
        {"skipTaskbar", spec.skip_taskbar},
        {"shadow", spec.shadow},
        {"centered", spec.centered},
        {"darkTheme", spec.dark_theme},
        {"innerSize", size(spec.inner_size)},
        {"minInnerSize", size(spec.min_inner_size)},
        {"background", background},
        {"initScript", spec.init_script},
        {"ignoreCursorEvents", ignore_cursor},
    });
}

}  // namespace

bool valid_label(std::string_view label) {
    // One to 64 characters; "main-2" passes and "a.b" fails. The cast to unsigned char keeps
    // isalnum defined for bytes above 127.
    if (label.empty() || label.size() > 64) return false;
    for (const char c : label)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

std::string forward_page(std::string_view address) {
    // A zero-delay refresh, so the browser moves on to the address as soon as the file loads.
    return "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
           std::string(address) + "\"><title>Mirevane</title>";
}

void Server::Impl::write_windows_file() {
    // file_mutex is held across the snapshot and the save, so the file last written always holds
    // the newest snapshot; once stopped, nothing is written.
    std::lock_guard file_lock(file_mutex);
    Json list = Json::array();
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        for (const auto& [label, entry] : windows)
            list.push_back(Json::object({{"label", label},
                                         {"launch", entry.launch},
                                         {"options", window_options(entry.spec, entry.ignore_cursor)}}));
    }
    // The wallpaper scheme's base address carries its per-run segment: owner-only, like the addresses.
    Json file =
        Json::object({{"windows", std::move(list)}, {"wallpaper", origin(wallpaper_host) + "/" + wallpaper_segment}});
    const auto path = options.runtime_folder / "windows.json";
    if (auto saved = util::save_atomic(path, util::json::pretty(file), util::Access::OwnerOnly); !saved)
        util::diag("Writing " + path.string() + " failed: " + saved.error().text);
}

std::filesystem::path Server::Impl::launch_file(std::string_view label) const {
    return options.runtime_folder / ("launch-" + std::string(label) + ".html");
}

bool Server::Impl::drop_window(const std::string& label, std::optional<NativeHandle> only,
                               std::optional<std::uint64_t> grace) {
    bool last = false;
    {
        std::lock_guard lock(mutex);
        const auto it = windows.find(label);
        // With only set, a window that has since been replaced by another handle is left alone.
        if (it == windows.end() || (only && it->second.handle != *only)) return false;
        // A grace drop needs the counter still at the mark and no unused launch token.
        if (grace && (it->second.grace != *grace || it->second.token)) return false;
        windows.erase(it);
        last = windows.empty();
    }
    // Streams are ended after the lock is released; each writer then closes its connection.
    for (const auto& stream : streams->all())
        if (stream->window == label) stream->end();
    std::error_code ignored;
    std::filesystem::remove(launch_file(label), ignored);
    if (!last) {
        write_windows_file();
        return true;
    }
    // The last window deletes windows.json rather than leaving an empty list, under file_mutex so
    // no write is in progress.
    std::lock_guard file_lock(file_mutex);
    std::filesystem::remove(options.runtime_folder / "windows.json", ignored);
    return true;
}

// A window the user can close (it has a frame) whose pages have all gone counts as closed, as
// its frame's close button would; a reload opens a stream again within the grace. Each close
// starts a grace of its own, which a stream opened or a launch address handed out since ends.
void Server::Impl::page_gone(const std::string& label) {
    NativeHandle handle = 0;
    std::uint64_t mark = 0;
    {
        std::lock_guard lock(mutex);
        const auto it = windows.find(label);
        // Only windows with a frame (decorations) get a grace close.
        if (stopped || it == windows.end() || !it->second.spec.decorations) return;
        handle = it->second.handle;
        // With grace at 4 the mark is 5; a stream that opens or a launch issued later moves grace
        // to 6, and the drop then refuses.
        mark = ++it->second.grace;
    }
    // Another page of the same window still has a stream, so the window stays open.
    if (has_live_stream(label)) return;
    end_grace(label, handle, mark, options.limits.closed_page_grace);
}

void Server::Impl::end_grace(const std::string& label, NativeHandle handle, std::uint64_t mark,
                             std::chrono::milliseconds wait) {
    // The handler holds the shared timer, which keeps it alive until it fires or is cancelled.
    auto timer = std::make_shared<boost::asio::steady_timer>(io, wait);
    timer->async_wait([this, timer, label, handle, mark](boost::system::error_code ec) {
        // An error (such as a cancelled wait) or a stream that opened in the meantime ends the
        // grace with nothing dropped.
        if (ec || has_live_stream(label)) return;
        std::optional<std::chrono::milliseconds> still_loading;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            const auto it = windows.find(label);
            if (it == windows.end()) return;
            // A page served since (a reload the machine is slow to run) has until the load limit
            // to open its stream.
            if (it->second.loading) {
                // With page_load at 10 s and a page served 4 s ago, 6 s remain and the wait
                // restarts for 6000 ms with the same mark; ceil keeps it from firing a fraction
                // early.
                const auto left = options.limits.page_load - (std::chrono::steady_clock::now() - *it->second.loading);
                if (left > std::chrono::steady_clock::duration::zero())
                    still_loading = std::chrono::ceil<std::chrono::milliseconds>(left);
            }
        }
        if (still_loading) return end_grace(label, handle, mark, *still_loading);
        // The app forgets the window only when drop_window actually removed it.
        if (drop_window(label, handle, mark)) app.forget_window(label);
    });
}

std::optional<std::filesystem::path> Server::Impl::issue_launch(const std::string& label) {
    std::string address;
    {
        std::lock_guard lock(mutex);
        const auto it = windows.find(label);
        if (it == windows.end()) return std::nullopt;
        // The bump makes any pending grace stale, and the new token blocks grace drops until it is
        // used.
        ++it->second.grace;
        it->second.token = random_hex(32);
        it->second.launch = origin(pages_host) + "/launch?token=" + *it->second.token;
        address = it->second.launch;
    }
    // windows.json lists the new address before the launch file exists.
    write_windows_file();
    const auto file = launch_file(label);
    // On failure no path is returned, though windows.json already lists the new address.
    if (auto saved = util::save_atomic(file, forward_page(address), util::Access::OwnerOnly); !saved) {
        util::diag("Writing " + file.string() + " failed: " + saved.error().text);
        return std::nullopt;
    }
    return file;
}

void Server::Impl::open_in_browser(const std::string& label) {
    if (auto file = issue_launch(label)) run_browser(options.browser_command, "file://" + file->string());
}

bool Server::Impl::has_live_stream(const std::string& label) {
    // Any registered stream counts, whatever its state.
    for (const auto& stream : streams->all())
        if (stream->window == label) return true;
    return false;
}

}  // namespace shell::loopback
