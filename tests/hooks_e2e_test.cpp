// Claude Code's side run for real: bash runs the commands exactly as they stand in its
// settings.json, and curl posts to the real executable's hook server on a free port.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "hooks.hpp"
#include "platform/socket.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using hooks::Value;
using testing_support::Page;
using testing_support::Program;
using testing_support::TempDir;

// Asks the shell for both tools with command -v; std::system answers 0 only when both lookups
// succeed, and the tests that shell out skip otherwise instead of failing.
bool have_tools() { return std::system("command -v curl >/dev/null 2>&1 && command -v bash >/dev/null 2>&1") == 0; }

// Binds a loopback listener to port 0 so the system picks an unused port, reads that port back,
// and lets the listener close as probe leaves scope; 0 means the bind failed, which every caller
// asserts against.
std::uint16_t free_port() {
    auto probe = platform::listen_loopback(0, 1);
    return probe ? probe->local_port().value() : 0;
}

// Short local names for the shared helpers that write a file, making its folders as needed, and
// read one back as text.
const auto write = testing_support::write_file;
const auto read = testing_support::read_text;

// Runs `command` as Claude Code does, with bash, `input` on standard input, in `folder`;
// answers standard output.
std::string run(const std::string& command, const std::string& input, const fs::path& folder) {
    // A fresh temporary folder holds the input, the command text and the output, so none of them
    // passes through the quoting of the shell line built below.
    TempDir io;
    write(io.path() / "in", input);
    write(io.path() / "command", command);
    // The command is read back by cat inside double quotes, so bash -c receives it as a single
    // argument byte for byte, newlines and quotes included; only the folder and the temporary
    // paths sit in single quotes, so none of them may hold a single quote.
    const std::string line = "cd '" + folder.string() + "' && bash -c \"$(cat '" + (io.path() / "command").string() +
                             "')\" < '" + (io.path() / "in").string() + "' > '" + (io.path() / "out").string() + "'";
    // A nonzero exit status fails the expectation with the command shown, yet the output is still
    // read and returned so the caller's own check reports too.
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
    return read(io.path() / "out");
}

// Every path below root, folders included, in a sorted set, so two snapshots taken around a
// command compare with == and show any file it made.
std::set<fs::path> files_under(const fs::path& root) {
    std::set<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) out.insert(entry.path());
    return out;
}

// One request taken on `port`: its headers and body, or none within the limit.
struct Request {
    // The request line and headers, up to but without the blank line that ends them.
    std::string head;
    // Exactly Content-Length bytes after that blank line; any bytes received beyond them are
    // dropped.
    std::string body;
};
// Accepts on a worker thread so the caller can bound the wait; the thread answers through the
// promise and is joined before return, which keeps its by-reference captures valid.
std::optional<Request> take_request(platform::Socket& listener, std::uint16_t port) {
    std::promise<std::optional<Request>> taken;
    auto answer = taken.get_future();
    std::thread server([&] {
        auto conn = listener.accept();
        // A failed accept answers none rather than leaving the future unset.
        if (!conn) return taken.set_value(std::nullopt);
        (void)conn->set_receive_timeout(std::chrono::seconds(5));
        std::string data;
        char buffer[4096];
        for (;;) {
            // Each pass first checks whether the headers are complete, so a request that arrived
            // whole in one receive is answered without another read.
            const auto head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const auto at = data.find("Content-Length: ");
                // The header is matched case for case; 16 is the length of "Content-Length: ", and
                // stoul stops at the carriage return after the digits. With no such header the
                // body is taken as empty.
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
                // Waits for the headers, the four separator bytes and the whole body: headers
                // ending at offset 100 with a length of 50 need 154 bytes received.
                if (data.size() >= head_end + 4 + length) {
                    (void)conn->send_all("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    // The 204 reply goes out before the value is set, so the client sees its post
                    // accepted.
                    return taken.set_value(Request{data.substr(0, head_end), data.substr(head_end + 4, length)});
                }
            }
            const auto n = conn->receive(buffer);
            // An error, the receive timeout or the peer closing before the request is whole all
            // answer none.
            if (!n || *n == 0) return taken.set_value(std::nullopt);
            data.append(buffer, *n);
        }
    });
    // After ten seconds without an answer, a connection to the listener's own port wakes the
    // blocked accept so the thread can reach its end and be joined.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        (void)platform::connect_loopback(port, std::chrono::milliseconds(500));  // frees the accept
    server.join();
    return answer.get();
}

