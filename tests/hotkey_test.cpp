// The peek shortcut: its text form, its registration and its status.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/event_log.hpp"
#include "fakes/fake_hotkeys.hpp"
#include "hotkey.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"

namespace {

using hotkey::Key;

struct ParseCase {
    const char* text;
    std::optional<Key> key;
};

// Each row is parsed on its own; the table shows that parse accepts only a modifier list in the
// order Ctrl, Alt, Shift, Win with no repeats and at least one of Ctrl, Alt or Win, followed by
// one key. That key can be a digit, a capital letter, a backquote (192), Space (32) or F1 to F24
// (112 to 135). It rejects lowercase, empty parts, leading zeros, overflowing numbers, other key
// names and non-ASCII text.
TEST(HotkeyParse, TableOfTexts) {
    const ParseCase cases[] = {
        {"Ctrl+Alt+`", Key{hotkey::mod_control | hotkey::mod_alt, 192}},
        {"Shift+Win+P", Key{hotkey::mod_shift | hotkey::mod_win, 'P'}},
        {"Alt+F12", Key{hotkey::mod_alt, 123}},
        {"Win+F24", Key{hotkey::mod_win, 135}},
        {"Ctrl+F1", Key{hotkey::mod_control, 112}},
        {"Ctrl+Space", Key{hotkey::mod_control, 32}},
        {"Ctrl+0", Key{hotkey::mod_control, '0'}},
        {"Ctrl+Alt+Shift+Win+Z", Key{15, 'Z'}},
        {"", std::nullopt},
        {"A", std::nullopt},
        {"Shift+A", std::nullopt},
        {"Ctrl+a", std::nullopt},
        {"Alt+Ctrl+A", std::nullopt},
        {"Win+Shift+P", std::nullopt},
        {"Ctrl+Ctrl+A", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F01", std::nullopt},
        {"Ctrl+F99999999999", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"+A", std::nullopt},
        {"Ctrl++", std::nullopt},
        {"Ctrl+Tab", std::nullopt},
        {"ctrl+A", std::nullopt},
        {"Ctrl+space", std::nullopt},
        {"Ctrl+\xC3\xA9", std::nullopt},
    };
    // SCOPED_TRACE labels any failure with the row's text, since the loop would otherwise hide
    // which case broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hotkey::parse(c.text), c.key);
    }
}

TEST(HotkeyFmt, WritesModifiersInOrderThenTheKey) {
    // The order comes from fmt and not from how the bits were combined: Win|Control still writes
    // Ctrl before Win.
    EXPECT_EQ((Key{hotkey::mod_win | hotkey::mod_control, 'Q'}).fmt(), "Ctrl+Win+Q");
    EXPECT_EQ((Key{hotkey::mod_alt, 192}).fmt(), "Alt+`");
    EXPECT_EQ((Key{hotkey::mod_alt, 32}).fmt(), "Alt+Space");
    EXPECT_EQ((Key{hotkey::mod_alt, 135}).fmt(), "Alt+F24");
}

// The normaliser relies on parse accepting every text fmt writes.
TEST(HotkeyRoundTrip, ParseOfFmtGivesTheKey) {
    // These are the same key codes the parse table accepts: Space, backquote, the ten digits, the
    // 26 letters and the 24 function keys 112 to 135.
    std::vector<std::uint16_t> keys{32, 192};
    for (std::uint16_t k = '0'; k <= '9'; ++k) keys.push_back(k);
    for (std::uint16_t k = 'A'; k <= 'Z'; ++k) keys.push_back(k);
    for (std::uint16_t k = 112; k <= 135; ++k) keys.push_back(k);
    // All four modifiers together make 15 (see the table), so 0 to 15 covers every mix. Mixes with
    // only Shift, or with none, are skipped because parse rejects them.
    for (std::uint32_t mods = 0; mods < 16; ++mods) {
        if ((mods & (hotkey::mod_control | hotkey::mod_alt | hotkey::mod_win)) == 0) continue;
        for (const auto k : keys) {
            const Key key{mods, k};
            SCOPED_TRACE(key.fmt());
            EXPECT_EQ(hotkey::parse(key.fmt()), key);
        }
    }
}

// The modifier bits used by every registration case below.
constexpr std::uint32_t ctrl_alt = hotkey::mod_control | hotkey::mod_alt;

// register_shortcut registers the key found at the same physical place as on a US keyboard. With
// the AZERTY layout, Q is registered as 'A' and ` as 0xDE.
TEST(HotkeyRegister, KeysByTheirPlaceOnAUsKeyboard) {
    struct Case {
        const char* text;
        bool azerty;
        std::uint32_t virtual_key;
    };
    const Case cases[] = {
        {"Ctrl+Alt+Q", false, 'Q'},   {"Ctrl+Alt+Q", true, 'A'},  // the key in the US Q place (scan 0x10)
        {"Ctrl+Alt+A", true, 'Q'},    {"Ctrl+Alt+M", true, 0xBC}, {"Ctrl+Alt+`", false, 0xC0},
        {"Ctrl+Alt+`", true, 0xDE},   {"Ctrl+Alt+X", true, 'X'},  // nothing at its place: the key itself
        {"Ctrl+Alt+Space", true, 32}, {"Ctrl+Alt+F5", true, 116},
    };
    // A fresh service is used per case, so `registered` holds only that case's combination.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.azerty ? " on AZERTY" : " on US"));
        fakes::FakeHotkeyService service;
        const auto layout = c.azerty ? fakes::FakeKeyboardLayout::azerty() : fakes::FakeKeyboardLayout::us();
        EXPECT_EQ(hotkey::register_shortcut(service, layout, hotkey::parse(c.text)), hotkey::Status::On);
        // Every case expects the modifiers with 0x4000 added, so the flag is set by
        // register_shortcut itself and not taken from the text.
        EXPECT_EQ(service.registered, fakes::FakeHotkeyService::Combination(ctrl_alt | 0x4000, c.virtual_key));
    }
}

