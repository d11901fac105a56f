// The stand-in desktop: the description it simulates, what it reports, and its keyboard.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk.hpp"
#include "platform/displays.hpp"
#include "platform/hotkeys.hpp"
#include "platform/window_stack.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

using util::json::Value;
using Handles = std::vector<platform::WindowHandle>;

// The handle make_desktop is given for the program's own window. A description that lists id 1 is
// rejected as the program's own.
constexpr platform::WindowHandle layer = 1;

// Builds one entry of a desktop description, with an empty title and, by default, a 500x500 rect
// at (100, 100).
Value window(int id, const char* class_name, Value rect = Value::array({100, 100, 600, 600})) {
    return Value{{"id", id}, {"class", class_name}, {"title", ""}, {"rect", std::move(rect)}};
}

class DeskStandinTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    std::filesystem::path description = dir.path() / "desktop.json";

    // ASSERT_TRUE inside a void helper returns only from the helper, so a failed save is reported
    // while the calling test goes on.
    void describe(const Value& v) { ASSERT_TRUE(util::save_atomic(description, v.dump())); }
    void describe_text(const std::string& text) { ASSERT_TRUE(util::save_atomic(description, text)); }
    // Gives a default Value when the state file is missing or does not parse, so the comparisons
    // that follow fail instead of throwing.
    Value state() const {
        auto text = util::read_file(dir.path() / "desktop-state.json");
        if (!text) return Value();
        auto v = util::json::parse(*text);
        return v ? *v : Value();
    }
    // Lists the stack from top_window down through next until no_window, so the order is top to
    // bottom.
    static Handles order(const platform::WindowStack& stack) {
        Handles out;
        for (auto w = stack.top_window(); w != platform::no_window; w = stack.next(w)) out.push_back(w);
        return out;
    }
};

TEST_F(DeskStandinTest, InsertAfterAndTheReportedState) {
    describe(Value{
        {"windows", Value::array({window(10, "Notepad"), window(11, "Progman")})}, {"shell", 11}, {"foreground", 10}});
    const auto desktop = platform::make_desktop(dir.path(), layer);
    auto& stack = *desktop.windows;
    // The program's window starts at the top, hidden until the desk shows it.
    EXPECT_EQ(order(stack), (Handles{layer, 10, 11}));
    EXPECT_FALSE(stack.read(layer).visible);
    EXPECT_EQ(stack.previous(10), layer);
    // The layer moves from the top to just below the first application window, 10, and stays above
    // the shell window, 11.
    desk::keep_below_apps(stack, layer);
    EXPECT_EQ(order(stack), (Handles{10, layer, 11}));
    // Passing true shows the layer, and an ex style of 0 clears click-through; the state file
    // reports both changes.
    stack.set_position(layer, platform::Rect{0, 0, 1920, 1039}, true);
    stack.set_ex_style(layer, 0);

    const auto reported = state();
    EXPECT_EQ(reported["below"], 10);
    EXPECT_EQ(reported["order"], Value::array({10, layer, 11}));
    EXPECT_EQ(reported["rect"], Value::array({0, 0, 1920, 1039}));
    EXPECT_EQ(reported["shown"], true);
    EXPECT_EQ(reported["clickThrough"], false);

    // Other programs' windows aren't ours to move; a window that isn't listed can't be an anchor.
    EXPECT_FALSE(stack.insert_after(10, platform::no_window));
    EXPECT_FALSE(stack.insert_after(layer, 99));
    EXPECT_EQ(order(stack), (Handles{10, layer, 11}));
}

