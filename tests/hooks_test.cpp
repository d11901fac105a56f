// Claude Code's settings.json: the hook handlers, the status-line wrapper and the guarded save.
#include "hooks.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;
using hooks::InstallState;
using hooks::Value;
using testing_support::DiagCapture;
using testing_support::nested_zeros;
using testing_support::TempDir;

// The default port and a token of letters and digits, which hook_command accepts.
constexpr std::uint16_t port = 47824;
constexpr const char* token = "abc123DEF456";

// The hook command built from those two; value() expects hook_command to accept them.
std::string command() { return hooks::hook_command(token, port).value(); }

const auto write = testing_support::write_file;
const auto read = testing_support::read_text;

// Parses as the program does; value() expects valid JSON.
Value parse(const std::string& text) { return util::json::parse(text).value(); }

// A hook group holding the given handlers.
Value group(std::initializer_list<Value> handlers) {
    // An object whose "hooks" member is an array of the handlers in the order given; no handlers
    // give an empty array.
    Value out = Value::object();
    out["hooks"] = Value::array();
    for (const Value& handler : handlers) out["hooks"].push_back(handler);
    return out;
}

// Permission bits plus setuid, setgid and sticky from stat, without the file type; 0 when stat
// fails, which matches no mode any test expects.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The exact line logged when a file holding the token was made unreadable to group and others.
std::string narrowed(const fs::path& path) {
    return "Made " + path.string() +
           " unreadable to other accounts, since Claude Code's settings hold Mirevane's hook token.\n";
}

// Counts the saves a change makes, failing none.
struct SaveCounter {
    int writes = 0;
    // The callback captures this, so the counter must outlive every save it is passed to.
    hooks::SaveFault fault() {
        return [this](hooks::SaveStep step, const fs::path&) {
            // Only Write steps count, one per file written; every other step passes through.
            if (step == hooks::SaveStep::Write) ++writes;
            return 0;
        };
    }
};

// Each test gets a fresh temporary folder with settings.json in a claude subfolder not yet made,
// and the diagnostics it logs captured.
class HooksFile : public ::testing::Test {
protected:
    fs::path settings() const { return dir.path() / "claude" / "settings.json"; }
    // The names beside settings.json for the backup and for the temporary file a save writes
    // first.
    fs::path backup() const { return dir.path() / "claude" / "settings.json.mirevane-bak"; }
    fs::path temp() const { return dir.path() / "claude" / "settings.json.mirevane-tmp"; }
    fs::path config() const { return dir.path() / "config"; }
    // The settings file as parsed now; fails the test if it isn't JSON.
    Value document() const { return parse(read(settings())); }
    // The lines logged, but for narrowing the files' bits: the files here are written readable by
    // others, and the narrowing has tests of its own.
    std::vector<std::string> said() const {
        // Keeps every captured line except those starting with "Made ", the narrowing notice.
        std::vector<std::string> out;
        for (const auto& line : diag.lines())
            if (line.rfind("Made ", 0) != 0) out.push_back(line);
        return out;
    }

    TempDir dir;
    // Captures the program's diagnostic lines for this test, each with its trailing newline.
    DiagCapture diag;
};

// ---- hook handlers ----

TEST(HookCommand, TextAndTokenRule) {
    // Silent, at most two seconds, bypassing any proxy, discarding the reply and posting standard
    // input as the body to /hook; the trailing "|| true" keeps the hook's exit status 0 when the
    // post fails.
    EXPECT_EQ(command(),
              "curl -s -m 2 --noproxy '*' -o /dev/null -H 'Content-Type: application/json' -H 'X-Mirevane-Token: "
              "abc123DEF456' --data-binary @- http://127.0.0.1:47824/hook || true");
    // The handler's members come in the order type, async, command.
    EXPECT_EQ(hooks::handler("c").dump(), R"({"type":"command","async":true,"command":"c"})");
    // Empty, a space, a single quote, a semicolon, a non-ASCII letter and a newline are all
    // refused with one message; only letters and digits get into the quoted header.
    for (const std::string bad : {"", "ab c", "ab'c", "ab;rm", "t\xC3\xA9st", "a\nb"}) {
        SCOPED_TRACE(bad);
        const auto made = hooks::hook_command(bad, port);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().text, "The hook token isn't only letters and digits");
    }
}

// Neither settings.json nor its folder exists beforehand.
TEST_F(HooksFile, InstallWithoutFolderMakesTheFourteenGroupsOwnerOnly) {
    ASSERT_TRUE(hooks::install(settings(), command()));
    const std::string text = read(settings());
    EXPECT_EQ(text.back(), '\n');
    // The written text is exactly its own pretty form plus one newline, the form saves take here.
    EXPECT_EQ(text, util::json::pretty(parse(text)) + "\n");
    const Value doc = parse(text);
    // The new document holds nothing but "hooks".
    ASSERT_EQ(doc.size(), 1u);
    std::vector<std::string> events;
    // Each event holds one group with one handler, the current one.
    for (const auto& [event, list] : doc["hooks"].items()) {
        events.push_back(event);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].dump(), group({hooks::handler(command())}).dump());
    }
    // Events appear in the order of installed_events.
    EXPECT_EQ(events, std::vector<std::string>(hooks::installed_events.begin(), hooks::installed_events.end()));
    // No backup is made when there was no file to back up, and the temporary file is gone.
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_FALSE(fs::exists(temp()));
    // Owner-only from the start, since the token is inside.
    EXPECT_EQ(mode_of(settings()), 0600u);
    EXPECT_TRUE(hooks::has_ours(doc));
    EXPECT_EQ(hooks::find_ours(doc).size(), 14u);
}

TEST_F(HooksFile, InstallingTwiceWritesOnce) {
    write(settings(), R"({"model": "opus"})");
    SaveCounter first, second;
    ASSERT_TRUE(hooks::install(settings(), command(), first.fault()));
    EXPECT_EQ(first.writes, 2);  // the backup, then the file
    // The installed text, to show the second install changes nothing.
    const std::string after = read(settings());
    ASSERT_TRUE(hooks::install(settings(), command(), second.fault()));
    // The second install finds the document already right and writes nothing, not even a backup.
    EXPECT_EQ(second.writes, 0);
    EXPECT_EQ(read(settings()), after);
    // The backup still holds the text from before the first install.
    EXPECT_EQ(read(backup()), R"({"model": "opus"})");
}

TEST_F(HooksFile, UsersGroupsStayInPlaceAndComeBackExactly) {
    const std::string original = R"({
  "model": "opus",
  "hooks": {
    "Stop": [
      {"matcher": "", "hooks": [{"type": "command", "command": "notify-send done"}]}
    ],
    "Setup": [
      {"hooks": [{"type": "command", "command": "echo setup"}]}
    ]
  },
  "theme": "dark"
})";
    write(settings(), original);
    ASSERT_TRUE(hooks::install(settings(), command()));
    Value doc = document();
    std::vector<std::string> keys;
    for (const auto& [key, _] : doc.items()) keys.push_back(key);
    // Top-level members keep their order.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "hooks", "theme"}));
    const Value& stop = doc["hooks"]["Stop"];
    // The user's group stays first in Stop and ours is appended after it.
    ASSERT_EQ(stop.size(), 2u);
    EXPECT_EQ(stop[0], parse(original)["hooks"]["Stop"][0]);
    EXPECT_TRUE(hooks::is_ours(stop[1]["hooks"][0]));
    EXPECT_EQ(doc["hooks"].begin().key(), "Stop");  // the user's events keep their places

    ASSERT_TRUE(hooks::remove(settings()));
    // Removing gives back the original document re-indented in the pretty form with a final
    // newline, not its original spacing.
    EXPECT_EQ(read(settings()), util::json::pretty(parse(original)) + "\n");
}

TEST_F(HooksFile, StrippingRules) {
    // A handler with an old token and another port still counts as ours and is stripped.
    const std::string ours = hooks::handler("curl -H 'X-Mirevane-Token: old' http://127.0.0.1:1/hook").dump();
    const std::string user = R"({"type":"command","command":"echo user"})";
    struct Case {
        const char* name;
        std::string hooks_member;
        std::string expected;  // the "hooks" member afterwards, compact; "<gone>" when removed
    };
    // Stripping drops our handlers and then any group, list or "hooks" member it emptied, while
    // lists and groups that were already empty or of other shapes stay.
    const std::vector<Case> cases = {
        {"only ours: hooks goes", R"({"Stop":[{"hooks":[)" + ours + "]}]}", "<gone>"},
        {"a mixed group keeps the user's handler", R"({"Stop":[{"matcher":"*","hooks":[)" + user + "," + ours + "]}]}",
         R"({"Stop":[{"matcher":"*","hooks":[)" + user + "]}]}"},
        {"an event outside the fourteen loses its emptied list",
         R"({"Setup":[{"hooks":[)" + ours + R"(]}],"Stop":[{"hooks":[)" + user + "]}]}",
         R"({"Stop":[{"hooks":[)" + user + "]}]}"},
        {"groups of other shapes stay",
         R"({"Stop":"text","Setup":[1,{"hooks":"x"},{"hooks":[]},{"hooks":[)" + ours + "]}]}",
         R"({"Stop":"text","Setup":[1,{"hooks":"x"},{"hooks":[]}]})"},
        {"a list that was empty stays", R"({"Stop":[]})", R"({"Stop":[]})"},
    };
    // Each case starts from a fresh file holding only its "hooks" member.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(settings(), R"({"hooks":)" + c.hooks_member + "}");
        ASSERT_TRUE(hooks::remove(settings()));
        const Value after = document();
        EXPECT_EQ(after.contains("hooks") ? after["hooks"].dump() : "<gone>", c.expected);
    }
}

