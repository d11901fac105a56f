// The pages' backend of the real executable against a hostile local user: every request is
// answered or closed within its bound, memory stays bounded, and the program's own pages are
// served all the while.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Page;
using testing_support::Program;

// One plain TCP connection to the program's port.
class Raw {
public:
    // Connects to the given port on loopback at construction. A refused connection is recorded in
    // connected_ rather than thrown. SOCK_CLOEXEC keeps the socket out of any process the test
    // starts.
    explicit Raw(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the socket ends the connection, which is how the tests drop the connections they
    // hold.
    ~Raw() { ::close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool connected() const { return connected_; }

    // False once the server has stopped taking bytes.
    bool send(std::string_view text) {
        // send may take only part of the text, so the loop keeps sending what is left.
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE, which would
        // end the test process.
        while (!text.empty()) {
            const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // What arrives until it holds `marker`, the server closes or `limit` passes; `closed` tells
    // whether the server closed.
    std::string read(std::chrono::milliseconds limit, bool* closed = nullptr, std::string_view marker = "\r\n\r\n") {
        // The default marker is the blank line that ends an HTTP header block, so a plain read
        // stops at the end of the answer's headers.
        std::string text;
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The time left is worked out again each round, so the whole read takes at most
            // `limit`. With 20 s, a first poll that waits 5 s leaves 15 s for the next.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fds{fd_, POLLIN, 0};
            // A poll timeout or error ends the read with the connection counted as still open.
            if (::poll(&fds, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // recv returning 0 means the server closed its end, and an error is counted the same
            // way.
            if (n <= 0) {
                if (closed) *closed = true;
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.find(marker) != std::string::npos) break;
        }
        if (closed) *closed = false;
        return text;
    }

    // The status of the answer that comes within `limit`; 0 when the connection ended without one.
    int status(std::chrono::milliseconds limit) {
        const std::string text = read(limit);
        // A connection that closes or stays silent without a status line gives 0. Otherwise the
        // three characters after "HTTP/1.1 " are the code, so "HTTP/1.1 431 ..." gives 431.
        if (!text.starts_with("HTTP/1.1 ")) return 0;
        return std::stoi(text.substr(9, 3));
    }

private:
    int fd_;
    bool connected_ = false;
};

// The program's resident memory at its highest so far, in bytes.
std::size_t peak_memory(int pid) {
    // VmHWM in Linux's status file is the peak resident size in kB, hence the multiplication by
    // 1024. The result is 0 when the line or the file is missing.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

class HostileTest : public ::testing::Test {
protected:
    // One program serves the whole suite. It is launched once, its desktop page is opened through
    // the launch address, and every test runs against that same process, so each test's closing
    // page load shows it survived what came before. Raw pointers let the static members be built
    // here and destroyed in reverse order in TearDownTestSuite.
    static void SetUpTestSuite() {
        home_ = new testing_support::TempDir();
        program_ = new Program(home_->path());
        const auto launch = program_->launch_address("desktop");
        ASSERT_TRUE(launch) << program_->stderr_text();
        page_ = new Page(*launch);
        ASSERT_TRUE(page_->ready());
    }
    static void TearDownTestSuite() {
        delete page_;
        if (program_) {
            // Quitting must still give 0 after all the hostile traffic.
            EXPECT_EQ(program_->quit(), 0);
        }
        delete program_;
        delete home_;
    }

    static int port() { return page_->port(); }
    // The Host value the program accepts, with the port the page was served on.
    static std::string host() { return "app.mirevane.localhost:" + std::to_string(port()); }
    // The cookie and origin header lines a real page call carries, each ending in CRLF.
    static std::string credentials() {
        return "Cookie: " + page_->cookie() + "\r\nOrigin: " + page_->origin() + "\r\n";
    }

    // A page load with the window's cookie, on a connection of its own.
    static int load_page() {
        // No Origin header is sent: the tests expect a plain page load to succeed with the cookie
        // alone.
        Raw raw(port());
        if (!raw.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + page_->cookie() + "\r\n\r\n")) return 0;
        // Returns 0 when the request couldn't be sent at all.
        return raw.status(20s);
    }

    static inline testing_support::TempDir* home_ = nullptr;
    static inline Program* program_ = nullptr;
    static inline Page* page_ = nullptr;
};

// Every malformed or unauthorised request must get its status on a connection of its own, before
// the server reads any body.
TEST_F(HostileTest, EachRequestIsRefusedBeforeItsBodyIsRead) {
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::string post = "POST /__ipc/invoke HTTP/1.1\r\nHost: " + host() + "\r\n";
    std::string fields;
    // 101 extra fields plus Host make 102 fields, past the 100 the case name allows.
    for (int i = 0; i < 101; ++i) fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
    // The request line carries a 9000-byte path, past 8 KiB (8192). The big header field carries
    // 70000 bytes, past 64 KiB (65536).
    const Case cases[] = {
        {"request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
         431},
        {"header block over 64 KiB",
         "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431},
        {"more than 100 fields", "GET / HTTP/1.1\r\nHost: " + host() + "\r\n" + fields + "\r\n", 431},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: " + host() + "\r\nHost: " + host() + "\r\n\r\n", 400},
        {"no Host field", "GET / HTTP/1.1\r\n\r\n", 400},
        {"absolute target naming another host", "GET http://evil.example/ HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
         400},
        {"foreign host", "GET / HTTP/1.1\r\nHost: evil.mirevane.localhost:" + std::to_string(port()) + "\r\n\r\n", 403},
        {"foreign origin",
         "GET / HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + page_->cookie() +
             "\r\nOrigin: http://evil.example\r\n\r\n",
         403},
        // Only the header goes out: the answer comes without the body ever being sent.
        {"call without a credential", post + "Origin: " + page_->origin() + "\r\nTransfer-Encoding: chunked\r\n\r\n",
         403},
        {"call without its origin", post + "Cookie: " + page_->cookie() + "\r\nContent-Length: 100\r\n\r\n", 403},
        {"call body longer than 1 MiB",
         post + credentials() + "Content-Length: " + std::to_string(2 * 1024 * 1024) + "\r\n\r\n" +
             std::string(1024 * 1024 + 4096, 'x'),
         413},
        {"chunked call body past 1 MiB",
         post + credentials() + "Transfer-Encoding: chunked\r\n\r\n" +
             [] {
                 // Chunk sizes are hex in chunked encoding, so "10000" announces 0x10000 bytes, 64
                 // KiB. Twenty such chunks make 1,310,720 bytes, past the 1 MiB (1,048,576) limit,
                 // although no single chunk is.
                 std::string chunks;
                 for (int i = 0; i < 20; ++i) chunks += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
                 return chunks;
             }(),
         413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh connection per case means one refusal and close can't affect the next case.
        Raw raw(port());
        ASSERT_TRUE(raw.connected());
        raw.send(c.request);  // may stop early once the server has answered
        EXPECT_EQ(raw.status(20s), c.status);
    }
    // The program still serves its own page after all the refused requests.
    EXPECT_EQ(load_page(), 200);
}

// One header never finishes, and one body stops after 10 of its declared 100 bytes. The server
// must close both on its own.
TEST_F(HostileTest, SlowRequestsAreClosedAtTheirDeadlines) {
    struct Case {
        const char* name;
        std::string sent;
    };
    const Case cases[] = {
        {"header that never ends", "GET / HTTP/1.1\r\nHost: " + host() + "\r\n"},
        {"body that stops", "POST /__ipc/invoke HTTP/1.1\r\nHost: " + host() + "\r\n" + credentials() +
                                "Content-Length: 100\r\n\r\n{\"stream\":"},
    };
    // Both at once: each deadline runs from its own connection's start.
    std::vector<std::unique_ptr<Raw>> raws;
    for (const auto& c : cases) {
        raws.push_back(std::make_unique<Raw>(port()));
        ASSERT_TRUE(raws.back()->send(c.sent)) << c.name;
    }
    // The connections are read one after another, each for up to 25 s. Both were opened first, so
    // the second has already been waiting while the first was read.
    for (std::size_t i = 0; i < raws.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        bool closed = false;
        raws[i]->read(25s, &closed);
        EXPECT_TRUE(closed) << "still open";
    }
}

// Four chunked posts send up to 256 chunks of 1 MiB each, two with the credential and two without.
// A fifth connection sends up to 200 blocks of about 1 MB of header fields. The program's peak
// resident memory must grow by less than 64 MiB.
TEST_F(HostileTest, FloodsKeepMemoryBounded) {
    // VmHWM only rises, so the baseline already includes earlier tests' peaks, and the check
    // measures only what this flood adds.
    const std::size_t before = peak_memory(program_->pid());
    ASSERT_GT(before, 0u);
    // "100000" is hex for 0x100000, so each chunk carries 1 MiB of data.
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
    std::vector<std::thread> senders;
    // Four 256 MiB chunked posts, with and without the credential, and a 200 MiB header flood.
    for (const bool credentialed : {true, false, true, false}) {
        senders.emplace_back([&, credentialed] {
            Raw raw(port());
            raw.send("POST /__ipc/invoke HTTP/1.1\r\nHost: " + host() + "\r\n" + (credentialed ? credentials() : "") +
                     "Transfer-Encoding: chunked\r\n\r\n");
            // The loop stops as soon as the server stops taking bytes, so a sender ends once its
            // connection is refused or closed.
            for (int i = 0; i < 256 && raw.send(chunk); ++i) {}
        });
    }
    senders.emplace_back([&] {
        Raw raw(port());
        raw.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n");
        // Each field is about 1 KB and a block holds 1000 of them, so 200 blocks approach 200 MB
        // while the header never ends.
        const std::string field = "X-Flood: " + std::string(1000, 'a') + "\r\n";
        std::string block;
        for (int i = 0; i < 1000; ++i) block += field;
        for (int i = 0; i < 200 && raw.send(block); ++i) {}
    });
    for (auto& sender : senders) sender.join();
    EXPECT_LT(peak_memory(program_->pid()) - before, 64u * 1024 * 1024);
    EXPECT_EQ(load_page(), 200);
}

// 200 connections hold unfinished headers and 100 hold event streams open. A page load and a call
// over the page's own connection must still finish within 5 s.
TEST_F(HostileTest, PagesAreServedWhileSlowConnectionsAndStreamsAreHeld) {
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<Raw>(port()));
        ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n"));
    }
    std::vector<std::unique_ptr<Raw>> streams;
    for (int i = 0; i < 100; ++i) {
        streams.push_back(std::make_unique<Raw>(port()));
        // Each stream asks for the desktop window's events with the page cookie. The loop below
        // waits until each one has sent its ready event.
        ASSERT_TRUE(streams.back()->send("GET /__ipc/stream?window=desktop HTTP/1.1\r\nHost: " + host() +
                                         "\r\nCookie: " + page_->cookie() + "\r\n\r\n"));
    }
    // All hundred open at once, each told its name.
    for (auto& stream : streams) {
        EXPECT_NE(stream->read(20s, nullptr, "\"kind\":\"ready\"").find("\"kind\":\"ready\""), std::string::npos);
    }
    // Generous bounds for a loaded machine: what counts is that nobody waits for the slow ones.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(load_page(), 200);
    const auto look = page_->call("get_look");
    ASSERT_TRUE(look);
    EXPECT_EQ((*look)["ok"], true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Opens 520 connections and leaves them silent. The page load must still succeed, and the first
// idle connection must find itself closed by the server.
TEST_F(HostileTest, PastTheConnectionLimitTheOldestWithoutACredentialMakesRoom) {
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 520; ++i) idle.push_back(std::make_unique<Raw>(port()));
    // The page still loads, and the first idle connections were the ones let go.
    EXPECT_EQ(load_page(), 200);
    bool closed = false;
    idle.front()->read(20s, &closed);
    EXPECT_TRUE(closed);
    const auto look = page_->call("get_look");
    ASSERT_TRUE(look);
    EXPECT_EQ((*look)["ok"], true);
}

// Programs of their own: each ends during the test.
TEST(HostileEnd, QuitRightAfterAPagesFirstCallEndsCleanlyAndLeavesNothingBehind) {
    // Runs eight fresh programs, each quit just after its page's first call. The exit code must be
    // 0, stderr must hold no sanitizer report, and the runtime folder must be empty afterwards.
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        testing_support::TempDir home;
        Program program(home.path());
        const auto launch = program.launch_address("desktop");
        ASSERT_TRUE(launch);
        Page page(*launch);
        ASSERT_TRUE(page.ready());
        ASSERT_TRUE(page.invoke(1, "get_look"));
        EXPECT_EQ(program.quit(), 0) << program.stderr_text();
        EXPECT_EQ(program.stderr_text().find("Sanitizer"), std::string::npos) << program.stderr_text();
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(program.runtime_folder()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

TEST(HostileEnd, ASecondLaunchBesideSilentPeersHandsOverAndExitsZero) {
    testing_support::TempDir home;
    Program first(home.path());
    ASSERT_TRUE(first.launch_address("desktop"));
    std::vector<int> peers;
    // Eight Unix-socket clients connect to the first program's instance socket and never send
    // anything.
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf bounds the path to sun_path and always ends it with a NUL.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                      (first.runtime_folder() / "instance.sock").c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        peers.push_back(fd);
    }
    // The second launch must hand over past the silent peers and exit with 0 within 5 s, without
    // reporting that the first program didn't answer.
    Program second(home.path());
    EXPECT_EQ(second.quit_by_itself(5s), 0) << second.stderr_text();
    EXPECT_EQ(second.stderr_text().find("didn't answer"), std::string::npos) << second.stderr_text();
    for (const int fd : peers) ::close(fd);
    EXPECT_EQ(first.quit(), 0);
}

// Saves the settings exactly as read, to make the program write settings.json. It then checks that
// every file and folder under the config, data, runtime and state folders has no group or other
// permission bits.
TEST(HostileEnd, FilesAndFoldersOfTheProgramAreOwnerOnly) {
    testing_support::TempDir home;
    Program program(home.path());
    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch);
    Page page(*launch);
    ASSERT_TRUE(page.ready());
    const auto look = page.call("get_look");
    ASSERT_TRUE(look);
    auto settings = (*look)["value"]["settings"];
    ASSERT_TRUE(page.call("set_settings", {{"settings", settings}}));
    // The settings are written a moment later.
    ASSERT_TRUE(
        testing_support::wait_for([&] { return std::filesystem::exists(program.config_folder() / "settings.json"); }));
    for (const auto& top : {program.config_folder(), program.data_folder(), program.runtime_folder(),
                            home.path() / "state" / "com.mirevane.app"}) {
        // A folder the program never made is skipped.
        if (!std::filesystem::exists(top)) continue;
        std::vector<std::filesystem::path> all{top};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) all.push_back(entry.path());
        for (const auto& path : all) {
            struct stat info {};
            // lstat looks at a symlink itself, not at its target; sockets are then left out of the
            // permission check.
            ASSERT_EQ(::lstat(path.c_str(), &info), 0);
            if (S_ISSOCK(info.st_mode)) continue;
            EXPECT_EQ(info.st_mode & 077, 0u) << path;
        }
    }
    EXPECT_EQ(program.quit(), 0);
}

TEST(HostileEnd, NoLaunchAddressOnAnyChildsCommandLine) {
    testing_support::TempDir home;
    const auto browser = home.path() / "browser";
    ASSERT_TRUE(util::save_atomic(browser, "#!/bin/sh\nsleep 30\n"));
    ::chmod(browser.c_str(), 0700);
    Program program(home.path(), {.args = {"--settings"}, .env = {"MIREVANE_BROWSER=" + browser.string() + " --app"}});
    ASSERT_TRUE(program.launch_address("settings"));
    std::vector<std::string> lines;
    ASSERT_TRUE(testing_support::wait_for([&] {
        lines.clear();
        // A process that ends while /proc is walked makes the walk fail: look again.
        try {
            // The browser starts detached from the program, so look for it by its command, not its parent.
            for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                std::ifstream cmdline(entry.path() / "cmdline");
                // cmdline holds the arguments separated by NULs. The search runs on the raw bytes,
                // so the script path is found whichever argument holds it.
                std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
                if (line.find(browser.string()) != std::string::npos) lines.push_back(std::move(line));
            }
        } catch (const std::exception&) {
            // Returning false makes wait_for walk /proc again.
            return false;
        }
        return lines.size() >= 2;
    }));
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("token="), std::string::npos) << line;
        EXPECT_NE(line.find("file://"), std::string::npos) << line;
    }
    EXPECT_EQ(program.quit(), 0);
}

// Replaces each of three files the program reads, in turn, with a FIFO, a folder or a symlink to
// /dev/zero. The program must still launch its desktop page and quit with 0, so none of these may
// block or fail start-up.
TEST(HostileEnd, FifosFoldersAndDevicesInPlaceOfItsFilesHangNothing) {
    struct Place {
        const char* name;
        std::filesystem::path (*path)(const std::filesystem::path& home);
    };
    const Place places[] = {
        {"settings",
         [](const std::filesystem::path& h) { return h / "config" / "com.mirevane.app" / "settings.json"; }},
        {"registry", [](const std::filesystem::path& h) { return h / "state" / "com.mirevane.app" / "registry.json"; }},
        {"hook token", [](const std::filesystem::path& h) { return h / "config" / "com.mirevane.app" / "hook-token"; }},
    };
    enum class Kind { Fifo, Folder, Device };
    for (const auto& place : places) {
        for (const Kind kind : {Kind::Fifo, Kind::Folder, Kind::Device}) {
            // The trace shows the kind by its number: 0 for FIFO, 1 for folder, 2 for device.
            SCOPED_TRACE(std::string(place.name) + " " + std::to_string(static_cast<int>(kind)));
            testing_support::TempDir home;
            const auto path = place.path(home.path());
            // Only the parent folders are created first, so the odd file is the only thing at that
            // path.
            std::filesystem::create_directories(path.parent_path());
            if (kind == Kind::Fifo) {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            }
            if (kind == Kind::Folder) std::filesystem::create_directory(path);
            if (kind == Kind::Device) std::filesystem::create_symlink("/dev/zero", path);
            Program program(home.path());
            EXPECT_TRUE(program.launch_address("desktop")) << program.stderr_text();
            EXPECT_EQ(program.quit(), 0) << program.stderr_text();
        }
    }
}

}  // namespace