// Digits run 2 to 11 with '0' after '9', as on the number row. Keys with no place in the table
// give 0. Space still registers as 32 on AZERTY, which shows that a 0 means the key itself is
// used.
TEST(HotkeyUsScanCodes, Rows) {
    EXPECT_EQ(hotkey::us_scan_code('1'), 2u);
    EXPECT_EQ(hotkey::us_scan_code('9'), 10u);
    EXPECT_EQ(hotkey::us_scan_code('0'), 11u);
    EXPECT_EQ(hotkey::us_scan_code('P'), 0x19u);
    EXPECT_EQ(hotkey::us_scan_code('L'), 0x26u);
    EXPECT_EQ(hotkey::us_scan_code('M'), 0x32u);
    EXPECT_EQ(hotkey::us_scan_code(32), 0u);
    EXPECT_EQ(hotkey::us_scan_code(135), 0u);
}

// held_by_others makes the fake refuse that combination. The result is Taken plus one diagnostic
// line naming the shortcut and the system's message.
TEST(HotkeyRegister, TakenAndCleared) {
    testing_support::DiagCapture diag;
    fakes::FakeHotkeyService service;
    const auto layout = fakes::FakeKeyboardLayout::us();
    service.held_by_others.insert({ctrl_alt | 0x4000, 'Q'});
    EXPECT_EQ(hotkey::register_shortcut(service, layout, hotkey::parse("Ctrl+Alt+Q")), hotkey::Status::Taken);
    EXPECT_EQ(
        diag.lines(),
        (std::vector<std::string>{"Windows refused the peek shortcut Ctrl+Alt+Q: Hot key is already registered.\n"}));
    EXPECT_EQ(hotkey::register_shortcut(service, layout, hotkey::parse("Ctrl+Alt+W")), hotkey::Status::On);
    // Clearing, or a text that doesn't parse, unregisters and answers off.
    EXPECT_EQ(hotkey::register_shortcut(service, layout, hotkey::parse("")), hotkey::Status::Off);
    EXPECT_FALSE(service.registered);
    EXPECT_EQ(hotkey::register_shortcut(service, layout, hotkey::parse("Shift+Q")), hotkey::Status::Off);
    // Four calls made four unregisters, so each call unregisters once whatever it goes on to
    // return.
    EXPECT_EQ(service.unregisters, 4);
}

// set_status stores the status in the shortcut's state and emits "peek" only when the value
// differs from the stored one.
TEST(HotkeyStatus, PeekEventOnlyOnAChange) {
    shell::App app;
    std::vector<std::string> events;
    app.add_event_sink([&](const std::string& name, const shell::Json& payload) {
        if (name == "peek") events.push_back(payload.dump());
    });
    hotkey::Shortcut shortcut;
    // A new Shortcut starts Off, so setting Off emits nothing; the repeated On at the end emits
    // nothing either.
    hotkey::set_status(app, shortcut, hotkey::Status::Off);
    hotkey::set_status(app, shortcut, hotkey::Status::Taken);
    hotkey::set_status(app, shortcut, hotkey::Status::On);
    hotkey::set_status(app, shortcut, hotkey::Status::On);
    EXPECT_EQ(events, (std::vector<std::string>{R"({"status":"taken"})", R"({"status":"on"})"}));
    EXPECT_EQ(shortcut.state.lock()->status, hotkey::Status::On);
}