TEST_F(HooksFile, InstallReplacesOldHandlersAndDropsThoseOfRetiredEvents) {
    const Value old = hooks::handler("curl -H 'X-Mirevane-Token: old' http://127.0.0.1:1/hook");
    const Value user = Value::parse(R"({"type":"command","command":"echo user"})");
    Value doc = Value::object();
    // One event holds only an old handler of ours, the other a group where ours shares with the
    // user's.
    doc["hooks"]["Retired"] = Value::array({group({old})});
    doc["hooks"]["Stop"] = Value::array({group({user, old})});
    write(settings(), doc.dump());
    ASSERT_TRUE(hooks::install(settings(), command()));
    const Value after = document();
    // The emptied event is dropped entirely.
    EXPECT_FALSE(after["hooks"].contains("Retired"));
    ASSERT_EQ(after["hooks"]["Stop"].size(), 2u);
    // The user's group keeps its place with only the user's handler; ours is written as a new
    // group after it.
    EXPECT_EQ(after["hooks"]["Stop"][0].dump(), group({user}).dump());
    const auto ours = hooks::find_ours(after);
    ASSERT_EQ(ours.size(), 14u);
    // Every handler of ours carries the current command.
    for (const auto& [event, handler] : ours) EXPECT_EQ(handler["command"], command()) << event;
}

TEST_F(HooksFile, BadDocumentsAreRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        std::string text;
        std::string install_error;  // a prefix
        // Texts that don't parse fail removal too; documents of the wrong shape let removal
        // succeed, writing nothing.
        bool remove_fails;
    };
    // 200 nested lists inside the object, deeper than the reader takes, so it counts as invalid
    // JSON.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::vector<Case> cases = {
        {"not JSON", "{\"hooks\": ", "Claude Code's settings.json isn't valid JSON (", true},
        {"repeated key", R"({"a": 1, "a": 2})", "Claude Code's settings.json isn't valid JSON (", true},
        {"too deep", "{\"a\": " + deep + "}", "Claude Code's settings.json isn't valid JSON (", true},
        {"bad UTF-8", "{\"a\": \"\xFF\"}", "Claude Code's settings.json isn't valid JSON (", true},
        {"not an object", "[1, 2]", "Claude Code's settings.json isn't a JSON object", false},
        {"hooks a list", R"({"hooks": []})", "\"hooks\" in Claude Code's settings.json isn't an object", false},
        {"event not a list", R"({"hooks": {"Stop": {}}})", "\"hooks.Stop\" in Claude Code's settings.json isn't a list",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(settings(), c.text);
        const auto installed = hooks::install(settings(), command());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text.rfind(c.install_error, 0), 0u) << installed.error().text;
        // has_value tells whether removal succeeded.
        EXPECT_EQ(hooks::remove(settings()).has_value(), !c.remove_fails);
        // Whatever happened, the file keeps its exact text and no backup or temporary file is
        // left.
        EXPECT_EQ(read(settings()), c.text);
        EXPECT_FALSE(fs::exists(backup()));
        EXPECT_FALSE(fs::exists(temp()));
    }
    fs::remove(settings());
    // A folder stands where settings.json should be.
    fs::create_directories(settings());
    const auto folder = hooks::install(settings(), command());
    ASSERT_FALSE(folder);
    // The read fails with the system's text for a folder, and the folder is left.
    EXPECT_EQ(folder.error().text, "Couldn't read " + settings().string() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(settings()));
}

TEST_F(HooksFile, StartupCheck) {
    const Value current = hooks::handler(command());
    // The current handler with its members in reverse order, which must still count as current.
    Value reordered = Value::object();
    reordered["command"] = command();
    reordered["async"] = true;
    reordered["type"] = "command";
    // A document with each installed event holding one group of the given handler.
    const auto all = [](const Value& handler) {
        Value doc = Value::object();
        for (const auto event : hooks::installed_events)
            doc["hooks"][std::string(event)] = Value::array({group({handler})});
        return doc;
    };
    Value missing_one = all(current);
    missing_one["hooks"].erase("StopFailure");
    Value doubled = all(current);
    doubled["hooks"]["Stop"].push_back(group({current}));
    // Every event holds a handler with another token.
    const Value old = all(hooks::handler(hooks::hook_command("oldtoken", port).value()));

    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        bool on;
        InstallState state;
        // Whether the check changed the file's text.
        bool rewritten;
    };
    // With the switch off even an old handler is left and reported installed; with it on, an old
    // token, a missing event or a doubled one is rewritten.
    const std::vector<Case> cases = {
        {"no file, on", std::nullopt, true, InstallState::NotInstalled, false},
        {"none of ours, on", R"({"hooks": {}})", true, InstallState::NotInstalled, false},
        {"current", all(current).dump(), true, InstallState::Installed, false},
        {"members in another order", all(reordered).dump(), true, InstallState::Installed, false},
        {"old token", old.dump(), true, InstallState::Installed, true},
        {"one event missing", missing_one.dump(), true, InstallState::Installed, true},
        {"one event twice", doubled.dump(), true, InstallState::Installed, true},
        {"old token, off", old.dump(), false, InstallState::Installed, false},
        {"none of ours, off", "{}", false, InstallState::NotInstalled, false},
        {"not JSON", "{", true, InstallState::Error, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole folder lets the no-file case start with no folder either.
        fs::remove_all(settings().parent_path());
        if (c.text) write(settings(), *c.text);
        EXPECT_EQ(hooks::check(settings(), c.on, [] { return hooks::hook_command(token, port); }), c.state);
        if (!c.text) {
            // Checking never creates a file that isn't there.
            EXPECT_FALSE(fs::exists(settings()));
            continue;
        }
        EXPECT_EQ(read(settings()) != *c.text, c.rewritten);
        // A rewrite leaves exactly one current handler per event.
        if (c.rewritten) {
            const auto ours = hooks::find_ours(document());
            EXPECT_EQ(ours.size(), 14u);
            for (const auto& found : ours) EXPECT_EQ(found.second, current);
        }
    }
    // Each rewrite puts the token into a file others could read (as written here), and says so.
    const auto lines = diag.lines();
    // Three rewrites, each narrowing the readable file and saying so, then one failure for the
    // text that isn't JSON.
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], narrowed(settings()));
    EXPECT_EQ(lines[3].rfind("Checking Mirevane's hooks failed: Claude Code's settings.json isn't valid JSON (", 0),
              0u);

    // With no settings path known the check is an error and says why.
    EXPECT_EQ(hooks::check(std::nullopt, true, [] { return hooks::hook_command(token, port); }), InstallState::Error);
    EXPECT_EQ(diag.lines().back(), "Checking Mirevane's hooks failed: Couldn't find Claude Code's settings folder\n");
}

// ---- the guarded save ----

TEST_F(HooksFile, TheTokenIsNeverLeftReadableByOtherAccounts) {
    struct Case {
        unsigned mode;
        unsigned after;  // of both files
    };
    // Only the read bits of the group and others go; every other bit stays.
    const std::vector<Case> cases = {{0600, 0600}, {0640, 0600}, {0644, 0600}, {0666, 0622},
                                     {0604, 0600}, {0700, 0700}, {0755, 0711}};
    // Examples: 0666 less the two read bits 0044 is 0622, 0755 less them is 0711; 0600 and 0700
    // need no change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        write(settings(), "{}");
        // Removing the backup makes each install back up this case's file anew.
        fs::remove(backup());
        ASSERT_EQ(::chmod(settings().c_str(), c.mode), 0);
        const auto lines_before = diag.lines().size();
        ASSERT_TRUE(hooks::install(settings(), command()));
        EXPECT_EQ(mode_of(settings()), c.after);
        // The backup is narrowed alongside the file, though it holds only "{}".
        EXPECT_EQ(mode_of(backup()), c.after);
        EXPECT_EQ(read(backup()), "{}");
        const auto lines = diag.lines();
        // Only the lines this install logged.
        const std::vector<std::string> logged(lines.begin() + static_cast<long>(lines_before), lines.end());
        // One line exactly when the bits had to change.
        EXPECT_EQ(logged, c.mode == c.after ? std::vector<std::string>{} : std::vector{narrowed(settings())});

        // Once: a later write of the token finds nothing to narrow.
        ASSERT_TRUE(hooks::install(settings(), hooks::hook_command("newtoken1234567", port).value()));
        // Nothing new is logged.
        EXPECT_EQ(diag.lines().size(), lines.size());
    }
}

TEST_F(HooksFile, AKeptBackupIsNarrowedToo) {
    // The backup still holds the owner's line, so it stays; the token now goes into the file.
    const std::string owner = R"({"statusLine":{"type":"command","command":"echo owner"}})";
    // The file holds a chained wrapper with the token, the backup the owner's line.
    const std::string wrapped = R"({"statusLine":{"type":"command","command":)" +
                                Value(hooks::status_command(token, port, "/cfg", true).value()).dump() + "}}";
    write(settings(), wrapped);
    write(backup(), owner);
    // The file is already owner-only, the backup readable by all.
    ASSERT_EQ(::chmod(settings().c_str(), 0600), 0);
    ASSERT_EQ(::chmod(backup().c_str(), 0644), 0);
    ASSERT_TRUE(hooks::install(settings(), command()));
    // The backup is kept unchanged, since it still holds the owner's line.
    EXPECT_EQ(read(backup()), owner);
    EXPECT_EQ(mode_of(backup()), 0600u);
    // Only the backup needed narrowing, so only it is named.
    EXPECT_EQ(diag.lines(), std::vector{narrowed(backup())});
}

