// The whole program takes an update from a local HTTPS server: the test build trusts the
// tests' signing key and certificate authority, made when the build was configured.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <sodium.h>

#include "app/config.hpp"
#include "support/fake_https.hpp"
#include "support/paths.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeServer;
using testing_support::Page;
using testing_support::Program;
using testing_support::TempDir;
using testing_support::wait_for;

// Folder beside the built executable holding the test signing key and the certificate files that
// SetUp loads; SetUp skips every test when minisign.key is not there.
const fs::path trust = fs::path(MIREVANE_EXECUTABLE).parent_path() / "update-test-trust";
const std::string package = "MZ the pretend installer of 0.2.0";
const std::string file_name = "Mirevane_0.2.0_x64-setup.exe";

std::string base64(const std::string& bytes) {
    // sodium_base64_ENCODED_LEN counts a terminating NUL, so the buffer is one byte longer than
    // the text and the last byte is dropped afterwards; for 3 input bytes it gives 5, and the
    // result is resized to 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// The package's signature file, made by minisign with the build's test key.
std::string sign(const fs::path& folder) {
    const auto file = folder / file_name;
    // minisign signs a file, so the package bytes are written into the home folder first under the
    // exact name the manifest and installer command use.
    std::ofstream(file, std::ios::binary) << package;
    const auto sig = folder / "package.minisig";
    // The trusted comment carries the file and version fields; the installer command checked later
    // must end with this same file name.
    const std::string comment = "timestamp:1700000000\tfile:" + file_name + "\tversion:0.2.0";
    // The tool runs without a shell; if execlp fails the child exits with 127, no signature file
    // appears, and sign returns an empty string.
    const pid_t child = fork();
    if (child == 0) {
        execlp("minisign", "minisign", "-S", "-s", (trust / "minisign.key").c_str(), "-m", file.c_str(), "-x",
               sig.c_str(), "-t", comment.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent waits for minisign before reading its output; the exit status itself is not
    // checked, only whether the signature file can be read.
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    auto text = util::read_file(sig);
    return text ? *text : std::string();
}

class UpdatesEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        // Both the build's update CA file and the key file must exist, otherwise every test here
        // is skipped rather than failed.
        if (app::update_ca_file().empty() || !fs::exists(trust / "minisign.key"))
            GTEST_SKIP() << "this build trusts no test update key";
        // certificates_ is passed by address and is declared before server_, so it is destroyed
        // after the server that points at it.
        certificates_ = {trust / "ca.pem", trust / "server.pem", trust / "server.key"};
        server_ = std::make_unique<FakeServer>(FakeServer::Tls::On, &certificates_);
        ASSERT_TRUE(server_->running());
        // The manifest offers 0.2.0 for windows-x86_64 only; its signature field is the Base64 of
        // the whole minisign signature file.
        const util::json::Value manifest = {
            {"version", "0.2.0"},
            {"platforms",
             {{"windows-x86_64",
               {{"url", server_->base() + "/" + file_name}, {"signature", base64(sign(home_.path()))}}}}}};
        server_->on("/latest.json", testing_support::ok_reply(manifest.dump()));
        server_->on("/" + file_name, testing_support::ok_reply(package));
        // Settings are written before the program starts, with autoUpdate false so that only the
        // checks the tests ask for are run.
        fs::create_directories(config_folder());
        std::ofstream(config_folder() / "settings.json")
            << R"({"startWithWindows": false, "upNext": false, "rates": false, "autoUpdate": false})";
        fs::create_directories(state_folder());
    }

    fs::path config_folder() const { return home_.path() / "config" / "com.mirevane.app"; }
    fs::path state_folder() const { return home_.path() / "state" / "com.mirevane.app"; }

    // The update address is given through MIREVANE_UPDATE_URL, pointing the program at the fake
    // server's manifest.
    std::unique_ptr<Program> start() {
        return std::make_unique<Program>(
            home_.path(), Program::Options{{}, {"MIREVANE_UPDATE_URL=" + server_->base() + "/latest.json"}});
    }

    // Asks for a check and waits until the update is ready.
    static void check_until_ready(Page& page) {
        // check_updates answers at once with status checking; the outcome only shows later, so
        // get_updates is polled afterwards.
        const auto asked = page.call("check_updates");
        ASSERT_TRUE(asked.has_value());
        EXPECT_EQ((*asked)["value"]["status"], "checking");
        util::json::Value last;
        // Polls until the status leaves checking; last keeps the final reply so a failed
        // expectation can print it.
        EXPECT_TRUE(wait_for([&] {
            last = page.call("get_updates").value_or(util::json::Value());
            return last.contains("value") && last["value"]["status"] != "checking";
        }));
        EXPECT_EQ(last["value"]["status"], "ready") << last.dump();
        EXPECT_EQ(last["value"]["available"], "0.2.0");
    }

    TempDir home_;
    testing_support::TestCertificates certificates_;
    std::unique_ptr<FakeServer> server_;
};

TEST_F(UpdatesEndToEnd, FindsTheUpdateWritesTheInstallerAndExits) {
    auto program = start();
    // The program lists a launch address for its desktop window, used to open the Page that sends
    // calls.
    const auto launch = program->launch_address("desktop");
    ASSERT_TRUE(launch.has_value()) << program->stderr_text();
    std::string written;
    {
        Page page(*launch);
        ASSERT_TRUE(page.ready()) << program->stderr_text();
        const auto first = page.call("get_updates");
        ASSERT_TRUE(first.has_value());
        // Before any check the view holds only the program's version, with every other member null
        // and status idle.
        EXPECT_EQ((*first)["value"].dump(),
                  R"({"version":"0.1.0","status":"idle","available":null,"checkedAt":null,"failed":null})");
        check_until_ready(page);
        // A change still waiting for the settings writer is saved before the installer starts.
        util::json::Value record = {
            {"startWithWindows", false}, {"upNext", false}, {"rates", false}, {"autoUpdate", false}, {"margin", 40}};
        // The margin change is made just before the install; the saved file must show it after the
        // process ends.
        const auto applied = page.call("set_settings", {{"settings", record}});
        ASSERT_TRUE(applied.has_value());
        // Sends install_update with id 99 without waiting for an answer, since the process is
        // expected to end during the install.
        EXPECT_TRUE(page.invoke(99, "install_update"));
        // Expects the program to exit on its own with code 0 within 20 seconds.
        EXPECT_EQ(program->quit_by_itself(std::chrono::seconds(20)), 0) << program->stderr_text();
        const auto saved = util::read_file(config_folder() / "settings.json");
        ASSERT_TRUE(saved.has_value());
        EXPECT_NE(saved->find("\"margin\": 40"), std::string::npos) << *saved;
    }
    const auto command = util::read_file(state_folder() / "installer-command.txt");
    ASSERT_TRUE(command.has_value()) << program->stderr_text();
    // The recorded command has the form "<path>" /P with the signed file name at the end of the
    // path.
    ASSERT_TRUE(command->starts_with("\"") && command->ends_with("/" + file_name + "\" /P")) << *command;
    // Drops the leading quote and the five-unit tail of quote, space and /P; for "/a/b.exe" /P, 13
    // units long, substr(1, 8) gives /a/b.exe.
    const fs::path path = command->substr(1, command->size() - 5);
    // Two steps up because each written installer gets a fresh folder of its own inside
    // installers.
    EXPECT_EQ(path.parent_path().parent_path(), state_folder() / "installers");
    const auto bytes = util::read_file(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, package);
}

// What the runtime folder holds of the tray and the windows the moment `file` appears in
// `folder`, or "not seen" when it doesn't appear within the limit.
std::future<std::vector<std::string>> shown_when_written(const fs::path& folder, const std::string& file,
                                                         const fs::path& runtime) {
    // The watch is set up before install_update is sent so the write can't be missed; IN_MOVED_TO
    // catches a file renamed into place, IN_CREATE a file made directly.
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CREATE), 0);
    return std::async(std::launch::async, [watch, file, runtime] {
        std::vector<std::string> shown{"not seen"};
        alignas(inotify_event) char buffer[4096];
        pollfd ready{watch, POLLIN, 0};
        // Each wait lasts up to 20 seconds; on a timeout or poll error the loop ends and the
        // result stays "not seen".
        while (::poll(&ready, 1, 20'000) > 0) {
            const auto got = ::read(watch, buffer, sizeof buffer);
            bool written = false;
            // Events have variable length, a fixed header followed by len bytes of name, so the
            // cursor steps over both.
            for (char* at = buffer; got > 0 && at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                written = written || (event->len > 0 && file == event->name);
                at += sizeof(inotify_event) + event->len;
            }
            // Events for other files in the folder keep the thread waiting.
            if (!written) continue;
            shown.clear();
            // The runtime folder is listed right when the command file appears; names starting
            // tray, windows or launch- are kept, so an empty list means all were removed first.
            for (const auto& entry : fs::directory_iterator(runtime)) {
                const std::string name = entry.path().filename();
                if (name.starts_with("tray") || name.starts_with("windows") || name.starts_with("launch-"))
                    shown.push_back(name);
            }
            break;
        }
        ::close(watch);
        return shown;
    });
}

