/*
 * Tests platform::Socket over loopback. connected() builds a listener on a port the system picks,
 * a client connected to it, and the accepted server end. The tests cover data exchange, end of
 * stream, the timeout and address-in-use error kinds, close-on-exec flags, refused connections and
 * ownership after a move.
 */
#include "platform/socket.hpp"

#include <fcntl.h>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct Pair {
    platform::Socket listener;
    platform::Socket client;
    platform::Socket server;
};

Pair connected() {
    Pair pair;
    // Port 0 lets the system choose a free port, and local_port then reports it for the client;
    // the backlog is 4.
    auto listener = platform::listen_loopback(0, 4);
    EXPECT_TRUE(listener);
    pair.listener = std::move(*listener);
    auto client = platform::connect_loopback(pair.listener.local_port().value(), 2s);
    EXPECT_TRUE(client);
    pair.client = std::move(*client);
    auto server = pair.listener.accept();
    EXPECT_TRUE(server);
    pair.server = std::move(*server);
    return pair;
}

TEST(Socket, BytesTravelBothWaysAndEndOfStreamReadsAsZero) {
    auto pair = connected();
    ASSERT_TRUE(pair.client.send_all("hello"));
    char buffer[16];
    auto n = pair.server.receive(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buffer, *n), "hello");
    // After the peer shuts down, receive succeeds with a count of 0 rather than failing.
    pair.client.shutdown_both();
    n = pair.server.receive(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
}

TEST(Socket, ReceiveTimeOutIsItsOwnKindOfError) {
    auto pair = connected();
    ASSERT_TRUE(pair.server.set_receive_timeout(50ms));
    char buffer[4];
    const auto n = pair.server.receive(buffer);
    ASSERT_FALSE(n);
    EXPECT_TRUE(platform::is_timed_out(n.error()));
}

TEST(Socket, SendingToAClosedPeerFailsWithoutASignal) {
    auto pair = connected();
    pair.server.close();
    const std::string chunk(65536, 'x');
    util::Result<void> sent;
    // The first sends can land in kernel buffers before the closed peer resets the connection. So
    // up to 100 chunks of 64 KiB are sent until one fails.
    for (int i = 0; i < 100 && sent; ++i) sent = pair.client.send_all(chunk);
    EXPECT_FALSE(sent);  // reaching here at all means no SIGPIPE ended the process
}

TEST(Socket, HeldPortIsAddressInUse) {
    auto first = platform::listen_loopback(0, 1);
    ASSERT_TRUE(first);
    const auto second = platform::listen_loopback(first->local_port().value(), 1);
    ASSERT_FALSE(second);
    EXPECT_TRUE(platform::is_address_in_use(second.error()));
    EXPECT_EQ(second.error().text, "Address already in use");
}

TEST(Socket, DescriptorsAreClosedOnExec) {
    auto pair = connected();
    for (const auto* socket : {&pair.listener, &pair.client, &pair.server}) {
        const int flags = ::fcntl(static_cast<int>(socket->handle()), F_GETFD);
        EXPECT_TRUE(flags & FD_CLOEXEC);
    }
}

TEST(Socket, ConnectToNothingFailsQuickly) {
    std::uint16_t port = 0;
    {
        // The probe listener closes at the end of this block, leaving a port that nothing listens
        // on, so the connect below is refused.
        auto probe = platform::listen_loopback(0, 1);
        ASSERT_TRUE(probe);
        port = probe->local_port().value();
    }
    const auto refused = platform::connect_loopback(port, 2s);
    EXPECT_FALSE(refused);
}

TEST(Socket, MovedSocketOwnsTheDescriptorOnce) {
    auto listener = platform::listen_loopback(0, 1);
    ASSERT_TRUE(listener);
    platform::Socket moved = std::move(*listener);
    // The moved-from socket reports closed, so only `moved` will close the descriptor.
    EXPECT_FALSE(listener->is_open());
    EXPECT_TRUE(moved.is_open());
    moved.close();
    EXPECT_FALSE(moved.is_open());
}

}  // namespace