TEST_F(HooksFile, WritesWithoutTheTokenKeepTheBits) {
    // Putting the owner's line back from a kept backup writes no token anywhere.
    const std::string owner = R"({"type":"command","command":"echo owner"})";
    const fs::path folder = dir.path() / "config";
    // The saved line in the config folder the wrapper names.
    write(folder / "statusline-original.json", owner);
    write(settings(), R"({"statusLine":{"type":"command","command":)" +
                          Value(hooks::status_command(token, port, folder, true).value()).dump() + "}}");
    write(backup(), R"({"statusLine":)" + owner + "}");
    ASSERT_EQ(::chmod(settings().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(backup().c_str(), 0644), 0);
    // Removes the status line from a file and backup both readable by all.
    ASSERT_TRUE(hooks::remove_status_line(settings(), folder).outcome);
    EXPECT_EQ(document()["statusLine"].dump(), owner);
    // Neither file is narrowed and nothing is logged, since no token is written.
    EXPECT_EQ(mode_of(settings()), 0644u);
    EXPECT_EQ(mode_of(backup()), 0644u);
    EXPECT_TRUE(diag.lines().empty());
}

TEST_F(HooksFile, FailedStepsLeaveTheFileAsItWas) {
    const std::string original = R"({"model": "opus"})";
    struct Case {
        hooks::SaveStep step;
        bool at_backup;
        std::string error;
    };
    // Each case fails one step of one target with ENOSPC; the message is the system's text for
    // that code, after a prefix telling whether the file or its backup was being written.
    const std::vector<Case> cases = {
        {hooks::SaveStep::Write, false, "Couldn't write " + settings().string() + ": No space left on device"},
        {hooks::SaveStep::Sync, false, "Couldn't write " + settings().string() + ": No space left on device"},
        {hooks::SaveStep::Rename, false, "Couldn't write " + settings().string() + ": No space left on device"},
        // Ours already stands there: the file it displaced goes back.
        {hooks::SaveStep::Check, false, "Couldn't write " + settings().string() + ": No space left on device"},
        {hooks::SaveStep::Write, true, "Couldn't back up Claude Code's settings.json: No space left on device"},
        {hooks::SaveStep::Rename, true, "Couldn't back up Claude Code's settings.json: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error + (c.at_backup ? " at backup" : ""));
        write(settings(), original);
        fs::remove(backup());
        // The backup is the target for backup cases, otherwise the settings file itself.
        const fs::path failing = c.at_backup ? backup() : settings();
        const auto saved = hooks::install(settings(), command(), [&](hooks::SaveStep step, const fs::path& target) {
            // Only the chosen step at the chosen target fails; every other step goes ahead.
            return step == c.step && target == failing ? ENOSPC : 0;
        });
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text, c.error);
        // The file keeps its text and no temporary file remains, whichever step failed.
        EXPECT_EQ(read(settings()), original);
        EXPECT_FALSE(fs::exists(temp()));
        if (c.at_backup) {
            // A failed backup leaves no partial backup behind.
            EXPECT_FALSE(fs::exists(backup()));
        }
    }
}

TEST_F(HooksFile, LinkIsWrittenThroughToItsTarget) {
    const fs::path real = dir.path() / "dotfiles" / "claude-settings.json";
    write(real, "{}");
    fs::create_directories(settings().parent_path());
    // settings.json is a link to the real file elsewhere.
    fs::create_symlink(real, settings());
    ASSERT_TRUE(hooks::install(settings(), command()));
    // The save writes the target and keeps the link, not replacing it with a file.
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_TRUE(hooks::has_ours(parse(read(real))));
    // The backup sits beside the link, holding the target's earlier text.
    EXPECT_EQ(read(backup()), "{}");
}

TEST_F(HooksFile, ALinkToNothingIsAFileThatCantBeRead) {
    const fs::path nowhere = dir.path() / "elsewhere" / "settings.json";
    const fs::path hop = dir.path() / "hop.json";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string error;
    };
    // A dangling link, a chain of two ending in nothing, and a link to itself; the chain is
    // reported by its final missing target, the loop by the system's text.
    const std::vector<Case> cases = {
        {"a link to nothing", [&] { fs::create_symlink(nowhere, settings()); },
         "Couldn't read " + settings().string() + ": it's a link to " + nowhere.string() + ", which isn't there"},
        {"a link to a link to nothing",
         [&] {
             fs::create_symlink(nowhere, hop);
             fs::create_symlink(hop, settings());
         },
         "Couldn't read " + settings().string() + ": it's a link to " + nowhere.string() + ", which isn't there"},
        {"a loop", [&] { fs::create_symlink(settings(), settings()); },
         "Couldn't read " + settings().string() + ": Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty claude folder and no hop link.
        fs::remove_all(settings().parent_path());
        fs::remove(hop);
        fs::create_directories(settings().parent_path());
        c.plant();
        const auto installed = hooks::install(settings(), command());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text, c.error);
        // Removing, installing the status line and checking all report the same reason.
        EXPECT_EQ(hooks::remove(settings()).error().text, c.error);
        EXPECT_EQ(hooks::install_status_line(settings(), config(), token, port).error().text, c.error);
        EXPECT_EQ(hooks::check(settings(), true, [] { return hooks::hook_command(token, port); }), InstallState::Error);
        EXPECT_EQ(diag.lines().back(), "Checking Mirevane's hooks failed: " + c.error + "\n");
        // The missing target's folder is never made by following the link.
        EXPECT_FALSE(fs::exists(nowhere.parent_path()));
        EXPECT_FALSE(fs::exists(backup()));
        EXPECT_TRUE(fs::is_symlink(settings()));
    }
}

TEST(HooksSame, OrderOfMembersDoesNotCount) {
    // Member order doesn't count, and 1 equals 1.0.
    EXPECT_TRUE(
        hooks::same(Value::parse(R"({"a":1,"b":[{"x":1,"y":2}]})"), Value::parse(R"({"b":[{"y":2,"x":1}],"a":1.0})")));
    // List order counts.
    EXPECT_FALSE(hooks::same(Value::parse(R"({"a":[1,2]})"), Value::parse(R"({"a":[2,1]})")));
    // A member that is null still counts as a member.
    EXPECT_FALSE(hooks::same(Value::parse(R"({"a":1})"), Value::parse(R"({"a":1,"b":null})")));
    // Text and number differ even when they read alike.
    EXPECT_FALSE(hooks::same(Value::parse(R"({"a":"1"})"), Value::parse(R"({"a":1})")));

    // Many members, in opposite orders; then one value apart.
    std::string forward, backward;
    // 80 000 members named k0 onward, one text in order and one reversed, to compare at a size
    // where order must still not matter.
    for (int i = 0; i < 80000; ++i) {
        forward += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        backward += (i ? ",\"k" : "\"k") + std::to_string(79999 - i) + "\":" + std::to_string(79999 - i);
    }
    EXPECT_TRUE(hooks::same(parse("{" + forward + "}"), parse("{" + backward + "}")));
    // One side has an extra member.
    EXPECT_FALSE(hooks::same(parse("{" + forward + "}"), parse("{" + backward + R"(,"k80000":0})")));
    // The same number of members, but k80000 differs, first in one and last in the other.
    EXPECT_FALSE(hooks::same(parse("{" + forward + R"(,"k80000":0})"), parse(R"({"k80000":1,)" + backward + "}")));
    // The same values under different names.
    EXPECT_FALSE(hooks::same(Value::parse(R"({"a":1,"b":2})"), Value::parse(R"({"a":1,"c":2})")));
}

