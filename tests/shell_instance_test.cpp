/*
 * Exercises the single-instance guard, which works over a Unix-domain socket in a private runtime
 * folder. The first acquire becomes the listener and hands each JSON message it receives to its
 * callback; a later acquire on the same folder sends its own message across and gets no guard
 * back. SetUp makes the folder with runtime_folder. The fixture's callback pushes messages into a
 * vector guarded by mutex_, and wait_for waits on that vector through a condition variable for at
 * most 20 seconds. Raw clients and the Dawdler talk to the socket directly to check how malformed,
 * oversized, slow and other-user peers are handled, and the RuntimeFolder test checks the folder's
 * permissions and which paths it refuses.
 */
#include "shell/loopback/instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "support/test_support.hpp"
#include "util/files.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A socket bound at `path`, optionally sending `text`; answers the peer's reply.
std::string raw_socket(const std::filesystem::path& path, const std::string& text, bool connect_only = true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf bounds the copy by the size of sun_path and always NUL-terminates, so a longer path
    // is cut short rather than written past the end of the address.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    std::string reply;
    // When connecting, the text is sent and the write half is shut down, so the server sees end of
    // input; the reply is then read until the server closes. With connect_only false the socket is
    // only bound and then closed, which leaves a socket file on disk that nothing listens on.
    if (connect_only) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            // The buffer is small, but the loop keeps appending chunks until read returns 0 or an
            // error, so a reply of any length is collected.
            char buffer[64];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, static_cast<std::size_t>(n));
        }
    } else {
        (void)!::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ::close(fd);
    // The result is empty both when the server closed without answering and when connect failed,
    // so callers that expect an empty string can't tell these two cases apart.
    return reply;
}
using shell::loopback::InstanceGuard;
using Json = util::json::Value;

// A client of the same user that connects and then sends a blank now and then, never a line break.
class Dawdler {
public:
    // The connect result is kept rather than asserted, so each caller checks connected() before
    // relying on the sending thread.
    explicit Dawdler(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // The thread holds mutex_ except while it waits. Each round sends one blank, counts it,
        // wakes wait_sent, then sleeps for up to 100 ms or until the destructor sets done_. A
        // short or failed send, for example after the peer closed, ends the loop.
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!done_ && connected_) {
                // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
                // SIGPIPE, which would kill the test process.
                if (::send(fd_, " ", 1, MSG_NOSIGNAL) != 1) break;
                ++sent_;
                changed_.notify_all();
                changed_.wait_for(lock, 100ms, [&] { return done_; });
            }
        });
    }
    // done_ is set under the lock before notifying, so the thread cannot miss the wake-up between
    // its check and its wait. The join comes before close, so the thread never sends on a
    // descriptor that is already closed.
    ~Dawdler() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
        ::close(fd_);
    }
    bool connected() const { return connected_; }
    // Waits until `count` blanks went out, so the guard has taken the connection by then.
    bool wait_sent(int count) {
        std::unique_lock lock(mutex_);
        // Returns false if 20 seconds pass with fewer than count blanks sent.
        return changed_.wait_for(lock, 20s, [&] { return sent_ >= count; });
    }

private:
    int fd_;
    bool connected_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    int sent_ = 0;
    bool done_ = false;
    // Started in the constructor body, when every other member is already initialised; the
    // destructor stops and joins it before the descriptor is closed.
    std::thread thread_;
};

class InstanceTest : public ::testing::Test {
protected:
    // An ASSERT failing inside SetUp stops the test before its body runs, so the tests can rely on
    // folder_ being set.
    void SetUp() override {
        auto made = shell::loopback::runtime_folder(temp_.path() / "com.mirevane.app");
        ASSERT_TRUE(made) << made.error().text;
        folder_ = *made;
    }

    // Acquires with an empty object as the hand-over message and expects to become the listener.
    // The callback appends each message under mutex_ and wakes wait_for.
    std::unique_ptr<InstanceGuard> first() {
        auto outcome = InstanceGuard::acquire(folder_, Json::object(), [this](const Json& message) {
            std::lock_guard lock(mutex_);
            received_.push_back(message);
            arrived_.notify_all();
        });
        EXPECT_TRUE(outcome);
        // gtest's ASSERT macros only work in functions that return void, so failures here are
        // recorded with EXPECT and null is returned instead.
        if (!outcome) return nullptr;
        EXPECT_EQ(outcome->role, InstanceGuard::Role::First);
        return std::move(outcome->guard);
    }