// request_reread stores the new key and posts to the recorded thread only once the state is ready
// and the key differs from what was last posted. A failed post is returned as the error and
// remembered.
TEST(HotkeyReread, PostsOnlyWhenReadyAndAfterAFailedPost) {
    hotkey::Shortcut shortcut(hotkey::parse("Ctrl+Alt+Q"));
    std::vector<std::uint32_t> posts;
    bool fail = false;
    const hotkey::Poster post = [&](std::uint32_t thread) -> util::Result<void> {
        posts.push_back(thread);
        if (fail) return util::Error{"queue full"};
        return {};
    };
    // Before the thread is ready the shortcut is only stored; its first registration reads it.
    EXPECT_TRUE(hotkey::request_reread(shortcut, hotkey::parse("Ctrl+Alt+W"), post));
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(shortcut.state.lock()->key, hotkey::parse("Ctrl+Alt+W"));
    {
        auto held = shortcut.state.lock();
        held->ready = true;
        held->thread_id = 77;
    }
    // Same key as stored: no post.
    EXPECT_TRUE(hotkey::request_reread(shortcut, hotkey::parse("Ctrl+Alt+W"), post));
    EXPECT_TRUE(posts.empty());
    fail = true;
    // E differs, so it posts to thread 77; the poster fails and the error text comes back
    // unchanged.
    const auto failed = hotkey::request_reread(shortcut, hotkey::parse("Ctrl+Alt+E"), post);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "queue full");
    // The same shortcut again: the failed post is made up for.
    fail = false;
    EXPECT_TRUE(hotkey::request_reread(shortcut, hotkey::parse("Ctrl+Alt+E"), post));
    // E was posted by the previous call, so this one posts nothing. That leaves exactly the failed
    // post and its make-up, both to 77.
    EXPECT_TRUE(hotkey::request_reread(shortcut, hotkey::parse("Ctrl+Alt+E"), post));
    EXPECT_EQ(posts, (std::vector<std::uint32_t>{77, 77}));
}

using Kind = platform::HotkeyMessage::Kind;

// The hotkey thread over a fake queue, stopped and joined at the end.
class HotkeyThreadTest : public ::testing::Test {
protected:
    // The shortcut's poster goes to the fake service's post_reread. manage hands the shortcut to
    // the app, which apply reaches through settings_changed with only the app. The lambda copies
    // layout because the default argument is a temporary that ends when start returns.
    void start(std::optional<Key> key, const fakes::FakeKeyboardLayout& layout = fakes::FakeKeyboardLayout::us()) {
        shortcut =
            std::make_shared<hotkey::Shortcut>(key, [this](std::uint32_t id) { return service.post_reread(id); });
        app.manage(shortcut);
        thread = std::thread([this, layout] { hotkey::run(app, *shortcut, service, layout, [this] { ++presses; }); });
    }
    // A test that joins the thread itself leaves it unjoinable, so only a still-running loop is
    // sent Stopped and joined here.
    void TearDown() override {
        if (!thread.joinable()) return;
        service.send({Kind::Stopped, 0});
        thread.join();
    }
    // The same record is passed as both arguments. The settings test below still sees an unchanged
    // taken shortcut retried, so equal arguments do not block the change.
    void apply(const std::string& text) {
        settings::Settings record = settings::Settings::defaults();
        record.peekHotkey = text;
        hotkey::settings_changed(app, record, record);
    }

    shell::App app;
    // Records each app event as "name payload" and lets the test wait until a given count has
    // arrived.
    fakes::EventLog events{app};
    fakes::FakeHotkeyService service;
    std::shared_ptr<hotkey::Shortcut> shortcut;
    // Atomic because run calls the press callback on the hotkey thread while the test reads the
    // count on its own thread.
    std::atomic<int> presses{0};
    std::thread thread;
};