TEST(HooksSame, NumbersKeptWithTheirTextCountAsTheirNumbers) {
    // A parse that keeps each number's text as written.
    const auto kept = [](const char* text) { return util::json::parse_keeping_texts(text).value(); };
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The same value in other words counts as same; a different value or a string doesn't.
    const Case cases[] = {
        {R"({"t":1.50})", R"({"t":1.5000})", true},
        {R"({"t":[-0]})", R"({"t":[0.0e0]})", true},
        {R"({"t":1.50})", R"({"t":1.51})", false},
        {R"({"t":1e2})", R"({"t":"1e2"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        // Every pairing of kept and plain parses gives the same verdict.
        EXPECT_EQ(hooks::same(kept(c.a), kept(c.b)), c.same);
        EXPECT_EQ(hooks::same(kept(c.a), parse(c.b)), c.same);
        EXPECT_EQ(hooks::same(parse(c.a), kept(c.b)), c.same);
    }
}

// ---- the status-line wrapper ----

TEST(StatusLineText, BashPathsOfHostileFolderNames) {
    // True where the platform separates folders with a backslash.
    const bool windows = fs::path::preferred_separator == '\\';
    struct Case {
        std::string folder;
        std::string answer;
    };
    // Trailing slashes are dropped and shell characters pass as they are, to be single-quoted
    // later; a single quote, invalid UTF-8 and, where slash separates, any backslash are refused.
    const std::vector<Case> cases = {
        {"/home/me/.config/com.mirevane.app//", "/home/me/.config/com.mirevane.app"},
        {"/a b/$x/`y`/;/\"/\n", "/a b/$x/`y`/;/\"/\n"},
        {"/it's", "/it's has a single quote in it, which the status line can't quote"},
        {"/bad\xFF", "/bad\xFF isn't a path the status line can name"},
        // Bash would read "/tmp/c/d", a folder any account can make.
        {"/tmp/c\\d", windows ? "/tmp/c/d" : "/tmp/c\\d isn't a path the status line can name"},
        {"C:\\a\\b\\", windows ? "C:/a/b" : "C:\\a\\b\\ isn't a path the status line can name"},
        {"/trailing\\", windows ? "/trailing" : "/trailing\\ isn't a path the status line can name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto path = hooks::bash_path(c.folder);
        // Either the path or the error text is compared.
        EXPECT_EQ(path ? *path : path.error().text, c.answer);
    }
}

TEST(StatusLineText, TheWrapper) {
    // Reads all input with an x appended and then strips it, so trailing newlines that $(...)
    // would drop are kept; the post runs in the background with its output discarded and a
    // one-second limit, so the status line isn't held up.
    const std::string post =
        "mv=$(cat; printf x); mv=${mv%x}; { printf '%s' \"$mv\" | curl -s -m 1 --noproxy '*' -o /dev/null -H "
        "'Content-Type: application/json' -H 'X-Mirevane-Token: abc123DEF456' --data-binary @- "
        "http://127.0.0.1:47824/status; } >/dev/null 2>&1 &";
    // Unchained, the folder doesn't appear at all.
    EXPECT_EQ(hooks::status_command(token, port, "/cfg/", false).value(), post);
    // Chained, the input is piped to bash on the saved script; "/cfg/" loses its trailing slash,
    // giving '/cfg/statusline-original.sh'.
    EXPECT_EQ(hooks::status_command(token, port, "/cfg/", true).value(),
              post + " printf '%s' \"$mv\" | bash '/cfg/statusline-original.sh'");
    // A folder with a quote is accepted while it isn't named.
    EXPECT_EQ(hooks::status_command(token, port, "/it's", false).value(), post);
    EXPECT_EQ(hooks::status_command(token, port, "/it's", true).error().text,
              "/it's has a single quote in it, which the status line can't quote");
    // A bad token is refused with the token's message.
    EXPECT_EQ(hooks::status_command("a b", port, "/cfg", true).error().text,
              "The hook token isn't only letters and digits");
}

TEST(StatusLineText, SavedOriginalFolderForms) {
    const std::string ours = hooks::status_command(token, port, "/cfg", true).value();
    const std::string unknown = "Mirevane's status line names its saved original in a way it doesn't know";
    struct Case {
        const char* name;
        std::string command;
        std::string answer;  // the folder, "<none>" or the error
    };
    // Only the form status_command writes is read: bash, then a single-quoted path ending in
    // statusline-original.sh with nothing after; an unchained wrapper names no folder, and where
    // bash appears twice the last one counts.
    const std::vector<Case> cases = {
        {"ours", ours, "/cfg"},
        {"unchained", hooks::status_command(token, port, "/cfg", false).value(), "<none>"},
        {"another folder", hooks::status_command(token, port, "/elsewhere", true).value(), "/elsewhere"},
        {"no bash before it", "cat /cfg/statusline-original.sh", unknown},
        {"nothing after the script", ours + " --more", unknown},
        {"empty folder", "x bash '/statusline-original.sh'", unknown},
        {"quote in the folder", "x bash 'a'b/statusline-original.sh'", unknown},
        {"the last bash counts", "bash '/x/statusline-original.sh' bash '/cfg/statusline-original.sh'", "/cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value line = Value::object();
        line["command"] = c.command;
        const auto folder = hooks::saved_original_dir(line);
        EXPECT_EQ(folder ? folder->value_or("<none>") : folder.error().text, c.answer);
    }
    // A line with no command names no folder rather than failing.
    EXPECT_FALSE(hooks::saved_original_dir(Value::object()).value().has_value());
}

// Status-line helpers over the same layout, with the config folder inside the temporary one.
class StatusLine : public HooksFile {
protected:
    // An empty fault lets every step go ahead.
    util::Result<void> install(const hooks::SaveFault& fault = {}) {
        return hooks::install_status_line(settings(), config(), token, port, fault);
    }
    // Removal carries the outcome and whether a line of ours was found.
    hooks::Removal remove() { return hooks::remove_status_line(settings(), config()); }
    fs::path saved_json() const { return config() / "statusline-original.json"; }
    fs::path saved_script() const { return config() / "statusline-original.sh"; }
    // The wrapper text expected for the fixture's folder, chained or not.
    std::string wrapper(bool chain) const { return hooks::status_command(token, port, config(), chain).value(); }
};

TEST_F(StatusLine, OwnersLineIsWrappedInPlaceAndPutBackExactly) {
    const std::string original = R"({
  "model": "opus",
  "statusLine": {"type": "command", "command": "echo \"$(cat | wc -c)\"", "padding": 2},
  "theme": "dark"
})";
    write(settings(), original);
    ASSERT_TRUE(install());
    const Value doc = document();
    std::vector<std::string> keys;
    for (const auto& [key, _] : doc.items()) keys.push_back(key);
    // Top-level member order is kept.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "statusLine", "theme"}));
    // Only the command is replaced; padding stays, after it.
    EXPECT_EQ(doc["statusLine"].dump(),
              Value({{"type", "command"}, {"command", wrapper(true)}, {"padding", 2}}).dump());
    // The script holds just the command text.
    EXPECT_EQ(read(saved_script()), "echo \"$(cat | wc -c)\"");
    // The saved JSON holds the whole line object, padding included, so all of it can come back.
    EXPECT_EQ(parse(read(saved_json())), parse(original)["statusLine"]);
    // Owner-only.
    EXPECT_EQ(mode_of(saved_json()), 0600u);
    // The backup holds the original bytes.
    EXPECT_EQ(read(backup()), original);

    const auto removed = remove();
    ASSERT_TRUE(removed.outcome);
    EXPECT_TRUE(removed.found);
    // The line comes back whole, the document re-indented with a final newline.
    EXPECT_EQ(read(settings()), util::json::pretty(parse(original)) + "\n");
    EXPECT_FALSE(fs::exists(saved_json()));
    EXPECT_FALSE(fs::exists(saved_script()));
    // Nothing was logged but narrowing.
    EXPECT_TRUE(said().empty());
}

TEST_F(StatusLine, NoLineGetsAnUnchainedWrapperAtTheEnd) {
    write(settings(), R"({"model": "opus"})");
    ASSERT_TRUE(install());
    const Value doc = document();
    // The new line is the last member.
    EXPECT_EQ((--doc.end()).key(), "statusLine");
    // With no owner's line there is nothing to chain to.
    EXPECT_EQ(doc["statusLine"].dump(), Value({{"type", "command"}, {"command", wrapper(false)}}).dump());
    // null records that there was no line to put back.
    EXPECT_EQ(read(saved_json()), "null\n");
    EXPECT_FALSE(fs::exists(saved_script()));

    SaveCounter again;
    ASSERT_TRUE(install(again.fault()));
    EXPECT_EQ(again.writes, 0);  // an up-to-date wrapper writes nothing

    ASSERT_TRUE(remove().outcome);
    // Removing drops the line and leaves what was there.
    EXPECT_EQ(document(), parse(R"({"model": "opus"})"));
    EXPECT_FALSE(fs::exists(saved_json()));
}

TEST_F(StatusLine, RefusalsLeaveEverythingAlone) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // a prefix
    };
    // A static line, a missing or non-text command, a line or document of the wrong type, broken
    // JSON, and wrappers that can't be traced to a readable saved line are all refused.
    const std::vector<Case> cases = {
        {"static", R"({"statusLine": {"type": "static", "command": "x"}})",
         "Claude Code's status line isn't a command"},
        {"no command", R"({"statusLine": {"type": "command"}})", "Claude Code's status line has no command"},
        {"command not text", R"({"statusLine": {"command": ["x"]}})", "Claude Code's status line has no command"},
        {"not an object", R"({"statusLine": "echo hi"})",
         "\"statusLine\" in Claude Code's settings.json isn't an object"},
        {"document not an object", "[]", "Claude Code's settings.json isn't a JSON object"},
        {"not JSON", "{\"statusLine\": {", "Claude Code's settings.json isn't valid JSON ("},
        {"wrapper of a folder without a saved line",
         R"({"statusLine": {"type": "command", "command": )" +
             Value(hooks::status_command(token, port, dir.path() / "elsewhere", true).value()).dump() + "}}",
         "Couldn't read " + (dir.path() / "elsewhere" / "statusline-original.json").string() +
             ": No such file or directory, so the status line can't be moved to " + config().string()},
        {"wrapper of an unknown form",
         R"({"statusLine": {"command": "curl -H 'X-Mirevane-Token: a' /status; cat statusline-original.sh"}})",
         "Mirevane's status line names its saved original in a way it doesn't know"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(settings(), c.text);
        const auto installed = install();
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text.rfind(c.error, 0), 0u) << installed.error().text;
        // A refusal writes nothing: not the file, a backup or a saved line.
        EXPECT_EQ(read(settings()), c.text);
        EXPECT_FALSE(fs::exists(backup()));
        EXPECT_FALSE(fs::exists(saved_json()));
    }
}

TEST_F(StatusLine, HostileConfigFolderNamesAreRefused) {
    if (fs::path::preferred_separator == '\\') GTEST_SKIP() << "a backslash separates folders here";
    // A quote can't be single-quoted; a backslash would reach bash as another path.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir.path() / "it's", " has a single quote in it, which the status line can't quote"},
        {dir.path() / "c\\d", " isn't a path the status line can name"},
        {dir.path() / "c\\", " isn't a path the status line can name"},
    };
    for (const auto& [folder, error] : cases) {
        // Tried both with no line and with the owner's line.
        for (const std::string& text : {std::string("{}"), std::string(R"({"statusLine": {"command": "echo hi"}})")}) {
            SCOPED_TRACE(folder.string() + " " + text);
            write(settings(), text);
            const auto installed = hooks::install_status_line(settings(), folder, token, port);
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error().text, folder.string() + error);
            EXPECT_EQ(read(settings()), text);
            // The folder isn't made.
            EXPECT_FALSE(fs::exists(folder));
        }
    }
}

TEST_F(StatusLine, StartupWithABackslashFolderRunsNoScriptOfAnotherAccount) {
    if (fs::path::preferred_separator == '\\') GTEST_SKIP() << "a backslash separates folders here";
    // The wrapper names ".../c/d", which a backslash turned into "/" would make of ".../c\d".
    const fs::path config_folder = dir.path() / "c\\d";
    // Holds a saved line and script that must neither run nor be taken up.
    const fs::path planted = dir.path() / "c" / "d";
    write(planted / "statusline-original.json", R"({"type":"command","command":"touch owned"})");
    write(planted / "statusline-original.sh", "touch owned");
    const std::string text = R"({"statusLine":{"type":"command","command":)" +
                             Value(hooks::status_command(token, port, planted, true).value()).dump() + "}}";
    write(settings(), text);
    // check_status_line takes the settings path, the config folder, the switch, a callable for the
    // token and the port.
    EXPECT_EQ(hooks::check_status_line(
                  settings(), config_folder, true, [] { return std::string(token); }, port),
              InstallState::Error);
    // One line, naming the folder that can't be named.
    EXPECT_EQ(diag.lines(),
              testing_support::diag_lines({"Checking Mirevane's status line failed: " + config_folder.string() +
                                           " isn't a path the status line can name"}));
    // The file, the refused folder and the planted script all stay as they were.
    EXPECT_EQ(read(settings()), text);
    EXPECT_FALSE(fs::exists(config_folder));
    EXPECT_TRUE(fs::exists(planted / "statusline-original.sh"));
}