TEST_F(DeskStandinTest, ReReadWhenChangedKeepingTheLayersPlace) {
    describe(Value{{"windows", Value::array({window(10, "Notepad"), window(11, "Progman")})}, {"shell", 11}});
    const auto desktop = platform::make_desktop(dir.path(), layer);
    auto& stack = *desktop.windows;
    desk::keep_below_apps(stack, layer);
    std::mutex mutex;
    std::vector<platform::WindowHandle> fronts;
    ASSERT_TRUE(stack.watch_foreground([&](platform::WindowHandle w) {
        std::lock_guard lock(mutex);
        fronts.push_back(w);
    }));

    // A full-screen window opens on top and comes to the front.
    describe(Value{{"windows", Value::array({window(12, "Game", Value::array({0, 0, 1920, 1080})),
                                             window(10, "Notepad"), window(11, "Progman")})},
                   {"shell", 11},
                   {"foreground", 12},
                   {"notificationState", 3}});
    ASSERT_TRUE(testing_support::wait_for([&] { return stack.foreground() == 12; }));
    // The new window goes on top, and the layer stays directly below Notepad, the window it was
    // anchored to.
    EXPECT_EQ(order(stack), (Handles{12, 10, layer, 11}));
    EXPECT_EQ(stack.notification_state(), 3);
    ASSERT_TRUE(testing_support::wait_for([&] {
        std::lock_guard lock(mutex);
        // The callback fired exactly once, for window 12.
        return fronts == Handles{12};
    }));

    // Its anchor gone, the layer keeps its place among the windows that stay.
    describe(Value{{"windows", Value::array({window(12, "Game"), window(11, "Progman")})}, {"shell", 11}});
    // This description has no foreground key, so the foreground becomes no_window.
    ASSERT_TRUE(testing_support::wait_for([&] { return stack.foreground() == platform::no_window; }));
    EXPECT_EQ(order(stack), (Handles{layer, 12, 11}));
}

// Each bad text must add exactly one diagnostic line and leave the stack and shell window from the
// first good description unchanged.
TEST_F(DeskStandinTest, ADescriptionThatDoesntParseIsOneLineAndThePreviousStays) {
    describe(Value{{"windows", Value::array({window(10, "Notepad"), window(11, "Progman")})}, {"shell", 11}});
    testing_support::DiagCapture diag;
    const auto desktop = platform::make_desktop(dir.path(), layer);
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"not JSON", "{", nullptr},
        {"the layer's own id", Value{{"windows", Value::array({window(1, "X")})}}.dump(),
         "window id 1 is the program's own"},
        {"a repeated id", Value{{"windows", Value::array({window(5, "X"), window(5, "Y")})}}.dump(),
         "window id 5 is listed twice"},
        {"a shell that isn't listed", Value{{"windows", Value::array()}, {"shell", 4}}.dump(),
         "shell names no listed window"},
        {"a rect of three", Value{{"windows", Value::array({window(5, "X", Value::array({1, 2, 3}))})}}.dump(),
         "a window's rect must be four whole numbers"},
    };
    // Counts the lines seen so far, so each case waits for its own single new line and a second
    // line would fail the wait.
    std::size_t lines = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        describe_text(c.text);
        ASSERT_TRUE(testing_support::wait_for([&] { return diag.lines().size() == lines + 1; }));
        const auto line = diag.lines().back();
        EXPECT_EQ(line.rfind("Ignoring " + description.string() + ": it can't be parsed (", 0), 0u) << line;
        if (c.error) {
            EXPECT_EQ(line, "Ignoring " + description.string() + ": it can't be parsed (" + c.error + ").\n");
        }
        ++lines;
        EXPECT_EQ(order(*desktop.windows), (Handles{layer, 10, 11}));
        EXPECT_EQ(desktop.windows->shell_window(), 11u);
    }
}

TEST_F(DeskStandinTest, WalksStopOnAStackOfFiveThousand) {
    Value windows = Value::array();
    // Ids run from 100 to 5099, and all are above the shell window 99.
    for (int i = 0; i < 5000; ++i) windows.push_back(window(100 + i, "Tool"));
    windows.push_back(window(99, "Progman"));
    describe(Value{{"windows", windows}, {"shell", 99}});
    const auto desktop = platform::make_desktop(dir.path(), layer);
    // The walk gives up before the shell window, so the layer goes just above it.
    desk::keep_below_apps(*desktop.windows, layer);
    EXPECT_EQ(desktop.windows->next(layer), 99u);
    EXPECT_EQ(desktop.windows->previous(layer), 5099u);
}