    std::vector<Json> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Returns a copy of whatever has arrived once count is reached or 20 seconds pass, so
        // callers check the size themselves.
        arrived_.wait_for(lock, 20s, [&] { return received_.size() >= count; });
        return received_;
    }

    testing_support::TempDir temp_;
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Json> received_;
};

TEST_F(InstanceTest, ASecondLaunchHandsItsArgumentsToTheFirst) {
    auto guard = first();
    ASSERT_TRUE(guard);
    const Json hand_over = {{"kind", "second-instance"}, {"args", {"mirevane", "--settings"}}, {"cwd", "/home"}};
    // The second launch only sends, so its callback must never run.
    auto second = InstanceGuard::acquire(folder_, hand_over, [](const Json&) { ADD_FAILURE() << "second listened"; });
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(second->role, InstanceGuard::Role::Second);
    EXPECT_FALSE(second->guard);
    const auto received = wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    // The first instance receives the second launch's message unchanged, compared as a whole JSON
    // value.
    EXPECT_EQ(received[0], hand_over);
}

TEST_F(InstanceTest, ReleasingLetsANewInstanceTakeOver) {
    auto guard = first();
    ASSERT_TRUE(guard);
    guard->release();
    // A second release on the same guard is allowed and has no further effect.
    guard->release();
    // Releasing removes the socket file, so the next acquire starts from an empty folder.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "instance.sock"));
    auto again = first();
    ASSERT_TRUE(again);
    EXPECT_TRUE(InstanceGuard::send(folder_, Json{{"kind", "tray"}, {"item", "quit"}}));
    EXPECT_EQ(wait_for(1).size(), 1u);
}

TEST_F(InstanceTest, AStaleSocketFromACrashedInstanceDoesNotBlockStartUp) {
    // A socket file left behind by a process that no longer holds the lock.
    raw_socket(folder_ / "instance.sock", "", false);
    ASSERT_TRUE(std::filesystem::exists(folder_ / "instance.sock"));
    // acquire has to replace the leftover file, rather than fail to bind or take it for a running
    // instance.
    auto guard = first();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(InstanceGuard::send(folder_, Json{{"kind", "tray"}, {"item", "quit"}}));
}

TEST_F(InstanceTest, GarbageOnTheSocketIsRefusedAndTheGuardKeepsServing) {
    auto guard = first();
    ASSERT_TRUE(guard);
    // A line that doesn't parse as JSON is answered with bad.
    EXPECT_EQ(raw_socket(folder_ / "instance.sock", "{not json\n"), "bad\n");
    // 100000 bytes with no line break get no answer at all: the connection is closed without a
    // reply.
    EXPECT_EQ(raw_socket(folder_ / "instance.sock", std::string(100000, 'x')), "");
    // After both refusals the same guard still accepts a well-formed message.
    EXPECT_TRUE(InstanceGuard::send(folder_, Json{{"kind", "tray"}, {"item", "settings"}}));
    const auto received = wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["item"], "settings");
}

TEST_F(InstanceTest, AMessageItsTakerCantReadLeavesTheGuardServing) {
    // Reads the message as the program does; a value that isn't an object makes it throw.
    auto outcome = InstanceGuard::acquire(folder_, Json::object(), [this](const Json& message) {
        const auto item = message.value("item", std::string());
        std::lock_guard lock(mutex_);
        received_.push_back(Json{{"item", item}});
        arrived_.notify_all();
    });
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->role, InstanceGuard::Role::First);
    testing_support::DiagCapture diags;
    // Each line parses, so the guard answers ok. The callback then throws on all three, as the
    // three diagnostic lines checked below show. The answer therefore reflects parsing, not
    // whether the callback succeeded.
    for (const char* line : {"1\n", "[\"quit\"]\n", "{\"item\":5}\n"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(raw_socket(folder_ / "instance.sock", line), "ok\n");
    }
    EXPECT_TRUE(InstanceGuard::send(folder_, Json{{"kind", "tray"}, {"item", "settings"}}));
    const auto received = wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["item"], "settings");
    // Each failed take is logged once, with a fixed prefix, and none of them stops the guard.
    const auto lines = diags.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines)
        EXPECT_TRUE(line.starts_with("Taking a message from another launch failed: ")) << line;
}