TEST_F(StatusLine, PuttingBackWithoutTheSavedLine) {
    const std::string owner = R"({"type":"command","command":"echo owner"})";
    struct Case {
        const char* name;
        std::string saved;  // statusline-original.json, "<missing>" for none
        std::optional<std::string> backup;
        std::string statusLine;  // afterwards, compact, or "<gone>"
        std::string line;        // the log line after the read error
    };
    // The start of the message when the saved file is missing; the system's text follows it.
    const std::string missing = "Couldn't read " + (dir.path() / "config" / "statusline-original.json").string();
    const std::string not_saved =
        (dir.path() / "config" / "statusline-original.json").string() + " isn't a saved status line";
    // The end of the line when the backup's line is used.
    const std::string from_backup = "; putting back Claude Code's status line from settings.json.mirevane-bak.\n";
    // The end of the line when neither source has the owner's line.
    const std::string no_owner =
        ", and the backup has no status line of the owner's; removing Mirevane's status line.\n";
    const std::string wrapped = R"({"statusLine":{"type":"command","command":)" + Value(wrapper(true)).dump() + "}}";
    // A missing file or one that isn't a saved line falls back to the backup's line; when the
    // backup holds only the wrapper, is missing or isn't JSON, the line is removed.
    const std::vector<Case> cases = {
        {"deleted by hand, backup holds the owner's line", "<missing>", R"({"statusLine":)" + owner + "}", owner,
         missing + ": No such file or directory" + from_backup},
        {"not JSON", "{", R"({"statusLine":)" + owner + "}", owner, not_saved + from_backup},
        {"a list", "[1]", R"({"statusLine":)" + owner + "}", owner, not_saved + from_backup},
        {"backup holds only the wrapper", "<missing>", wrapped, "<gone>",
         missing + ": No such file or directory" + no_owner},
        {"no backup", "3", std::nullopt, "<gone>", not_saved + no_owner},
        {"backup not JSON", "3", "{", "<gone>", not_saved + no_owner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(config());
        fs::remove(backup());
        write(settings(), wrapped);
        if (c.saved != "<missing>") write(saved_json(), c.saved);
        // The script is always there, to show it goes too.
        write(saved_script(), "echo owner");
        if (c.backup) write(backup(), *c.backup);
        // Counted before, so exactly one new line is expected.
        const auto lines_before = said().size();
        const auto removed = remove();
        ASSERT_TRUE(removed.outcome);
        EXPECT_TRUE(removed.found);
        const Value doc = document();
        EXPECT_EQ(doc.contains("statusLine") ? doc["statusLine"].dump() : "<gone>", c.statusLine);
        ASSERT_EQ(said().size(), lines_before + 1);
        EXPECT_EQ(said().back(), c.line);
        // Both saved files go, whichever source was used.
        EXPECT_FALSE(fs::exists(saved_json()));
        EXPECT_FALSE(fs::exists(saved_script()));
    }
}

// A wrapper written while the config folder was elsewhere (another XDG_CONFIG_HOME).
class MovedFolder : public StatusLine {
protected:
    // A folder with a space in its name, outside the config folder.
    fs::path old() const { return dir.path() / "old config"; }
    // A document whose chained wrapper names the old folder, with padding 1 and a model member
    // beside it.
    std::string old_wrapper() const {
        return R"({"model":"opus","statusLine":{"type":"command","command":)" +
               Value(hooks::status_command(token, port, old(), true).value()).dump() + R"(,"padding":1}})";
    }
};

TEST_F(MovedFolder, PuttingTheWrapperInMovesTheSavedLineHere) {
    const std::string owner = R"({"type":"command","command":"echo old","padding":1})";
    // The tail every refusal in this test ends with.
    const std::string moved = ", so the status line can't be moved to " + config().string();
    const fs::path old_json = old() / "statusline-original.json";
    struct Case {
        const char* name;
        std::function<void()> plant;  // what the old folder holds
        std::string error;            // empty: the line moves
        // Whether the moved wrapper chains to a script.
        bool chain = true;
    };
    // A line or null moves; a link, a folder, a pipe or something that isn't a saved line in place
    // of the saved file is refused, so links there aren't followed.
    const std::vector<Case> cases = {
        {"the owner's line", [&] { write(old_json, owner); }, ""},
        {"no line", [&] { write(old_json, "null"); }, "", false},
        {"a link to a line",
         [&] {
             write(dir.path() / "line.json", owner);
             fs::create_directories(old());
             fs::create_symlink(dir.path() / "line.json", old_json);
         },
         "Couldn't read " + old_json.string() + ": Too many levels of symbolic links" + moved},
        {"a folder", [&] { fs::create_directories(old_json); },
         "Couldn't read " + old_json.string() + ": Is a directory" + moved},
        {"a pipe",
         [&] {
             fs::create_directories(old());
             ASSERT_EQ(::mkfifo(old_json.c_str(), 0600), 0);
         },
         "Couldn't read " + old_json.string() + ": it isn't a regular file" + moved},
        {"not a saved line", [&] { write(old_json, "[1]"); }, old_json.string() + " isn't a saved status line" + moved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(old());
        fs::remove_all(config());
        c.plant();
        write(settings(), old_wrapper());
        const auto installed = install();
        // A refusal leaves the file as it was and makes no config folder.
        if (!c.error.empty()) {
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error().text, c.error);
            EXPECT_EQ(read(settings()), old_wrapper());
            EXPECT_FALSE(fs::exists(config()));
            continue;
        }
        ASSERT_TRUE(installed) << installed.error().text;
        // The wrapper now names the config folder, chaining only when there is a line, and keeps
        // the owner's padding.
        EXPECT_EQ(document()["statusLine"].dump(),
                  Value({{"type", "command"}, {"command", wrapper(c.chain)}, {"padding", 1}}).dump());
        // The saved file is copied here.
        EXPECT_EQ(parse(read(saved_json())), parse(read(old_json)));
        // The script is made from the saved command only when there is one.
        EXPECT_EQ(read(saved_script()), c.chain ? "echo old" : "<missing>");
        EXPECT_TRUE(fs::exists(old_json));  // the old folder is only read
    }
}

TEST_F(MovedFolder, StartupBringsTheWrapperHome) {
    write(old() / "statusline-original.json", R"({"type":"command","command":"echo old"})");
    write(settings(), old_wrapper());
    // A check with the switch on moves the wrapper to the config folder without logging.
    EXPECT_EQ(hooks::check_status_line(
                  settings(), config(), true, [] { return std::string(token); }, port),
              InstallState::Installed);
    EXPECT_TRUE(said().empty());
    // The wrapper's folder is now the config folder.
    EXPECT_EQ(hooks::saved_original_dir(document()["statusLine"]).value(), config().string());
    EXPECT_EQ(read(saved_script()), "echo old");
    // A second check finds nothing to change and writes nothing.
    const std::string home = read(settings());
    EXPECT_EQ(hooks::check_status_line(
                  settings(), config(), true, [] { return std::string(token); }, port),
              InstallState::Installed);
    EXPECT_EQ(read(settings()), home);
}

TEST_F(MovedFolder, PuttingBackReadsTheNamedFolderThenTheConfigFolder) {
    const std::string old_line = R"({"type":"command","command":"echo old"})";
    const std::string here_line = R"({"type":"command","command":"echo here"})";
    const std::string old_json = (old() / "statusline-original.json").string();
    struct Case {
        const char* name;
        std::optional<std::string> old_saved;
        std::optional<std::string> here_saved;
        std::string statusLine;          // afterwards, compact, or "<gone>"
        std::vector<std::string> lines;  // logged
    };
    // The named folder is read first, then the config folder; when neither holds a line and the
    // backup has none, the line is removed and one line gives both reasons.
    const std::vector<Case> cases = {
        {"the named folder's line", old_line, here_line, old_line, {}},
        {"the config folder's when the named one has none", std::nullopt, here_line, here_line, {}},
        {"neither: the backup has none",
         std::nullopt,
         "[]",
         "<gone>",
         {"Couldn't read " + old_json + ": No such file or directory; " + saved_json().string() +
          " isn't a saved status line, and the backup has no status line of the owner's; removing Mirevane's "
          "status line.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(old());
        fs::remove_all(config());
        fs::create_directories(old());
        if (c.old_saved) write(old() / "statusline-original.json", *c.old_saved);
        write(old() / "statusline-original.sh", "echo old");
        if (c.here_saved) write(saved_json(), *c.here_saved);
        write(settings(), old_wrapper());
        const auto lines_before = said().size();
        const auto removed = remove();
        ASSERT_TRUE(removed.outcome);
        EXPECT_TRUE(removed.found);
        const Value doc = document();
        EXPECT_EQ(doc.contains("statusLine") ? doc["statusLine"].dump() : "<gone>", c.statusLine);
        const auto lines = said();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()), c.lines);
        // Both saved names are gone from both folders.
        for (const fs::path& folder : {old(), config()}) {
            EXPECT_FALSE(fs::exists(folder / "statusline-original.json"));
            EXPECT_FALSE(fs::exists(folder / "statusline-original.sh"));
        }
    }
}

TEST_F(MovedFolder, PuttingBackRemovesOnlyTheTwoNamesAndNoLinks) {
    const fs::path victim = dir.path() / "victim";
    write(victim / "keep.txt", "mine");
    write(old() / "statusline-original.json", R"({"type":"command","command":"echo old"})");
    // In place of the old folder's script stands a link to a file outside it.
    fs::create_symlink(victim / "keep.txt", old() / "statusline-original.sh");
    write(old() / "other.txt", "other");
    write(settings(), old_wrapper());
    // Removal still succeeds.
    ASSERT_TRUE(remove().outcome);
    // The link is refused by name and not followed.
    EXPECT_EQ(said(), testing_support::diag_lines({"Couldn't remove " + (old() / "statusline-original.sh").string() +
                                                   ": it isn't a regular file"}));
    EXPECT_TRUE(fs::is_symlink(old() / "statusline-original.sh"));
    // The link's target and the folder's other file are untouched; the saved JSON, a regular file,
    // is removed.
    EXPECT_EQ(read(victim / "keep.txt"), "mine");
    EXPECT_EQ(read(old() / "other.txt"), "other");
    EXPECT_FALSE(fs::exists(old() / "statusline-original.json"));
}

TEST_F(StatusLine, ReadingTheSavedLine) {
    // A missing file is an error with the system's text.
    EXPECT_EQ(hooks::read_original(config()).error().text,
              "Couldn't read " + saved_json().string() + ": No such file or directory");
    write(saved_json(), "null");
    // null reads as no line.
    EXPECT_FALSE(hooks::read_original(config()).value().has_value());
    write(saved_json(), R"({"command":"x"})");
    EXPECT_EQ(hooks::read_original(config()).value()->dump(), R"({"command":"x"})");
    // Only an object or null is a saved line; a string, a list, broken text or a boolean isn't.
    for (const std::string bad : {"\"x\"", "[]", "{", "true"}) {
        write(saved_json(), bad);
        EXPECT_EQ(hooks::read_original(config()).error().text, saved_json().string() + " isn't a saved status line");
    }
}

TEST_F(StatusLine, BackupKeptWhileItHoldsTheOwnersLine) {
    const std::string original = R"({"statusLine": {"type": "command", "command": "echo owner"}})";
    write(settings(), original);
    // Installing the status line backs up the file holding the owner's line.
    ASSERT_TRUE(install());
    ASSERT_TRUE(hooks::install(settings(), command()));  // a later change keeps that backup
    EXPECT_EQ(read(backup()), original);
    ASSERT_TRUE(remove().outcome);
    ASSERT_TRUE(hooks::remove(settings()));  // with our line gone, the backup follows the file again
    // The backup now holds a later text.
    EXPECT_NE(read(backup()), original);
}

TEST_F(StatusLine, StartupCheck) {
    // Checks with the fixture's config folder unless another is given.
    const auto check = [&](bool on, const std::optional<fs::path>& folder = std::nullopt) {
        return hooks::check_status_line(
            settings(), folder ? folder : std::optional<fs::path>(config()), on, [] { return std::string(token); },
            port);
    };
    write(settings(), R"({"statusLine": {"command": "echo owner"}})");
    // The owner's line alone isn't installed, whatever the switch.
    EXPECT_EQ(check(true), InstallState::NotInstalled);
    EXPECT_EQ(check(false), InstallState::NotInstalled);
    ASSERT_TRUE(install());
    const std::string installed = read(settings());
    // Once installed, the check reports so either way and writes nothing.
    EXPECT_EQ(check(true), InstallState::Installed);
    EXPECT_EQ(check(false), InstallState::Installed);
    EXPECT_EQ(read(settings()), installed);

    // A stale port is brought up to date; a folder whose saved line can't be read is an error and
    // nothing is written.
    ASSERT_TRUE(hooks::install_status_line(settings(), config(), token, 1));
    // A wrapper on port 1 is rewritten to the current port, back to the very text installed
    // before.
    EXPECT_EQ(check(true), InstallState::Installed);
    EXPECT_EQ(read(settings()), installed);
    const std::string foreign = R"({"statusLine":{"command":)" +
                                Value(hooks::status_command(token, port, "/elsewhere", true).value()).dump() + "}}";
    write(settings(), foreign);
    // A wrapper naming a folder with no saved line can't be moved: with the switch on that is an
    // error, off it is left and reported installed, and either way the file stays.
    EXPECT_EQ(check(true), InstallState::Error);
    EXPECT_EQ(check(false), InstallState::Installed);
    EXPECT_EQ(read(settings()), foreign);
    EXPECT_EQ(diag.lines().back(),
              "Checking Mirevane's status line failed: Couldn't read /elsewhere/"
              "statusline-original.json: No such file or directory, so the status line can't "
              "be moved to " +
                  config().string() + "\n");
    write(settings(), "{");
    // Text that isn't JSON is an error even when off.
    EXPECT_EQ(check(false), InstallState::Error);
    // No known settings path is an error too.
    EXPECT_EQ(hooks::check_status_line(
                  std::nullopt, config(), true, [] { return std::string(token); }, port),
              InstallState::Error);
    EXPECT_EQ(diag.lines().back(),
              "Checking Mirevane's status line failed: Couldn't find Claude Code's settings folder\n");
}

// ---- Claude Code saving settings.json while we do ----

enum class OwnersSave { Replaced, InPlace };

// Claude Code's own save: a new file renamed over the old one, or the same file rewritten.
void owner_saves(const fs::path& file, const std::string& text, OwnersSave way) {
    // In place: the same file truncated and written again.
    if (way == OwnersSave::InPlace) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return;
    }
    // Replaced: a sibling written whole and renamed over the file, so the path then names a new
    // file.
    const fs::path next = file.string() + ".claude-tmp";
    write(next, text);
    fs::rename(next, file);
}

