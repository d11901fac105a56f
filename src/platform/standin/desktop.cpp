/*
 * Simulates the desktop's window stack and pointer from a watched description, plus the program's
 * own layer window. The Watcher calls take with each new description; take replaces the described
 * state, rebuilds the id index and the z-order, and may fire the foreground callback. Query
 * methods read that state under mutex_. Calls that change a window act only on the layer window,
 * and each change is written out by report to desktop-state.json when a folder was given. Three
 * mutexes split the work: mutex_ guards the state, watch_mutex_ the foreground callback, and
 * write_mutex_ the state file. None of them is held while another is taken, except that report
 * takes mutex_ inside write_mutex_.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/standin/description.hpp"
#include "platform/window_stack.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace platform {
namespace {

using standin::Described;

// The program's layer window as the simulation keeps it: built hidden, shown by the desk.
struct Own {
    // The style starts with both ex_layered and ex_transparent set, so window_at lets points pass
    // through this window until set_ex_style clears one of them.
    WindowFacts facts{"MirevaneLayer", "Mirevane", ex_layered | ex_transparent, false, false, false};
    Rect rect{};
    WindowHandle above = no_window;  // the window it was inserted after; none at the top
};

// Half-open on the right and bottom: for {0, 0, 100, 50}, x = 100 or y = 50 falls outside.
bool holds(const Rect& r, std::int32_t x, std::int32_t y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// FIXME: only the program's own window moves; the described windows stay where the description
// puts them, and the shell window is whatever the description names.
class StandinDesktop final : public WindowStack, public Pointer {
public:
    // Without a folder, state_path_ stays empty and report writes nothing. The order starts as
    // just the layer window, so top_window has an answer before any description arrives.
    StandinDesktop(const std::optional<std::filesystem::path>& folder, WindowHandle layer) : layer_(layer) {
        if (folder) state_path_ = *folder / "desktop-state.json";
        order_.push_back(layer_);
        reindex();
    }

    // The Watcher reads the file in its constructor, so take may already have run once before this
    // returns.
    void watch(const std::filesystem::path& description) {
        watcher_ =
            std::make_unique<standin::Watcher>(description, layer_, true, [this](Described d) { take(std::move(d)); });
    }

    // Stops the watcher thread first, because take touches mutex_, described_ and the other
    // members that are destroyed after it.
    ~StandinDesktop() override { watcher_.reset(); }

    WindowHandle shell_window() const override { return locked().shell; }
    WindowHandle top_window() const override {
        std::lock_guard lock(mutex_);
        // Never empty, because place_own and the constructor always put layer_ in order_ exactly
        // once.
        return order_.front();
    }
    // Moves one place along order_. An unknown handle, or stepping past either end, gives
    // no_window.
    WindowHandle next(WindowHandle w) const override { return step(w, 1); }
    WindowHandle previous(WindowHandle w) const override { return step(w, -1); }
    WindowFacts read(WindowHandle w) const override {
        std::lock_guard lock(mutex_);
        // The layer window is answered from own_, since window_of never lets the description list
        // that handle.
        if (w == layer_) return own_.facts;
        const auto* d = find(w);
        return d ? d->facts : WindowFacts{};
    }
    bool maximised(WindowHandle w) const override {
        std::lock_guard lock(mutex_);
        const auto* d = find(w);
        return d && d->maximised;
    }
    std::optional<Rect> rect(WindowHandle w) const override {
        std::lock_guard lock(mutex_);
        if (w == layer_) return own_.rect;
        const auto* d = find(w);
        return d ? d->rect : std::nullopt;
    }
    WindowHandle foreground() const override { return locked().foreground; }
    std::optional<int> notification_state() const override { return locked().notification; }

    // Only the layer window may move, and only below a described window or to the top (after ==
    // no_window). report runs after the lock is released, because it takes mutex_ itself and
    // std::mutex is not recursive.
    util::Result<void> insert_after(WindowHandle window, WindowHandle after) override {
        {
            std::lock_guard lock(mutex_);
            if (window != layer_) return util::Error{"access denied"};
            if (after == layer_ || (after != no_window && !find(after))) return util::Error{"invalid window handle"};
            own_.above = after;
            place_own();
        }
        report();
        return {};
    }
    // show can only make the window visible; show == false leaves the current visibility
    // unchanged.
    void set_position(WindowHandle window, const Rect& r, bool show) override {
        if (window != layer_) return;
        {
            std::lock_guard lock(mutex_);
            own_.rect = r;
            if (show) own_.facts.visible = true;
        }
        report();
    }
    void set_visible(WindowHandle window, bool visible) override {
        if (window != layer_) return;
        {
            std::lock_guard lock(mutex_);
            own_.facts.visible = visible;
            // Showing the window also clears minimised, while hiding it leaves minimised
            // unchanged.
            if (visible) own_.facts.minimised = false;
        }
        report();
    }
    void set_ex_style(WindowHandle window, std::uint32_t style) override {
        if (window != layer_) return;
        {
            std::lock_guard lock(mutex_);
            own_.facts.ex_style = style;
        }
        report();
    }
    // Walks the stack top first, and the first window that contains the point wins. Described
    // windows count only when visible, not minimised, not cloaked and with a known rect.
    WindowHandle window_at(std::int32_t x, std::int32_t y) const override {
        std::lock_guard lock(mutex_);
        for (const auto w : order_) {
            if (w == layer_) {
                // A click-through window lets the point through, as it does clicks.
                const bool through = (own_.facts.ex_style & ex_transparent) && (own_.facts.ex_style & ex_layered);
                if (own_.facts.visible && !through && holds(own_.rect, x, y)) return w;
                continue;
            }
            const auto* d = find(w);
            // find cannot return null here, because every entry of order_ other than layer_ comes
            // from described_.windows.
            if (d->facts.visible && !d->facts.minimised && !d->facts.cloaked && d->rect && holds(*d->rect, x, y))
                return w;
        }
        return no_window;
    }
    std::optional<Point> client_origin(WindowHandle w) const override {
        // Takes the rect through rect(), which locks on its own, so mutex_ is not held here.
        const auto r = rect(w);
        if (!r) return std::nullopt;
        return Point{r->left, r->top};
    }
    bool watch_foreground(std::function<void(WindowHandle)> changed) override {
        std::lock_guard lock(watch_mutex_);
        // Replaces any earlier callback; take is the only caller of it.
        on_foreground_ = std::move(changed);
        return true;
    }

    std::optional<Point> position() const override { return locked().pointer; }
    bool primary_down() const override { return locked().pointer_down; }

private:
    // Copies only the scalar members under the lock. The returned windows and taken lists are
    // always empty, so callers use it only for those scalars.
    Described locked() const {
        std::lock_guard lock(mutex_);
        Described copy;
        copy.shell = described_.shell;
        copy.foreground = described_.foreground;
        copy.notification = described_.notification;
        copy.pointer = described_.pointer;
        copy.pointer_down = described_.pointer_down;
        return copy;
    }

    // Must be called with mutex_ held. The pointer stays valid only until the next take replaces
    // described_.
    const Described::Window* find(WindowHandle w) const {
        const auto it = described_index_.find(w);
        return it == described_index_.end() ? nullptr : &described_.windows[it->second];
    }

    WindowHandle step(WindowHandle w, int by) const {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(w);
        if (it == index_.end()) return no_window;
        const auto at = static_cast<std::ptrdiff_t>(it->second) + by;
        if (at < 0 || at >= static_cast<std::ptrdiff_t>(order_.size())) return no_window;
        return order_[static_cast<std::size_t>(at)];
    }

    // The z-order: the described windows with the program's window directly below the one it
    // was last inserted after (at the top when that one has gone).
    void place_own() {
        // With windows A, B, C and own_.above == B, the order becomes A, B, layer, C. If B has
        // gone, above is reset and the layer window goes to the top.
        order_.clear();
        order_.reserve(described_.windows.size() + 1);
        if (own_.above == no_window || !find(own_.above)) {
            own_.above = no_window;
            order_.push_back(layer_);
        }
        for (const auto& d : described_.windows) {
            order_.push_back(d.id);
            if (d.id == own_.above) order_.push_back(layer_);
        }
        reindex();
    }

    void reindex() {
        index_.clear();
        for (std::size_t i = 0; i < order_.size(); ++i) index_[order_[i]] = i;
    }

    // The foreground is compared and the state swapped under mutex_. The report and the callback
    // run after it is released, and a change to no_window fires no callback.
    void take(Described d) {
        WindowHandle front = no_window;
        bool front_changed = false;
        {
            std::lock_guard lock(mutex_);
            front_changed = d.foreground != described_.foreground;
            front = d.foreground;
            described_ = std::move(d);
            described_index_.clear();
            for (std::size_t i = 0; i < described_.windows.size(); ++i) described_index_[described_.windows[i].id] = i;
            place_own();
        }
        report();
        if (!front_changed || front == no_window) return;
        std::lock_guard lock(watch_mutex_);
        if (on_foreground_) on_foreground_(front);
    }

    // desktop-state.json: what the program did to its window.
    void report() {
        if (state_path_.empty()) return;
        // Held across both the snapshot and the write, so two reports can't save their snapshots
        // in the wrong order.
        std::lock_guard writing(write_mutex_);
        util::json::Value v = util::json::Value::object();
        {
            std::lock_guard lock(mutex_);
            v["layer"] = layer_;
            v["rect"] = {own_.rect.left, own_.rect.top, own_.rect.right, own_.rect.bottom};
            v["shown"] = own_.facts.visible;
            v["clickThrough"] = (own_.facts.ex_style & ex_transparent) && (own_.facts.ex_style & ex_layered);
            v["exStyle"] = own_.facts.ex_style;
            v["below"] = own_.above == no_window ? util::json::Value(nullptr) : util::json::Value(own_.above);
            v["order"] = order_;
        }
        auto text = v.dump(2) + "\n";
        // Identical text is not written again. written_ changes only after a successful save, so a
        // failed save is retried on the next report.
        if (text == written_) return;
        if (util::save_atomic(state_path_, text)) written_ = std::move(text);
    }

    const WindowHandle layer_;
    std::filesystem::path state_path_;
    mutable std::mutex mutex_;  // guards what follows up to the watch mutex
    Described described_;
    // Maps each described id to its position in described_.windows; rebuilt by take.
    std::unordered_map<WindowHandle, std::size_t> described_index_;
    Own own_;
    std::vector<WindowHandle> order_;  // top first
    // Maps each handle in order_ to its position there; rebuilt by reindex after every reorder.
    std::unordered_map<WindowHandle, std::size_t> index_;
    std::mutex watch_mutex_;  // guards on_foreground_; taken without mutex_
    std::function<void(WindowHandle)> on_foreground_;
    std::mutex write_mutex_;  // one report at a time, in order
    std::string written_;
    std::unique_ptr<standin::Watcher> watcher_;
};

}  // namespace

// The same object serves as both the WindowStack and the Pointer. Watching starts only after
// construction, and only when a folder was given.
Desktop make_desktop(const std::optional<std::filesystem::path>& folder, WindowHandle layer) {
    auto desktop = std::make_shared<StandinDesktop>(folder, layer);
    if (folder) desktop->watch(*folder / "desktop.json");
    return Desktop{desktop, desktop};
}

}  // namespace platform