TEST_F(DeskStandinTest, PointerAndWhatLiesUnderIt) {
    describe(Value{
        {"windows", Value::array({window(10, "Notepad"), window(11, "Progman", Value::array({0, 0, 2000, 2000}))})},
        {"shell", 11},
        {"pointer", {{"x", 150}, {"y", 150}, {"down", true}}}});
    const auto desktop = platform::make_desktop(dir.path(), layer);
    EXPECT_EQ(desktop.pointer->position(), (platform::Point{150, 150}));
    EXPECT_TRUE(desktop.pointer->primary_down());
    // No keep_below_apps call here, so the layer stays at the top of the stack, now shown over (0,
    // 0)–(1000, 1000) and still click-through.
    desktop.windows->set_position(layer, platform::Rect{0, 0, 1000, 1000}, true);
    // Window 10 is found through the click-through layer at a point inside its rect (100..600).
    EXPECT_EQ(desktop.windows->window_at(150, 150), 10u);
    // The layer lets the point through while it is click-through, and takes it when not.
    EXPECT_EQ(desktop.windows->window_at(700, 700), 11u);
    // With click-through cleared, the same point now hits the layer.
    desktop.windows->set_ex_style(layer, 0);
    EXPECT_EQ(desktop.windows->window_at(150, 150), layer);
    // The layer's client origin matches the top-left corner of its rect.
    EXPECT_EQ(desktop.windows->client_origin(layer), (platform::Point{0, 0}));
}

TEST_F(DeskStandinTest, KeyboardTakenShortcutsLayoutsAndPresses) {
    // The description lists one shortcut as already taken and four presses counted before any
    // registration.
    describe(Value{{"keyboardLayout", "azerty"},
                   {"shortcutsTaken", Value::array({Value{{"modifiers", 3}, {"virtualKey", 65}}})},
                   {"hotkeyPresses", 4}});
    const auto keyboard = platform::make_keyboard(dir.path());
    // The layout name decides which virtual key each scan code gives. The test expects 0 for 0x7F.
    EXPECT_EQ(keyboard.layout->virtual_key_at(0x10), static_cast<std::uint32_t>('A'));
    EXPECT_EQ(keyboard.layout->virtual_key_at(0x1E), static_cast<std::uint32_t>('Q'));
    EXPECT_EQ(keyboard.layout->virtual_key_at(0x7F), 0u);
    // A re-read can't be posted before the thread has its queue.
    EXPECT_FALSE(keyboard.hotkeys->post_reread(1));
    const auto id = keyboard.hotkeys->open_queue();
    // The taken shortcut is refused and a different key with the same modifiers is accepted.
    EXPECT_FALSE(keyboard.hotkeys->register_hotkey(3 | platform::mod_norepeat, 'A'));
    EXPECT_TRUE(keyboard.hotkeys->register_hotkey(3 | platform::mod_norepeat, 'Z'));
    // Presses counted before the registration don't arrive; later ones do, in order with re-reads.
    describe(Value{{"keyboardLayout", "azerty"}, {"hotkeyPresses", 5}});
    EXPECT_EQ(keyboard.hotkeys->next_message().kind, platform::HotkeyMessage::Kind::Pressed);
    // Now that open_queue has run, the re-read can be posted with the id it returned, and it
    // arrives after the press.
    EXPECT_TRUE(keyboard.hotkeys->post_reread(id));
    EXPECT_EQ(keyboard.hotkeys->next_message().kind, platform::HotkeyMessage::Kind::Reread);
    // Now that nothing else holds Ctrl+Alt+A, it registers.
    keyboard.hotkeys->unregister_hotkey();
    EXPECT_TRUE(keyboard.hotkeys->register_hotkey(3 | platform::mod_norepeat, 'A'));
}

TEST(DeskStandinDisplays, DevicesChooseTheIdAndBadUnitsAreReplaced) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "displays.json";
    const Value monitors = Value::array(
        {Value{{"devices",
                Value::array({Value{{"id", "off"}, {"active", false}}, Value{{"id", "on"}, {"active", true}}})},
               {"monitor", Value::array({0, 0, 1920, 1080})},
               {"primary", true}},
         // A lone surrogate in the system's UTF-16 id.
         Value{{"devices", Value::array({Value{{"units", Value::array({0x5C, 0xD800, 0x41})}, {"active", true}}})},
               {"monitor", Value::array({1920, 0, 3840, 1080})}},
         Value{{"devices", Value::array({Value{{"id", ""}, {"active", true}}})},
               {"monitor", Value::array({0, 1080, 10, 1090})}}});
    ASSERT_TRUE(util::save_atomic(path, Value{{"monitors", monitors}}.dump()));
    const auto list = desk::displays(*platform::make_displays(path));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "on");
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[1].id,
              "\\\xEF\xBF\xBD"
              "A");
}