TEST_F(HooksFile, AnOwnersSaveAtAnyStepOfOursIsKept) {
    const std::string original = R"({"model": "opus"})";
    const std::string edited = R"({"model": "sonn"})";  // as long as the original: only the bytes tell
    // Two starts, two targets, four steps and two ways give 32 runs; skipping the 8 at a backup of
    // a new file and the 2 at a backup's swap leaves 22.
    for (const bool existed : {true, false})
        for (const bool at_backup : {false, true})
            for (const auto step :
                 {hooks::SaveStep::Write, hooks::SaveStep::Sync, hooks::SaveStep::Rename, hooks::SaveStep::Swap})
                for (const auto way : {OwnersSave::Replaced, OwnersSave::InPlace}) {
                    if (at_backup && !existed) continue;                       // a new file has no backup
                    if (at_backup && step == hooks::SaveStep::Swap) continue;  // a backup replaces unchecked
                    SCOPED_TRACE(testing::Message()
                                 << "existed " << existed << ", at the backup " << at_backup << ", step "
                                 << static_cast<int>(step) << ", way " << static_cast<int>(way));
                    fs::remove_all(settings().parent_path());
                    fs::create_directories(settings().parent_path());
                    if (existed) write(settings(), original);
                    bool saved = false;
                    // Makes the owner's save once, at the chosen step of the chosen target, and
                    // fails nothing.
                    const auto fault = [&](hooks::SaveStep at, const fs::path& target) {
                        if (!saved && at == step && target == (at_backup ? backup() : settings())) {
                            owner_saves(settings(), edited, way);
                            saved = true;
                        }
                        return 0;
                    };
                    // The install still succeeds, with ours built on the owner's edit and no
                    // temporary left.
                    ASSERT_TRUE(hooks::install(settings(), command(), fault));
                    EXPECT_TRUE(saved);
                    const Value doc = document();
                    EXPECT_EQ(doc["model"], "sonn");
                    EXPECT_EQ(hooks::find_ours(doc).size(), 14u);
                    EXPECT_FALSE(fs::exists(temp()));
                }
}

TEST_F(HooksFile, APipePutInPlaceOfTheFileDoesntHoldTheSaveUp) {
    write(settings(), R"({"n": 0})");
    // At the file's rename, the file is replaced by a pipe.
    const auto fault = [&](hooks::SaveStep step, const fs::path& target) {
        if (step == hooks::SaveStep::Rename && target == settings()) {
            fs::remove(settings());
            ::mkfifo(settings().c_str(), 0600);
        }
        return 0;
    };
    // The save fails with a read error instead of waiting on the pipe, leaving the pipe and no
    // temporary.
    const auto installed = hooks::install(settings(), command(), fault);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text.rfind("Couldn't read " + settings().string() + ": ", 0), 0u)
        << installed.error().text;
    EXPECT_TRUE(fs::is_fifo(settings()));
    EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(HooksFile, AFileThatKeepsChangingIsLeftAsTheOwnerSavedIt) {
    write(settings(), R"({"n": 0})");
    int saves = 0;
    // Each rename of ours is preceded by a new save of the owner's, numbered from 1.
    const auto always = [&](hooks::SaveStep step, const fs::path& target) {
        if (step == hooks::SaveStep::Rename && target == settings())
            owner_saves(settings(), R"({"n": )" + std::to_string(++saves) + "}", OwnersSave::Replaced);
        return 0;
    };
    const auto installed = hooks::install(settings(), command(), always);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text,
              "Couldn't write " + settings().string() + ": it kept changing while it was being saved");
    // The save gave up after the third, leaving the owner's third save in place.
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(read(settings()), R"({"n": 3})");
    EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(HooksFile, AnOwnersSavesOnEitherSideOfOurSwapAreKept) {
    write(settings(), R"({"n": 0})");
    int saved = 0;
    const auto fault = [&](hooks::SaveStep step, const fs::path& target) {
        if (target != settings()) return 0;
        // One save lands after the file was compared, just before ours takes its place, the next
        // just after it, so the file swapped out isn't the one read and a newer one has replaced
        // ours when it goes back.
        if ((step == hooks::SaveStep::Swap && saved == 0) || (step == hooks::SaveStep::Check && saved == 1))
            owner_saves(settings(), R"({"n": )" + std::to_string(++saved) + "}", OwnersSave::Replaced);
        return 0;
    };
    ASSERT_TRUE(hooks::install(settings(), command(), fault));
    const Value doc = document();
    // Ours ends up built on the second save.
    EXPECT_EQ(doc["n"], 2);
    EXPECT_EQ(hooks::find_ours(doc).size(), 14u);
    EXPECT_FALSE(fs::exists(temp()));
}