TEST_F(HotkeyThreadTest, RegistersByUsPositionAndTurnsPressesIntoPeeks) {
    // On a French keyboard the US Q position (scan 0x10) is the key labelled A.
    start(hotkey::parse("Ctrl+Alt+Q"), fakes::FakeKeyboardLayout::azerty());
    // The first event is the status from the thread's first registration.
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(service.registered, (fakes::FakeHotkeyService::Combination{ctrl_alt | 0x4000, 'A'}));
    // The Other message must neither count as a press nor emit anything. The two presses reach the
    // callback, and the only event remains the first "on".
    service.send({Kind::Other, 0});
    service.send({Kind::Pressed, 0});
    service.send({Kind::Pressed, 0});
    ASSERT_TRUE(testing_support::wait_for([&] { return presses.load() == 2; }));
    EXPECT_EQ(events.all(), (std::vector<std::string>{R"(peek {"status":"on"})"}));
}

TEST_F(HotkeyThreadTest, ShortcutStoredBeforeTheThreadIsReadyIsItsFirstRegistration) {
    hotkey::Shortcut early(hotkey::parse("Ctrl+Alt+Q"));
    // A re-read asked for before the thread runs only stores the shortcut.
    EXPECT_TRUE(hotkey::request_reread(early, hotkey::parse("Ctrl+Alt+W"), [](std::uint32_t) -> util::Result<void> {
        ADD_FAILURE() << "posted before the thread was ready";
        return {};
    }));
    // The key stored by the early request, W, replaces Q and is what the thread registers first.
    start(early.state.lock()->key);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(service.registered, (fakes::FakeHotkeyService::Combination{ctrl_alt | 0x4000, 'W'}));
    // Once running, the thread records its id from the fake service in the shared state. That id
    // is what later posts are sent to.
    EXPECT_EQ(shortcut->state.lock()->thread_id, 7u);
}

TEST_F(HotkeyThreadTest, TakenThenFreeThenClearedThroughSettingsChanges) {
    testing_support::DiagCapture diag;
    service.held_by_others.insert({ctrl_alt | 0x4000, 'Q'});
    start(hotkey::parse("Ctrl+Alt+Q"));
    ASSERT_TRUE(events.wait_for(1));
    // The same taken shortcut sent again is tried again; a status that stays emits nothing.
    apply("Ctrl+Alt+Q");
    // The retry logs a second refusal but emits no event, because the status stays Taken. The test
    // therefore waits on the diagnostics instead.
    ASSERT_TRUE(testing_support::wait_for([&] { return diag.lines().size() == 2; }));
    apply("Ctrl+Alt+W");
    ASSERT_TRUE(events.wait_for(2));
    apply("");
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.all(), (std::vector<std::string>{R"(peek {"status":"taken"})", R"(peek {"status":"on"})",
                                                      R"(peek {"status":"off"})"}));
    // Clearing the text unregistered the shortcut and turned the status Off.
    EXPECT_FALSE(service.registered);
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{
                                "Windows refused the peek shortcut Ctrl+Alt+Q: Hot key is already registered.\n",
                                "Windows refused the peek shortcut Ctrl+Alt+Q: Hot key is already registered.\n"}));
}

TEST_F(HotkeyThreadTest, AFailedPostIsOneLineAndTheNextChangePostsAgain) {
    testing_support::DiagCapture diag;
    start(hotkey::parse("Ctrl+Alt+Q"));
    ASSERT_TRUE(events.wait_for(1));
    service.fail_post = true;
    apply("Ctrl+Alt+W");
    // Checked without waiting: the failed post is logged by apply on the test thread, as one line.
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "Asking the hotkey thread for the new peek shortcut failed: Invalid thread identifier.\n"}));
    service.fail_post = false;
    // The failure was remembered, so the next change posts again and the thread answers Off.
    apply("");
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.all().back(), R"(peek {"status":"off"})");
}

TEST_F(HotkeyThreadTest, AStoppedLoopIsOneLineAndOff) {
    testing_support::DiagCapture diag;
    start(hotkey::parse("Ctrl+Alt+Q"));
    ASSERT_TRUE(events.wait_for(1));
    // A Stopped message with a nonzero code ends run. run logs the code, then sets the status Off,
    // which emits the second event. The test joins the thread itself, so TearDown skips it.
    service.send({Kind::Stopped, -1});
    thread.join();
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{"The hotkey thread's message loop stopped (-1); the peek shortcut is off.\n"}));
    EXPECT_EQ(events.all(), (std::vector<std::string>{R"(peek {"status":"on"})", R"(peek {"status":"off"})"}));
}

}  // namespace