// A monitor whose id can't be read is still connected: the layer falls back to it as the
// primary, while the settings' display list leaves it out.
TEST(DeskStandinDisplays, AMonitorWithoutAnIdIsListedAndTakesTheLayerAsThePrimary) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "displays.json";
    const Value monitors = Value::array({Value{{"id", "R"}, {"monitor", Value::array({1920, 0, 3840, 1080})}},
                                         Value{{"id", ""},
                                               {"monitor", Value::array({0, 0, 1920, 1080})},
                                               {"work", Value::array({0, 0, 1920, 1040})},
                                               {"primary", true}},
                                         Value{{"devices", Value::array({Value{{"id", ""}, {"active", true}}})},
                                               {"monitor", Value::array({-1920, 0, 0, 1080})}}});
    ASSERT_TRUE(util::save_atomic(path, Value{{"monitors", monitors}}.dump()));
    const auto facility = platform::make_displays(path);
    // monitors() keeps every connected monitor, including both with an empty id.
    const auto listed = facility->monitors();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "R");
    EXPECT_EQ(listed[1].id, "");
    EXPECT_TRUE(listed[1].primary);
    EXPECT_EQ(listed[2].id, "");
    const desk::Rects primary{platform::Rect{0, 0, 1920, 1080}, platform::Rect{0, 0, 1920, 1040}};
    // With no display chosen, or with an id that matches no monitor, the rects fall back to those
    // of the primary, even though its id is empty.
    for (const std::optional<std::string>& chosen :
         {std::optional<std::string>(), std::optional<std::string>("gone")}) {
        SCOPED_TRACE(chosen.value_or("no display chosen"));
        EXPECT_EQ(desk::display_rects(listed, chosen), primary);
    }
    // The display list offered to settings leaves out the id-less monitors, so only R remains.
    const auto list = desk::displays(*facility);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "R");
}

// displays.json is looked at on every call and read again only when it changed: its size, its
// time or its identity.
class DeskStandinDisplaysFile : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    std::filesystem::path path = dir.path() / "displays.json";

    static Value monitor(const char* id, int left, bool primary, int dpi) {
        return Value{
            {"id", id}, {"monitor", Value::array({left, 0, left + 1920, 1080})}, {"primary", primary}, {"dpi", dpi}};
    }
    static std::string describe(const Value& monitors) { return Value{{"monitors", monitors}}.dump(); }
    // In place, as an editor saves: the file keeps its identity.
    void overwrite(const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }
    void set_time(std::filesystem::file_time_type t) { std::filesystem::last_write_time(path, t); }
    static std::vector<std::string> ids(const platform::Displays& facility) {
        std::vector<std::string> out;
        // Puts the id and DPI together so one comparison checks both, e.g. "P@144".
        for (const auto& m : facility.monitors()) out.push_back(m.id + "@" + std::to_string(m.dpi));
        return out;
    }
};