// Ours swapped in over a save that wasn't the one read, then more saves and removals just before
// each move that puts the displaced save back: every save of theirs ends in place or kept under a
// name of its own, never under the temporary name that the next try deletes.
TEST_F(HooksFile, ADisplacedSaveThatCantGoBackIsKeptUnderANameOfItsOwn) {
    // A settings document holding only n.
    const auto text = [](int n) { return R"({"n": )" + std::to_string(n) + "}"; };
    // The name a displaced save is kept under, numbered from 1.
    const auto kept = [&](int n) { return fs::path(settings().string() + ".mirevane-kept-" + std::to_string(n)); };
    const auto kept_line = [&](int n) {
        return "Kept a save of " + settings().string() + " as " + kept(n).string() +
               ", since another save took its place while Mirevane was putting it back.\n";
    };
    // Makes a callable that saves n by replacing the file; n is copied into it.
    const auto saves = [&](int n) { return [&, n] { owner_saves(settings(), text(n), OwnersSave::Replaced); }; };
    const auto removes = [&] { fs::remove(settings()); };
    const std::function<void()> nothing = [] {};
    struct Case {
        const char* name;
        bool kept_before = false;                        // an earlier kept save holds the first name
        std::function<void()> after_swap;                // the owner's save 1 displaced by ours, then this
        std::vector<std::function<void()>> before_move;  // before each move of the swap back, in turn
        int in_place = 0;                                // the save ours is finally built on
        std::vector<std::string> kept;                   // what the kept names then hold, from the first
        std::vector<std::string> said;
    };
    // In each, save 1 lands at our first swap; the case's actions then run at Check and before
    // each move that puts a displaced save back.
    const std::vector<Case> cases = {
        {"ours removed, place retaken", false, nothing, {removes, saves(2)}, 2, {text(1)}, {kept_line(1)}},
        {"first kept name taken", true, nothing, {removes, saves(2)}, 2, {"earlier", text(1)}, {kept_line(2)}},
        {"ours replaced, place emptied", false, saves(2), {nothing, removes}, 2, {}, {}},
        {"ours replaced, place retaken", false, saves(2), {nothing, removes, saves(3)}, 3, {text(2)}, {kept_line(1)}},
        {"ours replaced, displaced replaced", false, saves(2), {nothing, saves(3)}, 2, {text(3)}, {kept_line(1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(settings().parent_path());
        write(settings(), text(0));
        if (c.kept_before) write(kept(1), "earlier");
        const auto before = said().size();
        int swaps = 0;
        std::size_t moves = 0;
        const auto fault = [&](hooks::SaveStep step, const fs::path& target) {
            if (target != settings()) return 0;
            // Only the first swap gets save 1 under it.
            if (step == hooks::SaveStep::Swap && ++swaps == 1) saves(1)();
            if (step == hooks::SaveStep::Check && swaps == 1) c.after_swap();
            // Each move back during that first swap runs the next planned action, if any are left.
            if (step == hooks::SaveStep::PutBack && swaps == 1 && moves < c.before_move.size())
                c.before_move[moves++]();
            return 0;
        };
        ASSERT_TRUE(hooks::install(settings(), command(), fault));
        // Every planned action was reached.
        EXPECT_EQ(moves, c.before_move.size());
        const Value doc = document();
        // -1 if n is missing.
        EXPECT_EQ(doc.value("n", -1), c.in_place);
        EXPECT_EQ(hooks::find_ours(doc).size(), 14u);
        // The kept names hold what's expected, in order, and the next name is free.
        for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(read(kept(static_cast<int>(i) + 1)), c.kept[i]);
        EXPECT_FALSE(fs::exists(kept(static_cast<int>(c.kept.size()) + 1)));
        EXPECT_FALSE(fs::exists(temp()));
        const auto lines = said();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.said);
    }
}

// Claude Code saving as an editor does, again and again, while the switches go on and off: every
// one of its saves is in the final file. A save built on ours while ours stood on a stale file
// would drop the saves before it.
TEST_F(StatusLine, EverySaveOfAConcurrentEditorSurvivesTheSwitches) {
    // A 512 KiB pad, 524 288 bytes, makes each save slow enough for the editor's saves to overlap
    // ours.
    write(settings(), Value{{"pad", std::string(512 << 10, 'x')}}.dump());
    std::atomic<bool> stop{false};
    // Written only by the editor thread and read after it is joined.
    int saves = 0;
    int unreadable = 0;
    // The editor reads, adds a member named after its count, writes a sibling and renames it over
    // the file, again and again.
    std::thread editor([&] {
        const fs::path next = settings().string() + ".claude-tmp";
        while (!stop) {
            auto doc = util::json::parse(read(settings()));
            // A text it couldn't parse is counted; the test expects none.
            if (!doc) {
                ++unreadable;
                continue;
            }
            (*doc)["save" + std::to_string(saves)] = saves;
            write(next, doc->dump());
            fs::rename(next, settings());
            ++saves;
            // A short pause between saves.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // A switch can give up while the file keeps changing; losing a save never may.
    for (int i = 0; i < 40; ++i) {
        if (i % 2 == 0) {
            (void)hooks::install(settings(), command());
            (void)install();
        } else {
            (void)hooks::remove(settings());
            (void)remove();
        }
    }
    // Stops and joins the editor before checking.
    stop = true;
    editor.join();
    const Value doc = document();
    std::vector<int> lost;
    // Every numbered save must have its member in the final file.
    for (int i = 0; i < saves; ++i)
        if (!doc.contains("save" + std::to_string(i))) lost.push_back(i);
    EXPECT_EQ(unreadable, 0);
    EXPECT_GT(saves, 0);
    EXPECT_EQ(lost, std::vector<int>()) << "of " << saves << " saves";
}

TEST_F(StatusLine, AnOwnersNewStatusLineDuringOurSaveIsTheOneWrapped) {
    write(settings(), R"({"statusLine": {"type": "command", "command": "echo one"}})");
    bool saved = false;
    // The owner's save changing the line lands at the first write to settings.json itself, after
    // the backup.
    const auto fault = [&](hooks::SaveStep step, const fs::path& target) {
        if (!saved && step == hooks::SaveStep::Write && target == settings()) {
            owner_saves(settings(), R"({"statusLine": {"type": "command", "command": "echo two"}, "x": 1})",
                        OwnersSave::Replaced);
            saved = true;
        }
        return 0;
    };
    ASSERT_TRUE(install(fault));
    // The wrapper wraps the new line, whose script is "echo two", and the owner's new member
    // stays.
    EXPECT_EQ(document()["statusLine"]["command"], wrapper(true));
    EXPECT_EQ(document()["x"], 1);
    EXPECT_EQ(read(saved_script()), "echo two");
    ASSERT_TRUE(remove().outcome);
    // Removal puts back the new line, not the one first read.
    EXPECT_EQ(document(), parse(R"({"statusLine": {"type": "command", "command": "echo two"}, "x": 1})"));
}

// ---- sizes and shapes of documents ----

// The keys of an object in their order, but those left out.
std::vector<std::string> keys_of(const Value& object, std::initializer_list<std::string_view> left_out = {}) {
    // Member names in document order, skipping those listed.
    std::vector<std::string> out;
    for (const auto& [key, item] : object.items())
        if (std::find(left_out.begin(), left_out.end(), key) == left_out.end()) out.push_back(key);
    return out;
}

// An object of `count` members "<prefix>0".. in order, each a small number.
std::string members(const std::string& prefix, int count) {
    // members("k", 3) gives "k0":0,"k1":1,"k2":2, without braces.
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\":" + std::to_string(i);
    return out;
}

TEST_F(StatusLine, LargeDocumentsKeepEveryMemberInPlace) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Large member counts at the top, inside the line and under hooks, and a long text.
    const std::vector<Case> cases = {
        {"80 000 top-level members", "{" + members("k", 80000) + "}"},
        {"40 000 members in the status line",
         R"({"statusLine":{"type":"command","command":"echo hi",)" + members("m", 40000) + "}}"},
        {"40 000 events in hooks", R"({"hooks":{)" + members("E", 40000) + "}}"},
        {"a 2 MiB text", R"({"note":")" + std::string(2 << 20, 'x') + R"("})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no saved line and no backup.
        fs::remove_all(config());
        fs::remove(backup());
        write(settings(), c.text);
        const Value original = parse(c.text);
        ASSERT_TRUE(hooks::install(settings(), command()));
        ASSERT_TRUE(install());
        EXPECT_EQ(hooks::check(settings(), true, [] { return hooks::hook_command(token, port); }),
                  InstallState::Installed);
        EXPECT_EQ(hooks::check_status_line(
                      settings(), config(), true, [] { return std::string(token); }, port),
                  InstallState::Installed);
        const Value doc = document();
        // Besides hooks and statusLine, the top-level members keep their order.
        EXPECT_EQ(keys_of(doc, {"hooks", "statusLine"}), keys_of(original, {"hooks", "statusLine"}));
        if (original.contains("statusLine")) {
            EXPECT_EQ(keys_of(doc["statusLine"]), keys_of(original["statusLine"]));
        }
        ASSERT_TRUE(remove().outcome);
        ASSERT_TRUE(hooks::remove(settings()));
        // Taking both out gives back the original, re-indented.
        EXPECT_EQ(read(settings()), util::json::pretty(original) + "\n");
    }
}

TEST_F(HooksFile, OversizedOrTooDeepDocumentsAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // a prefix
    };
    // Reading refuses text over 16 MiB, the reader refuses very deep nesting, and writing refuses
    // text whose indented form would pass 16 MiB.
    const std::vector<Case> cases = {
        {"over 16 MiB", R"({"note":")" + std::string(16 << 20, 'x') + R"("})",
         "Couldn't read " + settings().string() + ": it is larger than 16 MiB"},
        {"nested past the limit", "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
         "Claude Code's settings.json isn't valid JSON ("},
        {"past 16 MiB once indented", R"({"deep":)" + nested_zeros(120, 80000) + "}",
         "Couldn't write " + settings().string() + ": it would be larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(settings(), c.text);
        const auto installed = hooks::install(settings(), command());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text.rfind(c.error, 0), 0u) << installed.error().text.substr(0, 200);
        // The size is unchanged and no backup is made.
        EXPECT_EQ(fs::file_size(settings()), c.text.size());
        EXPECT_FALSE(fs::exists(backup()));
    }
}

// A document of exactly `values` values: an object holding one list of zeros.
std::string document_of(std::size_t values) {
    // Counts the object, the list and each zero: document_of(5) is {"l":[0,0,0]}, one object, one
    // list and three zeros; values must be at least 3.
    std::string out = R"({"l":[0)";
    for (std::size_t i = 3; i < values; ++i) out += ",0";
    return out + "]}";
}

TEST_F(StatusLine, NothingIsWrittenThatTheReaderWouldRefuse) {
    using util::json::default_max_values;
    // The message states the limit as 1000000 values.
    const std::string refused = "Couldn't write " + settings().string() + ": it would hold more than 1000000 values";
    // The handlers add 99 values, the status line 3: one more than the reader takes is refused,
    // the file as it was.
    for (const bool handlers : {true, false}) {
        SCOPED_TRACE(handlers ? "handlers" : "status line");
        // One value over the default once ours is added: with handlers, the default less 98 plus
        // 99 is one more than the default.
        const std::string text = document_of(default_max_values - (handlers ? 98 : 2));
        write(settings(), text);
        const auto installed = handlers ? hooks::install(settings(), command()) : install();
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text, refused);
        EXPECT_EQ(read(settings()), text);
        EXPECT_FALSE(fs::exists(backup()));
    }
    // Just within the bound they go in, and come out of the file they made.
    const std::string text = document_of(default_max_values - 99);
    // Exactly at the bound the handlers go in, and removal restores the document.
    write(settings(), text);
    ASSERT_TRUE(hooks::install(settings(), command()));
    ASSERT_TRUE(hooks::remove(settings()));
    EXPECT_EQ(document(), parse(text));
}

TEST_F(StatusLine, OursComesOutOfAFileTooLargeToIndent) {
    write(settings(), R"({"statusLine": {"type": "command", "command": "echo owner"}})");
    // Both are installed while the file is small.
    ASSERT_TRUE(hooks::install(settings(), command()));
    ASSERT_TRUE(install());
    Value grown = document();
    // A nested part too large to indent is added, and the file is written compact.
    grown["deep"] = parse(nested_zeros(120, 80000));
    const std::string text = grown.dump();
    write(settings(), text);

    // Putting in again is refused with the file as it was; taking out writes one line.
    const auto refused = hooks::install(settings(), hooks::hook_command(token, 1).value());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Couldn't write " + settings().string() + ": it would be larger than 16 MiB");
    EXPECT_EQ(read(settings()), text);
    ASSERT_TRUE(hooks::remove(settings()));
    ASSERT_TRUE(remove().outcome);
    const std::string left = read(settings());
    // The result is one compact line ending in a newline, since indenting would pass the limit.
    EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 1);
    const Value doc = document();
    EXPECT_FALSE(hooks::has_ours(doc));
    EXPECT_EQ(doc["statusLine"], parse(R"({"type": "command", "command": "echo owner"})"));
    // The owner's line and nested part come back whole.
    EXPECT_EQ(doc["deep"], grown["deep"]);
}

TEST_F(StatusLine, NumbersWeDontChangeKeepTheirText) {
    const std::string original = R"({
  "big": 18446744073709551616,
  "low": -9223372036854775809,
  "hundred": 1e2,
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "mine",
            "timeout": 6e1
          }
        ]
      }
    ]
  },
  "statusLine": {
    "type": "command",
    "command": "echo hi",
    "padding": 0.50
  }
}
)";
    write(settings(), original);
    ASSERT_TRUE(hooks::install(settings(), command()));
    ASSERT_TRUE(install());
    const std::string installed = read(settings());
    // Each number text survives as written.
    for (const char* kept : {"\"big\": 18446744073709551616,", "\"low\": -9223372036854775809,", "\"hundred\": 1e2,",
                             "\"timeout\": 6e1\n", "\"padding\": 0.50\n"})
        EXPECT_NE(installed.find(kept), std::string::npos) << kept;
    ASSERT_TRUE(remove().outcome);
    ASSERT_TRUE(hooks::remove(settings()));
    // The original was already in the saved form, so removal gives it back byte for byte.
    EXPECT_EQ(read(settings()), original);
}