// The program's own settings, with the feeds off, plus `more` members.
void write_own_settings(const fs::path& home, const std::string& more = "") {
    // The program's own settings file under home; `more` is spliced in before the closing brace,
    // so it must start with a comma.
    write(home / "config" / "com.mirevane.app" / "settings.json",
          R"({"startWithWindows": false, "weather": false, "rates": false, "upNext": false)" + more + "}");
}

// A start with the hook server on `port` and the web services on a dead loopback port.
Program::Options local_start(std::uint16_t port) {
    // The hook port and both service addresses reach the program through its environment; no
    // arguments are passed.
    return Program::Options{
        .args = {},
        .env = {"MIREVANE_HOOK_PORT=" + std::to_string(port), "MIREVANE_WEATHER_URL=http://127.0.0.1:9",
                "MIREVANE_RATES_URL=http://127.0.0.1:9"}};
}

TEST(HooksEndToEnd, CommandsAsWrittenReachTheProgram) {
    if (!have_tools()) GTEST_SKIP() << "curl or bash isn't installed";
    TempDir home;
    const fs::path claude_settings = home.path() / "claude" / "settings.json";
    write_own_settings(home.path());
    // The owner's script prints "owner:" and the byte count of its standard input, so the
    // wrapper's output shows both that the saved script ran and how many bytes reached it.
    const std::string owner = R"sh(printf 'owner:%s' "$(cat | wc -c)")sh";
    // Value(owner).dump() writes the script as a JSON string, escaping its quotes, so
    // settings.json holds it exactly.
    write(claude_settings, R"({"statusLine": {"type": "command", "command": )" + Value(owner).dump() + "}}");

    const std::uint16_t hook_port = free_port();
    ASSERT_NE(hook_port, 0);
    // Held in optionals so the page and the program can be torn down mid-test, freeing the hook
    // port for the listener further down.
    std::optional<Program> program;
    program.emplace(home.path(), local_start(hook_port));
    ASSERT_TRUE(program->started());
    const auto launch = program->launch_address("desktop");
    ASSERT_TRUE(launch) << program->stderr_text();
    std::optional<Page> page;
    page.emplace(*launch);
    ASSERT_TRUE(page->ready()) << program->stderr_text();

    // The user turns both switches on.
    auto look = page->call("get_look");
    ASSERT_TRUE(look && (*look)["ok"] == true);
    // The whole settings record from get_look is sent back with only the two switches changed, so
    // every other setting stays as the program holds it.
    Value record = (*look)["value"]["settings"];
    record["claudeAgents"] = true;
    record["claudeStatusLine"] = true;
    const auto applied = page->call("set_settings", Value{{"settings", record}});
    ASSERT_TRUE(applied && (*applied)["ok"] == true) << program->stderr_text();
    EXPECT_EQ((*applied)["value"]["settings"]["claudeAgents"], true) << program->stderr_text();
    EXPECT_EQ((*applied)["value"]["settings"]["claudeStatusLine"], true) << program->stderr_text();

    // Applying the switches rewrote the owner's settings.json; value() expects it to parse.
    const Value document = util::json::parse(read(claude_settings)).value();
    const auto ours = hooks::find_ours(document);
    // One handler of the program's for each installed event; the file is printed on failure.
    ASSERT_EQ(ours.size(), 14u) << read(claude_settings);
    const std::string hook = ours[0].second["command"];
    const std::string wrapper = document["statusLine"]["command"];
    // Turning the status line on saved the owner's command text, unchanged, as a script in the
    // program's config folder.
    EXPECT_EQ(read(program->config_folder() / "statusline-original.sh"), owner);

    // A hook event, posted by the command as written, shows as a session.
    TempDir work;
    // The hook command exactly as written in settings.json, fed a prompt event in an empty folder;
    // it must print nothing.
    EXPECT_EQ(run(hook,
                  R"({"session_id":"e2e","hook_event_name":"UserPromptSubmit","cwd":"/w/shop",)"
                  R"("prompt":"Add the basket"})",
                  work.path()),
              "");
    Value agents;
    // The program handles the post on its own time, so the sessions are polled until one shows;
    // the last answer is kept to print on failure.
    EXPECT_TRUE(testing_support::wait_for([&] {
        const auto answer = page->call("get_agents");
        if (answer) agents = (*answer)["value"];
        return answer && agents["sessions"].size() == 1;
    })) << agents.dump();
    EXPECT_EQ(agents["hooks"], "installed");
    EXPECT_EQ(agents["sessions"][0]["id"], "e2e");
    EXPECT_EQ(agents["sessions"][0]["doing"], "Add the basket");

    // The wrapper's output is the saved script's.
    const std::string input = R"({"session_id":"e2e","rate_limits":{"five_hour":{"used_percentage":12}}})"
                              "\n\n";
    // The count includes the two trailing newlines: a plain $(cat) would drop them and make the
    // saved script see two bytes fewer.
    EXPECT_EQ(run(wrapper, input, work.path()), "owner:" + std::to_string(input.size()));

    // The page goes before the program quits, quit must answer exit status 0, and resetting the
    // program frees its port.
    page.reset();
    EXPECT_EQ(program->quit(), 0);
    program.reset();

    // With the program gone, what the wrapper posts to its port is exactly its input.
    auto listener = platform::listen_loopback(hook_port, 4);
    // A listener of the test's own on the freed hook port, with room for four pending connections,
    // stands in for the program.
    ASSERT_TRUE(listener);
    // With nothing of the program running, the wrapper's output is still the saved script's.
    EXPECT_EQ(run(wrapper, input, work.path()), "owner:" + std::to_string(input.size()));
    // The wrapper's background post may still be on its way when run returns; its connection waits
    // in the listener's queue until it is taken here.
    const auto request = take_request(*listener, hook_port);
    ASSERT_TRUE(request);
    // rfind at position 0 tests that the head starts with the request line.
    EXPECT_EQ(request->head.rfind("POST /status HTTP/1.1", 0), 0u) << request->head;
    EXPECT_NE(request->head.find("X-Mirevane-Token: "), std::string::npos);
    // The body must equal the input byte for byte, trailing newlines included.
    EXPECT_EQ(request->body, input);
}

