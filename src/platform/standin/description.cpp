/*
 * Turns the text of a desktop description into a Described value, and keeps one description file
 * under watch. read_description parses the JSON and reads the windows first, so the shell and
 * foreground can be checked against the listed ids. It then reads the notification state, the
 * pointer and the keyboard members. The first bad member fails the whole read, and nothing partial
 * is returned. Watcher reads the file once in its constructor, then again from its own thread
 * every 100 ms, and hands each description that reads to its callback while holding none of its
 * own locks.
 */
#include "platform/standin/description.hpp"

#include <chrono>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>

#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace platform::standin {
namespace {

using util::json::Value;

// Wraps a message as the error half of a Result, so each check can return it directly.
util::Error bad(std::string text) { return util::Error{std::move(text)}; }

// Reads an integer member and checks it against an inclusive range [low, high]; fractions, text
// and booleans fail with "must be a whole number".
util::Result<std::int64_t> whole(const Value& v, std::string_view what, std::int64_t low, std::int64_t high) {
    if (!v.is_number_integer()) return bad(std::string(what) + " must be a whole number");
    const auto n = v.get<std::int64_t>();
    // A JSON number stored as unsigned above the int64 range would turn negative in n and could
    // slip past the range check (2^64-1 reads as -1), so it is compared as unsigned first.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(high))
        return bad(std::string(what) + " is out of range");
    if (n < low || n > high) return bad(std::string(what) + " is out of range");
    return n;
}

// A rect is an array of exactly four int32 values, copied into Rect in array order.
util::Result<Rect> rect_of(const Value& v) {
    if (!v.is_array() || v.size() != 4) return bad("a window's rect must be four whole numbers");
    std::int32_t edges[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto n = whole(v[i], "a window's rect", std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max());
        if (!n) return n.error();
        edges[i] = static_cast<std::int32_t>(*n);
    }
    return Rect{edges[0], edges[1], edges[2], edges[3]};
}

// An absent key gives the fallback; a present key must hold a boolean, so null is an error here.
util::Result<bool> flag(const Value& object, const char* key, bool fallback) {
    if (!object.contains(key)) return fallback;
    if (!object[key].is_boolean()) return bad(std::string(key) + " must be true or false");
    return object[key].get<bool>();
}

// An absent key gives an empty string rather than an error.
util::Result<std::string> text(const Value& object, const char* key) {
    if (!object.contains(key)) return std::string();
    if (!object[key].is_string()) return bad(std::string(key) + " must be a text");
    return object[key].get<std::string>();
}

// A window id named by another member: null, or one of the listed windows.
util::Result<WindowHandle> named_window(const Value& doc, const char* key, const std::set<WindowHandle>& ids) {
    // Absent and null both mean no_window; any other value must be an id of at least 1 that is
    // already in ids.
    if (!doc.contains(key) || doc[key].is_null()) return no_window;
    auto id = whole(doc[key], key, 1, std::numeric_limits<std::int64_t>::max());
    if (!id) return id.error();
    if (!ids.contains(static_cast<WindowHandle>(*id))) return bad(std::string(key) + " names no listed window");
    return static_cast<WindowHandle>(*id);
}

// Only id is required. Class and title default to empty, flags to the defaults in the table below,
// and the rect to none.
util::Result<Described::Window> window_of(const Value& w, WindowHandle own) {
    if (!w.is_object() || !w.contains("id")) return bad("each window needs an id");
    auto id = whole(w["id"], "a window's id", 1, std::numeric_limits<std::int64_t>::max());
    if (!id) return id.error();
    Described::Window out;
    out.id = static_cast<WindowHandle>(*id);
    // The program's own handle is refused because the desktop keeps that window itself, apart from
    // the described ones.
    if (out.id == own) return bad("window id " + std::to_string(*id) + " is the program's own");
    auto class_name = text(w, "class");
    auto title = text(w, "title");
    if (!class_name) return class_name.error();
    if (!title) return title.error();
    out.facts.class_name = std::move(*class_name);
    out.facts.title = std::move(*title);
    if (w.contains("exStyle")) {
        auto style = whole(w["exStyle"], "exStyle", 0, std::numeric_limits<std::uint32_t>::max());
        if (!style) return style.error();
        out.facts.ex_style = static_cast<std::uint32_t>(*style);
    }
    // Each entry pairs a key with the field it fills and its default; maximised lands on the
    // Window itself, not on its facts.
    for (auto [key, field, fallback] :
         {std::tuple{"visible", &out.facts.visible, true}, std::tuple{"minimised", &out.facts.minimised, false},
          std::tuple{"cloaked", &out.facts.cloaked, false}, std::tuple{"maximised", &out.maximised, false}}) {
        auto value = flag(w, key, fallback);
        if (!value) return value.error();
        *field = *value;
    }
    // A missing or null rect leaves the optional empty, which reads as a window whose rect can't
    // be read.
    if (w.contains("rect") && !w["rect"].is_null()) {
        auto r = rect_of(w["rect"]);
        if (!r) return r.error();
        out.rect = *r;
    }
    return out;
}

util::Result<void> read_keyboard(const Value& doc, Described& d) {
    if (doc.contains("shortcutsTaken")) {
        const auto& list = doc["shortcutsTaken"];
        if (!list.is_array()) return bad("shortcutsTaken must be a list");
        for (const auto& s : list) {
            if (!s.is_object() || !s.contains("modifiers") || !s.contains("virtualKey"))
                return bad("each taken shortcut needs modifiers and a virtualKey");
            auto mods = whole(s["modifiers"], "modifiers", 0, 0xFFFF);
            // Modifiers may be 0 to 0xFFFF; a virtual key must be 1 to 0xFF.
            auto key = whole(s["virtualKey"], "virtualKey", 1, 0xFF);
            if (!mods) return mods.error();
            if (!key) return key.error();
            d.taken.emplace_back(static_cast<std::uint32_t>(*mods), static_cast<std::uint32_t>(*key));
        }
    }
    if (doc.contains("hotkeyPresses")) {
        auto n = whole(doc["hotkeyPresses"], "hotkeyPresses", 0, std::numeric_limits<std::int64_t>::max());
        if (!n) return n.error();
        // The cast is safe because the range check already kept the value from being negative.
        d.presses = static_cast<std::uint64_t>(*n);
    }
    if (doc.contains("keyboardLayout")) {
        auto layout = text(doc, "keyboardLayout");
        if (!layout) return layout.error();
        // Only these two layouts are accepted; when the member is absent, Described keeps its "us"
        // default.
        if (*layout != "us" && *layout != "azerty") return bad("keyboardLayout must be \"us\" or \"azerty\"");
        d.layout = std::move(*layout);
    }
    return {};
}

util::Result<void> read_pointer(const Value& doc, Described& d) {
    if (!doc.contains("pointer") || doc["pointer"].is_null()) return {};
    const auto& p = doc["pointer"];
    if (!p.is_object() || !p.contains("x") || !p.contains("y")) return bad("pointer needs x and y");
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    auto x = whole(p["x"], "the pointer's x", low, high);
    auto y = whole(p["y"], "the pointer's y", low, high);
    if (!x) return x.error();
    if (!y) return y.error();
    d.pointer = Point{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)};
    auto down = flag(p, "down", false);
    if (!down) return down.error();
    d.pointer_down = *down;
    return {};
}

}  // namespace