TEST_F(UpdatesEndToEnd, TheTrayAndTheWindowsAreGoneWhenTheInstallerStarts) {
    auto program = start();
    const auto launch = program->launch_address("desktop");
    ASSERT_TRUE(launch.has_value()) << program->stderr_text();
    // tray.json exists before the install, so an empty list later shows it was removed and not
    // simply never made.
    ASSERT_TRUE(fs::exists(program->runtime_folder() / "tray.json"));
    auto shown = shown_when_written(state_folder(), "installer-command.txt", program->runtime_folder());
    {
        Page page(*launch);
        ASSERT_TRUE(page.ready()) << program->stderr_text();
        check_until_ready(page);
        EXPECT_TRUE(page.invoke(99, "install_update"));
        // get blocks until the command file appears or the watch times out.
        EXPECT_EQ(shown.get(), std::vector<std::string>{}) << program->stderr_text();
        EXPECT_EQ(program->quit_by_itself(std::chrono::seconds(20)), 0) << program->stderr_text();
        // Nothing was answered: the process ended in the install.
        EXPECT_FALSE(page.next([](const util::json::Value& m) { return m.value("id", 0) == 99; }, nullptr,
                               std::chrono::milliseconds(0)));
    }
}

TEST_F(UpdatesEndToEnd, AnInstallerThatFailsAfterTheWindowsClosedRestartsTheProgram) {
    // installer.json in the state folder makes the installer's start fail with the given text.
    std::ofstream(state_folder() / "installer.json") << R"({"fail": {"start": "access denied"}})";
    auto program = start();
    const auto launch = program->launch_address("desktop");
    ASSERT_TRUE(launch.has_value()) << program->stderr_text();
    {
        Page page(*launch);
        ASSERT_TRUE(page.ready()) << program->stderr_text();
        check_until_ready(page);
        EXPECT_TRUE(page.invoke(99, "install_update"));
        const std::string line =
            "Starting the update's installer failed after the tray and the windows had closed: the installer couldn't "
            "be started: access denied. Starting Mirevane again.\n";
        EXPECT_TRUE(wait_for([&] { return program->stderr_text().find(line) != std::string::npos; }))
            << program->stderr_text();
    }
    // The same process runs the program again: a fresh instance answers, idle once more.
    std::optional<std::string> again;
    // The new instance lists its own launch address (each can be used once).
    EXPECT_TRUE(wait_for([&] {
        // Each try waits at most 200 ms; a launch address different from the first one shows a new
        // instance answers.
        again = program->launch_address("desktop", std::chrono::milliseconds(200));
        return again && *again != *launch;
    })) << program->stderr_text();
    ASSERT_TRUE(again.has_value());
    Page page(*again);
    ASSERT_TRUE(page.ready()) << program->stderr_text();
    const auto view = page.call("get_updates");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ((*view)["value"]["status"], "idle");
    // The failed start leaves no recorded installer command behind.
    EXPECT_FALSE(fs::exists(state_folder() / "installer-command.txt"));
    // The restarted instance has to be stopped by the test.
    EXPECT_EQ(program->quit(), 0) << program->stderr_text();
}

}  // namespace
