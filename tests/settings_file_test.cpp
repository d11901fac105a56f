// settings.json: reading positions, loading with damaged files set aside, the exact
// text written, and the debounced writer.
#include <sys/stat.h>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "settings.hpp"
#include "settings/rename.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/thread.hpp"

namespace {

using namespace std::chrono_literals;
using settings::Settings;
namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct PositionCase {
    const char* name;
    std::string bytes;
    std::size_t line;
    std::size_t column;
};

TEST(SettingsParse, FailuresCarryLineAndByteColumn) {
    // The three BOM bytes are not counted. In "\xEF\xBB\xBF{\"blur\":\"x\"}", the quote opening
    // "x" is the ninth byte after the BOM, so the column is 9. "Utf16" passes an explicit length
    // of 6 because its embedded zero bytes would otherwise end the literal early.
    const PositionCase cases[] = {
        {"Empty", "", 1, 0},
        {"WhiteSpaceOnly", "  \n\t", 2, 1},
        {"BomOnly", "\xEF\xBB\xBF", 1, 0},
        {"TrailingText", "{}\n  x", 2, 3},
        {"SecondObject", "{} {}", 1, 4},
        // A value of the wrong type stops at its first byte, a repeated key at its closing
        // quote; the column counts that byte.
        {"WrongType", "{\n  \"clock24\": 1\n}", 2, 14},
        {"WrongTypeLongerValue", "{\n  \"startWithWindows\": null}", 2, 23},
        {"RepeatedKey", "{\"theme\":\"a\",\n\"theme\":\"b\"}", 2, 7},
        {"RepeatedKeyIndented", "{\n  \"blur\": 2,\n  \"blur\": 3}", 3, 8},
        {"RepeatedAfterNull", "{\"weatherPlace\": null, \"weatherPlace\": null}", 1, 37},
        {"ListElement", "{\"ratesQuotes\": [\"USD\", 1]}", 1, 25},
        {"ListNotAList", "{\"ratesQuotes\": \"USD\"}", 1, 17},
        {"ListMalformedAfterBadElement", "{\"railOrder\": [1, }", 1, 16},
        {"PlaceMember", "{\"weatherPlace\": {\"name\": \"Oslo\", \"latitude\": \"59\", \"longitude\": 10}}", 1, 47},
        {"PlaceRepeatedMember", "{\"weatherPlace\": {\"name\": \"a\", \"name\": \"b\"}}", 1, 37},
        {"PlaceNotAnObject", "{\"weatherPlace\": [1]}", 1, 18},
        {"BomCountsFromAfterIt", "\xEF\xBB\xBF{\"blur\":\"x\"}", 1, 9},
        {"Utf16", std::string("\xFF\xFE{\0}\0", 6), 1, 1},
        {"NullStartWithWindows", "{\"startWithWindows\":null}", 1, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting both fields at 99 means a parse that never fills them in shows up as a
        // mismatch, instead of passing by chance at zero.
        settings::ParseError where{99, 99};
        const auto r = settings::parse(c.bytes, &where);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(where.line, c.line);
        EXPECT_EQ(where.column, c.column);
    }
}

// A bare BOM, surrounding spaces, CR/LF and tabs are accepted around the object. An object with no
// keys yields a record equal to Settings{}, so every absent key takes its default.
TEST(SettingsParse, BomAndWhiteSpaceAroundAnObject) {
    for (const char* text : {"{}", "\xEF\xBB\xBF{}", " \r\n{ }\n\t "}) {
        const auto r = settings::parse(text);
        ASSERT_TRUE(r.has_value()) << r.error().text;
        EXPECT_EQ(*r, Settings{});
    }
}

// In these cases only the exact lowercase "rings" empties compactCards. Any other spelling, a
// null, a number, or a repeated usageStyle key leaves the default list holding "usage". A repeated
// usageStyle still parses, although repeated keys fail elsewhere. An explicit compactCards wins
// whether it comes before or after usageStyle.
TEST(SettingsParse, UsageStyleMigration) {
    struct Case {
        const char* json;
        std::vector<std::string> compact;
    };
    const Case cases[] = {
        {R"({"usageStyle":"rings"})", {}},
        {R"({"usageStyle":"Rings"})", {"usage"}},
        {R"({"usageStyle":"bars"})", {"usage"}},
        {R"({"usageStyle":"rings","compactCards":["usage","agents"]})", {"usage", "agents"}},
        {R"({"usageStyle":null})", {"usage"}},
        {R"({"usageStyle":3})", {"usage"}},
        {R"({"usageStyle":"rings","usageStyle":"rings"})", {"usage"}},
        {R"({"compactCards":["agents"],"usageStyle":"rings"})", {"agents"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = settings::parse(c.json);
        ASSERT_TRUE(r.has_value()) << r.error().text;
        EXPECT_EQ(r->compactCards, c.compact);
    }
}

// Each test gets a fresh temporary folder, and diag_ collects the diagnostic lines written while
// the test runs.
class SettingsLoad : public testing::Test {
protected:
    fs::path path() const { return dir_.path() / "settings.json"; }
    testing_support::TempDir dir_;
    testing_support::DiagCapture diag_;
};

// backup_path tries ".bad", then ".bad.1", ".bad.2" and so on, returning the first name with
// nothing there. Any existing entry counts as taken, including a directory. Here ".bad" is a file
// and ".bad.1" a folder, so ".bad.2" is chosen.
TEST_F(SettingsLoad, BackupPathTakesTheFirstFreeName) {
    EXPECT_EQ(settings::backup_path(path()), fs::path(path().string() + ".bad"));
    write(path().string() + ".bad", "");
    fs::create_directory(path().string() + ".bad.1");
    EXPECT_EQ(settings::backup_path(path()), fs::path(path().string() + ".bad.2"));
}

// rename_no_replace fails with file_exists when the target is taken and leaves both files
// untouched. Renaming onto a free name moves the contents across.
TEST_F(SettingsLoad, SettingAsideNeverReplacesABackup) {
    write(path(), "new");
    write(path().string() + ".bad", "old");
    const auto taken = settings::rename_no_replace(path(), path().string() + ".bad");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().code, std::errc::file_exists);
    EXPECT_EQ(*util::read_file(path()), "new");
    EXPECT_EQ(*util::read_file(path().string() + ".bad"), "old");
    ASSERT_TRUE(settings::rename_no_replace(path(), path().string() + ".bad.1").has_value());
    EXPECT_EQ(*util::read_file(path().string() + ".bad.1"), "new");
}

// With no path at all, load returns defaults, marks start_stated true and writes no diagnostic.
TEST_F(SettingsLoad, NoPathGivesDefaultsStated) {
    const auto loaded = settings::load(std::nullopt);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_TRUE(loaded.start_stated);
    EXPECT_TRUE(diag_.lines().empty());
}

// A missing file differs from a damaged one: defaults come back with start_stated false, nothing
// is logged and no backup is made.
TEST_F(SettingsLoad, MissingFileGivesDefaultsSilently) {
    const auto loaded = settings::load(path());
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_FALSE(loaded.start_stated);
    EXPECT_TRUE(diag_.lines().empty());
    EXPECT_FALSE(fs::exists(path().string() + ".bad"));
}

// start_stated is true only when the file names startWithWindows. When the key is absent,
// startWithWindows comes back true.
TEST_F(SettingsLoad, GoodFileIsNormalisedAndProbedForStartWithWindows) {
    struct Case {
        const char* json;
        bool stated;
        bool start;
    };
    const Case cases[] = {
        {R"({"focusMinutes":7})", false, true},
        {R"({"startWithWindows":false})", true, false},
        {R"({"startWithWindows":true,"focusMinutes":7})", true, true},
        {"\xEF\xBB\xBF {\"startWithWindows\":false} ", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        write(path(), c.json);
        const auto loaded = settings::load(path());
        EXPECT_EQ(loaded.start_stated, c.stated);
        EXPECT_EQ(loaded.settings.startWithWindows, c.start);
        // The expected value is 25 when focusMinutes is absent and 5 when it is present. So the 7
        // written in these cases is expected to load as 5.
        EXPECT_EQ(loaded.settings.focusMinutes,
                  25 - 20 * (std::string(c.json).find("focusMinutes") != std::string::npos));
    }
    EXPECT_TRUE(diag_.lines().empty());
}

struct DamagedCase {
    const char* name;
    std::string bytes;
    std::string reason;
};

// Cases run in one folder, and earlier backups stay there, so n tracks which name load should pick
// next: ".bad" for the first case, then ".bad.1", ".bad.2" and so on. In "InvalidUtf8", the lone
// lead byte 0xC3 is byte 11 of the line, matching its column.
TEST_F(SettingsLoad, DamagedFileIsSetAsideWithOneLine) {
    const DamagedCase cases[] = {
        {"Empty", "", "can't be parsed (line 1, column 0)"},
        {"WhiteSpace", "\n\n ", "can't be parsed (line 3, column 1)"},
        {"Trailing", "{}x", "can't be parsed (line 1, column 3)"},
        {"WrongType", "{\"theme\":1}", "can't be parsed (line 1, column 10)"},
        {"Repeated", "{\"blur\":1,\"blur\":1}", "can't be parsed (line 1, column 16)"},
        {"NullRequired", "{\"clock24\":null}", "can't be parsed (line 1, column 12)"},
        {"InvalidUtf8", "{\"theme\":\"\xC3\"}", "can't be parsed (line 1, column 11)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture made inside the loop holds only this case's lines, so each case can expect
        // exactly one.
        testing_support::DiagCapture lines;
        write(path(), c.bytes);
        const auto loaded = settings::load(path());
        EXPECT_EQ(loaded.settings, Settings{});
        // As with no path, a file that had to be set aside reports start_stated true.
        EXPECT_TRUE(loaded.start_stated);
        const fs::path backup =
            n == 0 ? fs::path(path().string() + ".bad") : fs::path(path().string() + ".bad." + std::to_string(n));
        ++n;
        EXPECT_EQ(lines.lines(),
                  std::vector<std::string>{path().string() + " " + c.reason +
                                           "; using the defaults. The file is kept as " + backup.string() + ".\n"});
        EXPECT_FALSE(fs::exists(path()));
        EXPECT_EQ(*util::read_file(backup), c.bytes) << "the damaged file is kept whole";
    }
}

// A folder at the settings path fails at reading rather than parsing, and the system's error text
// appears in parentheses. The folder itself is still moved to ".bad".
TEST_F(SettingsLoad, FolderInPlaceOfTheFileCantBeRead) {
    fs::create_directory(path());
    const auto loaded = settings::load(path());
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_TRUE(loaded.start_stated);
    EXPECT_EQ(diag_.lines(), std::vector<std::string>{path().string() +
                                                      " can't be read (Is a directory); using the "
                                                      "defaults. The file is kept as " +
                                                      path().string() + ".bad.\n"});
    EXPECT_TRUE(fs::is_directory(path().string() + ".bad"));
}

TEST_F(SettingsLoad, FailedRenameSaysSoAndLeavesTheFile) {
    // A name at the length limit has no room for ".bad", so the rename fails.
    const fs::path long_path = dir_.path() / (std::string(250, 's') + ".json");
    write(long_path, "");
    const auto loaded = settings::load(long_path);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_TRUE(loaded.start_stated);
    EXPECT_EQ(diag_.lines(), std::vector<std::string>{long_path.string() +
                                                      " can't be parsed (line 1, column 0); using "
                                                      "the defaults. Renaming it to " +
                                                      long_path.string() + ".bad failed: File name too long\n"});
    EXPECT_TRUE(fs::exists(long_path));
}

TEST(SettingsFileText, EveryAwkwardValue) {
    Settings s;
    s.ratesQuotes.clear();
    s.clockAt = settings::ClockAt{8, -16};
    s.secondZoneLabel = "a\"b\\c/\t\x01\xC3\xA9";
    s.ratesAmount = 1;
    s.weatherPlace = settings::Place{"Z\xC3\xBCrich", "", "CH", 47.37, -8.5};
    s.display = "\\\\.\\DISPLAY1";
    s.margin = -8;
    const std::string expected =
        "{\n"
        "  \"container\": \"glass\",\n  \"theme\": \"system\",\n  \"accent\": \"auto\",\n  \"tint\": \"auto\",\n"
        "  \"ink\": \"auto\",\n  \"transparency\": 68,\n  \"blur\": 32,\n  \"ripple\": 70,\n  \"radius\": 22,\n"
        "  \"border\": 12,\n  \"shadow\": \"soft\",\n  \"spacing\": 16,\n  \"font\": \"segoe\",\n"
        "  \"clock24\": true,\n  \"seconds\": false,\n  \"wallpaper\": \"own\",\n  \"wallpaperDaily\": false,\n"
        "  \"wallpaperDay\": null,\n  \"claudeUsage\": true,\n  \"claudeAgents\": false,\n"
        "  \"claudePrivacy\": false,\n  \"claudeStatusLine\": false,\n  \"warnAt\": 80,\n  \"nowPlaying\": true,\n"
        "  \"system\": true,\n  \"systemNetwork\": true,\n  \"focus\": true,\n  \"focusMinutes\": 25,\n"
        "  \"focusNotify\": true,\n  \"weather\": true,\n"
        "  \"weatherPlace\": {\n    \"name\": \"Z\xC3\xBCrich\",\n    \"region\": \"\",\n    \"country\": \"CH\",\n"
        "    \"latitude\": 47.37,\n    \"longitude\": -8.5\n  },\n"
        "  \"weatherUnit\": \"c\",\n  \"rates\": true,\n  \"ratesBase\": \"GBP\",\n  \"ratesQuotes\": [],\n"
        "  \"ratesAmount\": 1.0,\n  \"upNext\": true,\n  \"icsUrl\": \"\",\n  \"anchor\": \"edges\",\n"
        "  \"margin\": -8,\n"
        "  \"railOrder\": [\n    \"weather\",\n    \"usage\",\n    \"agents\",\n    \"playing\",\n    \"rates\",\n"
        "    \"upnext\",\n    \"system\"\n  ],\n"
        "  \"compactCards\": [\n    \"usage\"\n  ],\n  \"clock\": true,\n  \"secondZone\": \"\",\n"
        "  \"secondZoneLabel\": \"a\\\"b\\\\c/\\t\\u0001\xC3\xA9\",\n"
        "  \"clockAt\": {\n    \"x\": 8,\n    \"y\": -16\n  },\n"
        "  \"clickThrough\": true,\n  \"hideFullscreen\": true,\n  \"peekHotkey\": \"Ctrl+Alt+`\",\n"
        "  \"display\": \"\\\\\\\\.\\\\DISPLAY1\",\n  \"startWithWindows\": true,\n  \"autoUpdate\": true\n"
        "}";
    EXPECT_EQ(settings::file_text(s), expected);
    // And it reads back to the same record.
    EXPECT_EQ(*settings::parse(settings::file_text(s)), s);
}

// EXPECT_EQ on doubles demands a bit-exact round trip. Values such as 0.1 and 0.3 have no exact
// binary form, so file_text must write enough digits for parse to recover the same double.
TEST(SettingsFileText, NumbersReadBackExactly) {
    for (const double amount : {0.01, 0.1, 0.3, 123456.78, 1e12, 999999999999.99}) {
        Settings s;
        s.ratesAmount = amount;
        EXPECT_EQ(settings::parse(settings::file_text(s))->ratesAmount, amount);
    }
}

// Each take restarts a 300 ms wait from the time it is given. Checks every 10 ms reach only 100 ms
// past a take before the next one arrives, so nothing is due during the loop. The tenth take is at
// start+900 ms, so the deadline is start+1200 ms.
TEST(SettingsDebounce, TenRecordsHundredMillisecondsApartMakeOneSaveOfTheTenth) {
    settings::Debounce debounce;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    std::vector<Settings> saved;
    auto now = start;
    for (int i = 0; i < 10; ++i) {
        Settings s;
        s.blur = i;
        debounce.take(s, now);
        for (int step = 0; step < 10; ++step) {
            now += 10ms;
            if (auto due = debounce.due(now)) saved.push_back(*due);
        }
    }
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(debounce.deadline(), start + 900ms + 300ms);
    // The deadline is inclusive. One millisecond before it nothing is returned, and at it the
    // record from the last take (blur 9) comes back. Once handed over, the deadline is cleared.
    EXPECT_FALSE(debounce.due(start + 900ms + 299ms).has_value());
    const auto due = debounce.due(start + 900ms + 300ms);
    ASSERT_TRUE(due.has_value());
    EXPECT_EQ(due->blur, 9);
    EXPECT_FALSE(debounce.deadline().has_value());
    EXPECT_FALSE(debounce.due(start + 10h).has_value()) << "saved once";
}

// flush returns the pending record whatever the time and clears it. With nothing pending, it
// returns an empty optional, both before the first take and after a flush.
TEST(SettingsDebounce, FlushHandsOverThePendingRecord) {
    settings::Debounce debounce;
    EXPECT_FALSE(debounce.flush().has_value());
    Settings s;
    s.theme = "dusk";
    debounce.take(s, std::chrono::steady_clock::time_point{});
    EXPECT_EQ(debounce.flush()->theme, "dusk");
    EXPECT_FALSE(debounce.flush().has_value());
}

class SettingsWriter : public testing::Test {
protected:
    // The "made" folder does not exist beforehand, so a save here must create the parent folder.
    fs::path path() const { return dir_.path() / "made" / "settings.json"; }

    // Waits for the thread to end, failing rather than hanging.
    static void join_within(std::jthread& thread, std::chrono::seconds limit, std::atomic<bool>& done) {
        // done is set by the thread's lambda after run_writer returns. Polling it every 5 ms lets
        // the helper stop at the limit and fail the assertion, joining only once the thread has
        // finished.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(done.load()) << "the writer did not end";
        thread.join();
    }

    testing_support::TempDir dir_;
    testing_support::DiagCapture diag_;
};

// After two sends and a close, the writer ends with the file holding exactly the second record's
// text. This happens without waiting for a debounce delay to pass in real time. The file's
// permission bits are expected to be 0600: read and write for the owner, nothing for group or
// others.
TEST_F(SettingsWriter, ClosedChannelSavesThePendingRecordOwnerOnly) {
    auto channel = std::make_shared<settings::Channel>(util::Keep::Newest);
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        settings::run_writer(channel, path());
        done = true;
    });
    Settings first;
    first.blur = 1;
    Settings second;
    second.blur = 2;
    channel->send(first);
    channel->send(second);
    channel->close();
    join_within(writer, 10s, done);
    EXPECT_EQ(*util::read_file(path()), settings::file_text(second));
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(diag_.lines().empty());
}

// Without closing, the file should appear once the debounce delay passes. The poll allows up to
// ten seconds before reading.
TEST_F(SettingsWriter, SavesAfterTheDelayWithoutClosing) {
    auto channel = std::make_shared<settings::Channel>(util::Keep::Newest);
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        settings::run_writer(channel, path());
        done = true;
    });
    Settings s;
    s.theme = "morning";
    channel->send(s);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(path()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*util::read_file(path()), settings::file_text(s));
    channel->close();
    join_within(writer, 10s, done);
}

TEST_F(SettingsWriter, FailedSaveIsOneLineAndTheNextRecordIsSavedInFull) {
    // A file where the folder should be makes the save fail.
    write(dir_.path() / "made", "");
    auto channel = std::make_shared<settings::Channel>(util::Keep::Newest);
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        settings::run_writer(channel, path());
        done = true;
    });
    channel->send(Settings{});
    channel->close();
    join_within(writer, 10s, done);
    const auto lines = diag_.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with a start position of 0 can only match at the beginning, so this checks that the
    // line starts with the prefix.
    EXPECT_EQ(lines[0].rfind("Saving the settings failed: ", 0), 0u) << lines[0];

    // Once the blocking file is removed, a direct save creates the folder and writes the full
    // default text, so the earlier failure leaves nothing in the way.
    fs::remove(dir_.path() / "made");
    ASSERT_TRUE(settings::save(path(), Settings{}).has_value());
    EXPECT_EQ(*util::read_file(path()), settings::file_text(Settings{}));
}

TEST_F(SettingsWriter, LeftoverTemporaryFileIsReused) {
    fs::create_directories(path().parent_path());
    // The leftover is 100000 bytes, far longer than the settings text. The save must still succeed
    // with no stray trailing bytes in the result, and the ".tmp" name is gone afterwards.
    write(path().string() + ".tmp", std::string(100000, 'x'));
    ASSERT_TRUE(settings::save(path(), Settings{}).has_value());
    EXPECT_EQ(*util::read_file(path()), settings::file_text(Settings{}));
    EXPECT_FALSE(fs::exists(path().string() + ".tmp"));
}

}  // namespace