TEST_F(InstanceTest, AClientThatDawdlesHoldsUpNeitherTheNextMessageNorLettingGo) {
    auto guard = first();
    ASSERT_TRUE(guard);
    {
        // This client holds a connection open and never finishes a line.
        Dawdler dawdler(folder_ / "instance.sock");
        ASSERT_TRUE(dawdler.connected());
        // Taken after the dawdler: it gets its answer once the dawdler's time is up.
        EXPECT_TRUE(InstanceGuard::send(folder_, Json{{"kind", "tray"}, {"item", "settings"}}));
        const auto received = wait_for(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0]["item"], "settings");
    }

    // Declared before the second dawdler so it is destroyed after it. If release hangs, the
    // dawdler's connection is closed first, and only then does the future's destructor wait for
    // the async task.
    std::future<void> released;
    Dawdler dawdler(folder_ / "instance.sock");
    ASSERT_TRUE(dawdler.connected());
    // Three blanks, 100 ms apart, mean the connection has been open for at least 200 ms before
    // release is asked for.
    ASSERT_TRUE(dawdler.wait_sent(3));
    // release runs on its own thread, so a hang shows up as a timeout instead of blocking the
    // whole run.
    released = std::async(std::launch::async, [&] { guard->release(); });
    EXPECT_EQ(released.wait_for(20s), std::future_status::ready) << "letting go waits for the client";
    // Even with a client still connected, release removes the socket file.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "instance.sock"));
}

TEST_F(InstanceTest, APeerOfAnotherUserIsRefusedEvenWhenItCanReachTheSocket) {
    // Only root can switch the forked child to another user's ids.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto guard = first();
    ASSERT_TRUE(guard);
    // Open the way on purpose: only the peer check stands between the other user and the program.
    ::chmod(temp_.path().c_str(), 0755);
    ::chmod(folder_.c_str(), 0755);
    ::chmod((folder_ / "instance.sock").c_str(), 0777);
    int reply_pipe[2];
    ASSERT_EQ(::pipe(reply_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group id is set before the user id, because once setuid has dropped root the process
        // could no longer change its group. _exit skips atexit handlers and stdio flushing
        // inherited from gtest. Exit codes 2 and 3 tell the parent which step failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder_ / "instance.sock").c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        static const char message[] = "{\"kind\":\"tray\",\"item\":\"quit\"}\n";
        (void)!::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
        char buffer[16];
        // read returns 0 when the guard closes the connection without answering, so nothing is
        // written to the pipe.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        (void)!::write(reply_pipe[1], buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        ::_exit(0);
    }
    ::close(reply_pipe[1]);
    int status = 0;
    // The parent's copy of the write end was closed first, so the pipe read below returns 0
    // instead of blocking when the child wrote nothing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 means the connect succeeded, so any refusal must come from the guard's peer
    // check, not from file permissions.
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user couldn't reach the socket at all";
    char buffer[16];
    EXPECT_EQ(::read(reply_pipe[0], buffer, sizeof buffer), 0);  // no "ok"
    ::close(reply_pipe[0]);
    // The guard still serves its own user, and nothing of the other user's arrived.
    EXPECT_TRUE(InstanceGuard::send(folder_, Json{{"kind", "tray"}, {"item", "settings"}}));
    const auto received = wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["item"], "settings");
}

// With no listener in the folder, send reports failure.
TEST_F(InstanceTest, SendingWithNoInstanceRunningFails) { EXPECT_FALSE(InstanceGuard::send(folder_, Json::object())); }

TEST(RuntimeFolder, IsMadeOwnerOnlyAndRefusedWhenItIsNotAPrivateFolderOfOurs) {
    testing_support::TempDir temp;
    const auto folder = temp.path() / "com.mirevane.app";
    ASSERT_TRUE(shell::loopback::runtime_folder(folder));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // A folder that runtime_folder creates has owner-only permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ::chmod(folder.c_str(), 0755);
    // An existing folder whose permissions are wider is tightened back to 0700 rather than
    // refused.
    ASSERT_TRUE(shell::loopback::runtime_folder(folder));
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const auto link = temp.path() / "link";
    std::filesystem::create_directory_symlink(folder, link);
    // A symlink is refused even when it points to a folder that runtime_folder accepted.
    EXPECT_FALSE(shell::loopback::runtime_folder(link));

    const auto file = temp.path() / "file";
    ASSERT_TRUE(util::save_atomic(file, "x"));
    // Both a regular file and a path below a file are refused.
    EXPECT_FALSE(shell::loopback::runtime_folder(file));
    EXPECT_FALSE(shell::loopback::runtime_folder(file / "below"));
}

}  // namespace