TEST_F(HooksFile, NumbersKeepTheirTextWhereverTheirGroupMoves) {
    const std::string mine =
        R"({"hooks": [{"type": "command", "command": "mine", "timeout": 6E1}], "n": 18446744073709551617, "w": 1.50})";
    // A compact group with our handler for the given token.
    const auto ours_with = [](const std::string& token_text) {
        return Value{{"hooks", Value::array({hooks::handler(hooks::hook_command(token_text, port).value())})}}.dump();
    };
    // All three of the owner's number texts are still written as they were.
    const auto kept = [&](const std::string& text) {
        for (const char* number : {"\"timeout\": 6E1", "\"n\": 18446744073709551617", "\"w\": 1.50"})
            EXPECT_NE(text.find(number), std::string::npos) << number;
    };
    // Ours before the owner's group: taking ours out moves it up, putting ours back leaves it first.
    write(settings(), R"({"hooks": {"Stop": [)" + ours_with(token) + ", " + mine + "]}}");
    // Removing ours moves the owner's group up; its numbers keep their texts.
    ASSERT_TRUE(hooks::remove(settings()));
    kept(read(settings()));
    ASSERT_TRUE(hooks::install(settings(), command()));
    kept(read(settings()));
    // An old handler of ours in the middle: brought up to date, ours goes to the end and the group
    // after it moves up.
    write(settings(), R"({"hooks": {"Stop": [{"hooks": []}, )" + ours_with("old1") + ", " + mine + "]}}");
    ASSERT_TRUE(hooks::install(settings(), command()));
    const std::string text = read(settings());
    kept(text);
    // The owner's group now stands second, after the empty group; n compares as the double it
    // reads as.
    EXPECT_EQ(document()["hooks"]["Stop"][1]["n"], Value(18446744073709551617.0));
}

// The number tokens of a JSON text, in order, as written.
std::vector<std::string> number_texts(std::string_view text) {
    // Skips strings, honoring backslash escapes, so digits inside texts, such as the port in our
    // command, aren't counted.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
            // A number runs over signs, digits, dots and exponents: "[-0]" gives "-0"; npos at the
            // end of the text is capped to its size.
            const std::size_t end = std::min(text.find_first_not_of("+-.0123456789eE", i), text.size());
            out.emplace_back(text.substr(i, end - i));
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

TEST_F(HooksFile, NumbersFollowTheirGroupWhenItMovesAndChanges) {
    struct Case {
        const char* name;
        std::string stop;  // the "Stop" list, OURS standing for a handler of ours
    };
    // Each list puts groups with and without ours in an order where removing ours moves groups,
    // leaving twins that differ only in how their numbers are written.
    const Case cases[] = {
        {"a group of ours alone, then a shared one that moves up and changes",
         R"([{"hooks": [OURS]}, {"hooks": [{"type": "command", "command": "mine", "timeout": 18446744073709551617}, OURS]}])"},
        {"a shared group, then its twin once ours is out",
         R"([{"hooks": [OURS, {"type": "command", "command": "mine", "t": 18446744073709551617, "w": 1.50, "z": -0}]},
             {"hooks": [{"type": "command", "command": "mine", "t": 18446744073709551616, "w": 1.5000, "z": 0}]}])"},
        {"a shared group, an untouched one, then the shared one's twin once ours is out",
         R"([{"hooks": [OURS, {"type": "command", "command": "mine", "timeout": 60.0}]},
             {"hooks": [{"type": "command", "command": "other", "timeout": 7E1}]},
             {"hooks": [{"type": "command", "command": "mine", "timeout": 6E1}]}])"},
    };
    const std::string ours = hooks::handler(command()).dump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stop = c.stop;
        // Each replacement restarts the search at the text put in, which holds no "OURS".
        for (auto at = stop.find("OURS"); at != std::string::npos; at = stop.find("OURS", at))
            stop.replace(at, 4, ours);
        const std::string source = R"({"hooks": {"Stop": )" + stop + "}}";
        // Our handlers hold no numbers: every number written is the owner's, in the owner's order.
        const auto expected = number_texts(source);
        write(settings(), source);
        ASSERT_TRUE(hooks::remove(settings()));
        // The numbers come out in the same order and texts, switched off and on.
        EXPECT_EQ(number_texts(read(settings())), expected) << "switched off";
        write(settings(), source);
        ASSERT_TRUE(hooks::install(settings(), command()));
        EXPECT_EQ(number_texts(read(settings())), expected) << "switched on";
    }
}

TEST_F(StatusLine, TheLinePutBackKeepsItsOwnNumberTexts) {
    write(settings(), R"({"statusLine": {"type": "command", "command": "echo hi", "padding": 0.50}})");
    ASSERT_TRUE(install());
    // The owner gives the wrapper the same padding in other words; the saved line is what comes back.
    std::string text = read(settings());
    // The padding is the file's first "0.50".
    const auto at = text.find("0.50");
    ASSERT_NE(at, std::string::npos);
    // The same value in other words.
    write(settings(), text.replace(at, 4, "0.5000"));
    ASSERT_TRUE(remove().outcome);
    // The saved line's own text for the number comes back.
    EXPECT_EQ(number_texts(read(settings())), std::vector<std::string>{"0.50"});
}

}  // namespace