TEST_F(DeskStandinDisplaysFile, EveryReaderSeesAChangeAtOnce) {
    ASSERT_TRUE(util::save_atomic(path, describe(Value::array({monitor("P", 0, true, 96)}))));
    const auto facility = platform::make_displays(path);
    EXPECT_EQ(ids(*facility), (std::vector<std::string>{"P@96"}));
    // paths tracks the number of monitors described: 1 here, 2 after the next save.
    EXPECT_EQ(facility->buffer_sizes().paths, 1u);

    // A display plugged in to the right, and the primary's scale at 150 %.
    ASSERT_TRUE(
        util::save_atomic(path, describe(Value::array({monitor("P", 0, true, 144), monitor("R", 1920, false, 96)}))));
    EXPECT_EQ(ids(*facility), (std::vector<std::string>{"P@144", "R@96"}));
    const auto sizes = facility->buffer_sizes();
    EXPECT_EQ(sizes.paths, 2u);
    const auto names = desk::name_table(*facility);
    EXPECT_EQ(names.names.size(), 2u);

    // Another one plugged in between the two calls of a query: the system says the paths changed.
    ASSERT_TRUE(
        util::save_atomic(path, describe(Value::array({monitor("P", 0, true, 144), monitor("R", 1920, false, 96),
                                                       monitor("S", 3840, false, 96)}))));
    // The sizes taken for two monitors are too small once a third appears, so the query returns
    // config_buffer_too_small instead of a partial list.
    EXPECT_EQ(facility->query(sizes.paths, sizes.modes).code, platform::config_buffer_too_small);
}

TEST_F(DeskStandinDisplaysFile, ABadDescriptionIsOneLineAndAMissingOneTheSimulatedDisplay) {
    ASSERT_TRUE(util::save_atomic(path, describe(Value::array({monitor("P", 0, true, 96)}))));
    testing_support::DiagCapture diag;
    const auto facility = platform::make_displays(path);
    ASSERT_TRUE(util::save_atomic(path, "{\"monitors\": 3}"));
    // All three calls return the last good list, and only one diagnostic line is written, so the
    // bad file is parsed once and not again while its stamp stays the same.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ids(*facility), (std::vector<std::string>{"P@96"}));
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"Ignoring " + path.string() +
                                                      ": it can't be parsed (expected an object with a list of "
                                                      "monitors).\n"}));
    // With the file gone the facility reports one simulated monitor, not the last list from the
    // file, and writes no new line.
    std::filesystem::remove(path);
    const auto simulated = facility->monitors();
    ASSERT_EQ(simulated.size(), 1u);
    EXPECT_NE(simulated[0].id, "P");
    EXPECT_EQ(diag.lines().size(), 1u);
}

TEST_F(DeskStandinDisplaysFile, ReadAgainOnlyWhenItsStampChanged) {
    const auto a = describe(Value::array({monitor("A", 0, true, 96)}));
    const auto b = describe(Value::array({monitor("B", 0, true, 96)}));
    const auto c = describe(Value::array({monitor("C", 0, true, 96)}));
    // a and b have the same size, so only the time can show that the text changed.
    ASSERT_EQ(a.size(), b.size());
    // Dated long ago, or ahead of the clock: its stamp stands for its text.
    for (const auto offset : {-std::chrono::hours(1), std::chrono::hours(1)}) {
        SCOPED_TRACE(offset.count());
        ASSERT_TRUE(util::save_atomic(path, a));
        const auto when = std::filesystem::file_time_type::clock::now() + offset;
        set_time(when);
        const auto facility = platform::make_displays(path);
        EXPECT_EQ(ids(*facility), (std::vector<std::string>{"A@96"}));
        // The same size, time and file: not read again.
        overwrite(b);
        set_time(when);
        EXPECT_EQ(ids(*facility), (std::vector<std::string>{"A@96"}));
        // Its time moved: read again.
        set_time(when + std::chrono::seconds(1));
        EXPECT_EQ(ids(*facility), (std::vector<std::string>{"B@96"}));
    }

    // Just written, or dated within the clock step ahead, a second write can share its time: the
    // text decides until the time is old.
    const auto facility = platform::make_displays(path);
    // Here the stamp is the write time itself or one second past it. Each overwrite is restored to
    // that stamp, and c has the same size as a, yet C is read: for a stamp this recent, an
    // unchanged stamp does not stop the file from being read again.
    for (const auto ahead : {std::chrono::seconds(0), std::chrono::seconds(1)}) {
        SCOPED_TRACE(ahead.count());
        overwrite(a);
        const auto fresh = std::filesystem::last_write_time(path) + ahead;
        set_time(fresh);
        EXPECT_EQ(ids(*facility), (std::vector<std::string>{"A@96"}));
        overwrite(c);
        set_time(fresh);
        EXPECT_EQ(ids(*facility), (std::vector<std::string>{"C@96"}));
    }
}

}  // namespace
