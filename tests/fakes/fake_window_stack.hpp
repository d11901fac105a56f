/*
 * Models a desktop's windows in z-order for tests, plus a pointer whose position and button the
 * test sets. FakeWindowStack keeps its windows in a vector, top first, and every query finds a
 * handle by linear search through index(), so unknown handles answer no_window, defaults or
 * nullopt. insert_after() and the setters change the vector in place, and reads, inserts and
 * positions count calls so a test can check how much work the code did. watch_foreground only
 * stores its callback; a test calls on_foreground itself to simulate a change.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_stack.hpp"

namespace fakes {

// A desktop's windows in z-order, top first, that obeys insert-after.

// A pointer the test moves.
class FakePointer final : public platform::Pointer {
public:
    // None makes position() answer no position.
    std::optional<platform::Point> at;
    bool down = false;
    std::optional<platform::Point> position() const override { return at; }
    bool primary_down() const override { return down; }
};

class FakeWindowStack final : public platform::WindowStack {
public:
    struct Entry {
        platform::WindowHandle handle = platform::no_window;
        platform::WindowFacts facts;
        std::optional<platform::Rect> rect;
        bool maximised = false;
    };

    std::vector<Entry> windows;  // top first
    platform::WindowHandle shell = platform::no_window;
    platform::WindowHandle front = platform::no_window;
    std::optional<int> notification;
    bool fail_insert = false;
    mutable std::size_t reads = 0;
    std::size_t inserts = 0;
    std::size_t positions = 0;
    bool drifting = false;
    bool fail_watch = false;
    std::function<void(platform::WindowHandle)> on_foreground;

    // Appends an entry at the bottom and answers its handle.
    platform::WindowHandle add(platform::WindowFacts facts, std::optional<platform::Rect> rect = std::nullopt,
                               bool maximised = false) {
        // Handles are size + 1 and windows are never removed, so each handle stays unique and the
        // first is 1.
        const auto handle = static_cast<platform::WindowHandle>(windows.size() + 1);
        windows.push_back({handle, std::move(facts), rect, maximised});
        return handle;
    }

    // The handles from the top.
    std::vector<platform::WindowHandle> order() const {
        std::vector<platform::WindowHandle> out;
        for (const auto& w : windows) out.push_back(w.handle);
        return out;
    }

    platform::WindowHandle shell_window() const override { return shell; }
    platform::WindowHandle top_window() const override {
        return windows.empty() ? platform::no_window : windows.front().handle;
    }
    platform::WindowHandle next(platform::WindowHandle window) const override {
        const auto i = index(window);
        // next is the window below; the bottom one or an unknown handle answers no_window.
        return i && *i + 1 < windows.size() ? windows[*i + 1].handle : platform::no_window;
    }
    platform::WindowHandle previous(platform::WindowHandle window) const override {
        const auto i = index(window);
        return i && *i > 0 ? windows[*i - 1].handle : platform::no_window;
    }
    platform::WindowFacts read(platform::WindowHandle window) const override {
        // Counted even for an unknown handle, which reads as default facts.
        ++reads;
        const auto i = index(window);
        return i ? windows[*i].facts : platform::WindowFacts{};
    }
    bool maximised(platform::WindowHandle window) const override {
        const auto i = index(window);
        return i && windows[*i].maximised;
    }
    std::optional<platform::Rect> rect(platform::WindowHandle window) const override {
        const auto i = index(window);
        return i ? windows[*i].rect : std::nullopt;
    }
    platform::WindowHandle foreground() const override { return front; }
    std::optional<int> notification_state() const override { return notification; }
    util::Result<void> insert_after(platform::WindowHandle window, platform::WindowHandle after) override {
        ++inserts;
        if (fail_insert) return util::Error{"access denied"};
        const auto from = index(window);
        // An unknown window, or one placed after itself, is refused before anything moves.
        if (!from || window == after) return util::Error{"invalid window"};
        const Entry moved = windows[*from];
        windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(*from));
        // The window goes just below `after`, or to the top when `after` is no_window. `after` is
        // looked up after the erase, so its index is current. From [1,2,3], insert_after(1,3)
        // gives [2,3,1] and insert_after(3,no_window) gives [3,1,2].
        std::size_t to = 0;
        if (after != platform::no_window) {
            const auto at = index(after);
            if (!at) {
                // An unknown `after` puts the window back at its old index before failing, so the
                // order is unchanged.
                windows.insert(windows.begin() + static_cast<std::ptrdiff_t>(*from), moved);
                return util::Error{"invalid window"};
            }
            to = *at + 1;
        }
        windows.insert(windows.begin() + static_cast<std::ptrdiff_t>(to), moved);
        return {};
    }

    void set_position(platform::WindowHandle window, const platform::Rect& rect, bool show) override {
        ++positions;
        const auto i = index(window);
        if (!i) return;
        // A window that drifts keeps its own rectangle, as when another program moves it back.
        if (!drifting) windows[*i].rect = rect;
        // Showing here doesn't clear `minimised`, unlike set_visible(true).
        if (show) windows[*i].facts.visible = true;
    }
    void set_visible(platform::WindowHandle window, bool visible) override {
        if (const auto i = index(window)) {
            windows[*i].facts.visible = visible;
            if (visible) windows[*i].facts.minimised = false;
        }
    }

    void set_ex_style(platform::WindowHandle window, std::uint32_t ex_style) override {
        if (const auto i = index(window)) windows[*i].facts.ex_style = ex_style;
    }
    // The first visible window from the top whose rectangle holds the point.
    platform::WindowHandle window_at(std::int32_t x, std::int32_t y) const override {
        for (const auto& w : windows) {
            if (!w.facts.visible || !w.rect) continue;
            const auto& r = *w.rect;
            // Right and bottom are exclusive: in {0,0,100,50}, (99,49) hits and (100,0) misses.
            if (r.left <= x && x < r.right && r.top <= y && y < r.bottom) return w.handle;
        }
        return platform::no_window;
    }
    std::optional<platform::Point> client_origin(platform::WindowHandle window) const override {
        const auto r = rect(window);
        if (!r) return std::nullopt;
        // The client origin is taken as the window rectangle's top-left corner.
        return platform::Point{r->left, r->top};
    }
    bool watch_foreground(std::function<void(platform::WindowHandle)> changed) override {
        // A failed watch leaves any earlier callback in place.
        if (fail_watch) return false;
        on_foreground = std::move(changed);
        return true;
    }

private:
    std::optional<std::size_t> index(platform::WindowHandle window) const {
        const auto it =
            std::find_if(windows.begin(), windows.end(), [&](const Entry& e) { return e.handle == window; });
        if (it == windows.end()) return std::nullopt;
        return static_cast<std::size_t>(it - windows.begin());
    }
};

}  // namespace fakes