TEST(HooksEndToEnd, HostileConfigFolderNamesRunNothingButTheScript) {
    if (!have_tools()) GTEST_SKIP() << "curl or bash isn't installed";
    // A port found free and left unbound, so each background post fails to connect and only the
    // saved script's effects remain.
    const std::uint16_t closed_port = free_port();
    // Each name carries something a shell would act on if it reached one unquoted: a space,
    // variable and command substitution, backticks, a semicolon, double quotes and a newline, most
    // of them able to make a file the snapshots would show.
    for (const std::string name :
         {"a b", "a$HOME$(touch dollar)", "a`touch tick`", "a;touch semi;", "a\"b\"", "a\ntouch line"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        // The config folder sits inside the temporary folder, named with the hostile text after
        // "cfg ".
        const fs::path config = dir.path() / ("cfg " + name);
        const fs::path settings = dir.path() / "claude" / "settings.json";
        // The owner's line writes its input to seen.txt in the working folder and prints ok, so
        // its run shows as one new file and its output.
        write(settings, R"({"statusLine": {"type": "command", "command": "cat > seen.txt; printf ok"}})");
        // Installing happens before the first snapshot, so whatever it writes is already counted
        // there.
        ASSERT_TRUE(hooks::install_status_line(settings, config, "abc123DEF456", closed_port));
        const std::string wrapper = util::json::parse(read(settings)).value()["statusLine"]["command"];
        fs::create_directories(dir.path() / "work");

        const auto before = files_under(dir.path());
        // The trailing wait lets the background post end before the files are looked at.
        EXPECT_EQ(run(wrapper + "\nwait", "input\n", dir.path() / "work"), "ok");
        auto after = files_under(dir.path());
        // erase answers 1 only if seen.txt was made; it is the single path allowed to be new.
        EXPECT_EQ(after.erase(dir.path() / "work" / "seen.txt"), 1u);
        // A file made by any substitution or split command would remain here and break this
        // equality.
        EXPECT_EQ(after, before);
        // The saved script received the wrapper's input unchanged.
        EXPECT_EQ(read(dir.path() / "work" / "seen.txt"), "input\n");
    }
}

// A start with both switches on, against a Claude Code settings.json that others could read and
// whose wrapper names the config folder of an earlier run.
TEST(HooksEndToEnd, AStartBringsAMovedWrapperHomeAndHidesTheToken) {
    TempDir home;
    const fs::path claude_settings = home.path() / "claude" / "settings.json";
    // The config folder of an earlier run, with a space in its name.
    const fs::path old_folder = home.path() / "old config" / "com.mirevane.app";
    // Both switches are already on in the program's own settings, so the start alone must put
    // things right.
    write_own_settings(home.path(), R"(, "claudeAgents": true, "claudeStatusLine": true)");
    // The owner's line as the earlier run saved it; no script is written there, yet one appears in
    // the new folder.
    write(old_folder / "statusline-original.json", R"({"type":"command","command":"echo owner"})");
    Value document = Value::object();
    document["model"] = "opus";
    // A chained wrapper with an old token naming the old folder.
    document["statusLine"] = hooks::status_line_object(
        hooks::status_command("oldtoken1234567890", 47824, old_folder, true).value(), std::nullopt);
    write(claude_settings, util::json::pretty(document));
    // Mode 0644, so group and others could read the token inside.
    fs::permissions(claude_settings,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    const std::uint16_t hook_port = free_port();
    ASSERT_NE(hook_port, 0);
    Program program(home.path(), local_start(hook_port));
    ASSERT_TRUE(program.started());
    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch) << program.stderr_text();
    Page page(*launch);
    ASSERT_TRUE(page.ready()) << program.stderr_text();
    const auto usage = page.call("get_usage");
    ASSERT_TRUE(usage && (*usage)["ok"] == true);
    // get_usage reports the status line installed once the start has dealt with it.
    EXPECT_EQ((*usage)["value"]["statusLine"], "installed") << program.stderr_text();

    const Value after = util::json::parse(read(claude_settings)).value();
    EXPECT_EQ(after["model"], "opus");
    // The wrapper now names the program's current config folder.
    EXPECT_EQ(hooks::saved_original_dir(after["statusLine"]).value(), program.config_folder().string());
    // The script there is made from the saved line's command.
    EXPECT_EQ(read(program.config_folder() / "statusline-original.sh"), "echo owner");
    // The read bits of group and others are both gone after the start.
    EXPECT_EQ(fs::status(claude_settings).permissions() & (fs::perms::group_read | fs::perms::others_read),
              fs::perms::none);
    const std::string said = program.stderr_text();
    EXPECT_NE(said.find("Made " + claude_settings.string() +
                        " unreadable to other accounts, since Claude Code's settings hold Mirevane's hook token.\n"),
              std::string::npos)
        << said;
    // No failure of the status-line check was logged along the way.
    EXPECT_EQ(said.find("Checking Mirevane's status line failed"), std::string::npos) << said;
    EXPECT_EQ(program.quit(), 0);
}

// The program started in `home`, its desktop page open and the settings record it answered.
struct Started {
    // The program starts in the member initializer on a freshly probed port; each later step
    // returns early on failure, leaving record null so ready() answers false.
    explicit Started(const fs::path& home) : program(home, local_start(free_port())) {
        const auto launch = program.launch_address("desktop");
        if (!program.started() || !launch) return;
        page.emplace(*launch);
        if (!page->ready()) return;
        // The settings record is kept only when get_look answers ok.
        if (const auto look = page->call("get_look"); look && (*look)["ok"] == true)
            record = (*look)["value"]["settings"];
    }
    // True only once a settings record arrived, which needs the start, the page and get_look all
    // to have succeeded.
    bool ready() const { return record.is_object(); }

    // Declared before page, so it is built first and destroyed last, after the page that talks to
    // it.
    Program program;
    std::optional<Page> page;
    Value record;
};

TEST(HooksEndToEnd, ALinkToNothingIsNeitherFollowedNorMade) {
    TempDir home;
    const fs::path claude_settings = home.path() / "claude" / "settings.json";
    const fs::path nowhere = home.path() / "elsewhere" / "settings.json";
    write_own_settings(home.path());
    fs::create_directories(claude_settings.parent_path());
    // settings.json is a link to a file in a folder that was never made.
    fs::create_symlink(nowhere, claude_settings);

    Started started(home.path());
    ASSERT_TRUE(started.ready()) << started.program.stderr_text();
    Program& program = started.program;
    Page& page = *started.page;
    Value& record = started.record;
    // Only the hooks switch is turned on.
    record["claudeAgents"] = true;
    const auto applied = page.call("set_settings", Value{{"settings", record}});
    ASSERT_TRUE(applied && (*applied)["ok"] == true);
    // The answer shows the switch still off, since installing failed.
    EXPECT_EQ((*applied)["value"]["settings"]["claudeAgents"], false);

    // The check at start and the install give this same reason.
    const std::string unreadable =
        "Couldn't read " + claude_settings.string() + ": it's a link to " + nowhere.string() + ", which isn't there";
    const std::string said = program.stderr_text();
    EXPECT_NE(said.find("Checking Mirevane's hooks failed: " + unreadable + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Installing Mirevane's hooks failed: " + unreadable + "\n"), std::string::npos) << said;
    // Neither the target folder nor the file was made through the link.
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
    // The link itself is left in place.
    EXPECT_TRUE(fs::is_symlink(claude_settings));
    EXPECT_EQ(program.quit(), 0);
}

// Kibibytes of a process's peak resident memory, from /proc.
long peak_kib(int pid) {
    // Reads the process's status file from /proc word by word; VmHWM is the peak resident size in
    // kB on Linux.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            long kib = 0;
            // The number that follows the label.
            status >> kib;
            return kib;
        }
    // -1 when the file can't be read or holds no VmHWM; the caller's integer division then prints
    // 0 MiB.
    return -1;
}

// A compact settings.json of about 990 000 values nested 124 deep (1.9 MiB), whose indented text
// would be 243 MiB: turning both switches on is refused with one line each and leaves the file as
// it was, and turning them off again says nothing. How long each change took and the program's
// peak memory are printed for the record.
TEST(HooksEndToEnd, ADocumentTooLargeToIndentIsLeftAsItWas) {
    TempDir home;
    const fs::path claude_settings = home.path() / "claude" / "settings.json";
    write_own_settings(home.path());
    const std::string text = R"({"model":"opus","deep":)" + testing_support::nested_zeros(123, 990000) + "}";
    write(claude_settings, text);

    Started started(home.path());
    ASSERT_TRUE(started.ready()) << started.program.stderr_text();
    Program& program = started.program;
    Page& page = *started.page;
    Value& record = started.record;

    // Sets both switches, times the set_settings call with a steady clock and prints it, and
    // answers the settings the program reports, or null when the call failed.
    const auto apply = [&](bool on) {
        record["claudeAgents"] = on;
        record["claudeStatusLine"] = on;
        const auto started = std::chrono::steady_clock::now();
        const auto applied = page.call("set_settings", Value{{"settings", record}});
        const auto took = std::chrono::steady_clock::now() - started;
        std::cout << (on ? "on: " : "off: ") << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms\n";
        EXPECT_TRUE(applied && (*applied)["ok"] == true);
        return applied ? (*applied)["value"]["settings"] : Value();
    };
    const Value on = apply(true);
    // Refused changes leave both switches off in the answer.
    EXPECT_EQ(on["claudeAgents"], false);
    EXPECT_EQ(on["claudeStatusLine"], false);
    const std::string too_large = "Couldn't write " + claude_settings.string() + ": it would be larger than 16 MiB";
    const std::string said = program.stderr_text();
    EXPECT_NE(said.find("Installing Mirevane's hooks failed: " + too_large + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Putting in Mirevane's status line failed: " + too_large + "\n"), std::string::npos) << said;
    // The owner's file keeps its exact compact text.
    EXPECT_EQ(read(claude_settings), text);
    // Peak memory in MiB, by integer division of the kB figure.
    std::cout << "peak resident: " << peak_kib(program.pid()) / 1024 << " MiB\n";

    const Value off = apply(false);
    EXPECT_EQ(off["claudeAgents"], false);
    // stderr is exactly as before: switching off, with nothing of the program's in the file, logs
    // nothing.
    EXPECT_EQ(program.stderr_text(), said);
    EXPECT_EQ(read(claude_settings), text);
    EXPECT_EQ(program.quit(), 0);
}

}  // namespace