util::Result<Described> read_description(std::string_view text_in, WindowHandle own) {
    auto doc = util::json::parse(text_in);
    if (!doc) return doc.error();
    if (!doc->is_object()) return bad("expected an object");
    Described d;
    std::set<WindowHandle> ids;
    if (doc->contains("windows")) {
        const auto& list = (*doc)["windows"];
        if (!list.is_array()) return bad("windows must be a list");
        d.windows.reserve(list.size());
        for (const auto& w : list) {
            auto window = window_of(w, own);
            if (!window) return window.error();
            // A repeated id fails the whole read instead of keeping one of the two entries.
            if (!ids.insert(window->id).second)
                return bad("window id " + std::to_string(window->id) + " is listed twice");
            d.windows.push_back(std::move(*window));
        }
    }
    // This must run after the window loop, since named_window only accepts ids collected there.
    auto shell = named_window(*doc, "shell", ids);
    if (!shell) return shell.error();
    d.shell = *shell;
    auto front = named_window(*doc, "foreground", ids);
    if (!front) return front.error();
    d.foreground = *front;
    if (doc->contains("notificationState") && !(*doc)["notificationState"].is_null()) {
        // The state must be 0 to 7; when it is absent or null, notification stays empty.
        auto state = whole((*doc)["notificationState"], "notificationState", 0, 7);
        if (!state) return state.error();
        d.notification = static_cast<int>(*state);
    }
    if (auto r = read_pointer(*doc, d); !r) return r.error();
    if (auto r = read_keyboard(*doc, d); !r) return r.error();
    return d;
}

Watcher::Watcher(std::filesystem::path path, WindowHandle own, bool report, std::function<void(Described)> changed)
    : file_(std::move(path)), own_(own), report_(report), changed_(std::move(changed)) {
    look();
    thread_ = std::jthread([this] {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, 100ms, [this] { return stopping_; })) {
            lock.unlock();
            // The lock is released while reading, so the destructor can set stopping_ without
            // waiting for a slow read or callback.
            look();
            lock.lock();
        }
    });
}

Watcher::~Watcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

void Watcher::look() {
    // An empty result skips the pass entirely; otherwise it holds either the file's text or the
    // error from reading it.
    auto content = file_.look();
    if (!content) return;
    // No description (yet): the simulation keeps what it has.
    if (!*content && util::is_not_found(content->error())) return;
    util::Result<Described> described =
        *content ? read_description(**content, own_) : util::Result<Described>(content->error());
    if (!described) {
        if (report_)
            util::diag("Ignoring " + file_.path().string() + ": it can't be parsed (" + described.error().text + ").");
        return;
    }
    // Called without mutex_ held, so the callback may take its own locks.
    changed_(std::move(*described));
}

}  // namespace platform::standin
