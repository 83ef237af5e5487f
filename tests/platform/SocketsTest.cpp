// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "SocketTestSupport.h"
#include "platform/PlatformTestSystem.h"

namespace {

using sockettest::Connection;

// Start-ups are counted for the whole process: two successful calls need two clean-ups, so the
// count goes 1, 2, 1, 0 and the third clean-up has nothing left to undo. That holds only if
// nothing else in the process keeps a start-up of its own, hence the skip.
TEST(Startup, GrantsVersion22AndCountsCleanups) {
    if (platformtest::SocketsStartedForTheProgram())
        GTEST_SKIP() << "Windows Sockets stays started for the whole program here, so clean-ups "
                        "cannot be counted down to none (Win32Sockets.StartupIsCountedPerCaller "
                        "counts them on top of it)";
    platform::WSADATA data{};
    // The low byte of the version word is the major number and the high byte the minor one, so
    // 0x0202 asks for 2.2.
    ASSERT_EQ(platform::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    ASSERT_EQ(platform::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(platform::WSACleanup(), 0);
    EXPECT_EQ(platform::WSACleanup(), 0);
    EXPECT_EQ(platform::WSACleanup(), platform::SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSANOTINITIALISED);
}

// A socket that stayed inheritable would remain open in a child process after exec, and the
// connection would not end when this process closes its own descriptor.
TEST(Sockets, CreatedCloseOnExec) {
    platform::SOCKET s = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
    ASSERT_NE(s, platform::INVALID_SOCKET);
    EXPECT_FALSE(platformtest::SocketIsInheritable(s));
    platform::closesocket(s);
}

TEST(Sockets, SendToClosedPeerFailsWithoutSigpipe) {
    // SIGPIPE at its default action would end this test process.
    platformtest::RestoreDefaultBrokenPipeAction();
    Connection c;
    c.ClosePeer();
    // One send is not enough. The first may succeed, because the system only queues the bytes; the
    // peer's closed end then answers with a reset, and a later send fails. The loop stops at the
    // first failure and gives up after 100 blocks.
    int result = 0;
    char block[4096] = {};
    for (int i = 0; i < 100 && result != platform::SOCKET_ERROR; ++i)
        result = platform::send(c.client, block, sizeof block, 0);
    EXPECT_EQ(result, platform::SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAECONNRESET);
}

TEST(Sockets, NonBlockingRecvWouldBlock) {
    Connection c;
    // The peer has sent nothing, so a recv in blocking mode would hang here.
    sockettest::SetNonBlocking(c.client);
    char buffer[4];
    EXPECT_EQ(platform::recv(c.client, buffer, sizeof buffer, 0), platform::SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAEWOULDBLOCK);
    uint32_t off = 0;
    ASSERT_EQ(platform::ioctlsocket(c.client, platform::kFionbio, &off), 0);
    // Not every system can tell a socket's mode. `known` says whether the answer means anything,
    // and without it only the success of the ioctlsocket call is checked.
    bool known = false;
    const bool nonBlocking = platformtest::SocketIsNonBlocking(c.client, &known);
    if (known) {
        EXPECT_FALSE(nonBlocking);
    }
}

TEST(Sockets, RefusedBlockingConnect) {
    platform::SOCKET s = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
    // Has to stay alive until connect has returned, since the port refuses connections only during
    // the object's lifetime.
    sockettest::RefusingPort refusing;
    platform::SOCKADDR_IN address = sockettest::Loopback(refusing.Port());
    EXPECT_EQ(platform::connect(s, &address, sizeof address), platform::SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAECONNREFUSED);
    platform::closesocket(s);
}

TEST(Sockets, PeerNameAndNoPendingError) {
    Connection c;
    platform::SOCKADDR_IN peer{};
    int length = sizeof peer;
    ASSERT_EQ(platform::getpeername(c.client, &peer, &length), 0);
    EXPECT_EQ(peer.sin_family, platform::kAfInet);
    EXPECT_STREQ(platform::inet_ntoa(peer.sin_addr), "127.0.0.1");
    // The listener's port was ephemeral and Connection does not keep it, so the test can only ask
    // for a port other than zero.
    EXPECT_NE(peer.sin_port, 0);

    // Starts at -1 so that a getsockopt that succeeds without storing a value fails the check for
    // 0 below.
    int pending = -1;
    int size = sizeof pending;
    ASSERT_EQ(platform::getsockopt(c.client, platform::kSolSocket, platform::kSoError,
                                   reinterpret_cast<char*>(&pending), &size),
              0);
    EXPECT_EQ(pending, 0);
}

TEST(Sockets, ShutdownBothEndsTheStream) {
    Connection c;
    ASSERT_EQ(platform::shutdown(c.client, platform::SD_BOTH), 0);
    char buffer[4];
    // The peer was sent no data, so its read meets the end of the stream at once and gets 0 of the
    // 4 bytes. The client's own sending side is shut too, which makes the send below fail.
    EXPECT_EQ(platformtest::ReceiveExactly(c.peer, buffer, sizeof buffer), 0);
    EXPECT_EQ(platform::send(c.client, "x", 1, 0), platform::SOCKET_ERROR);
}

TEST(Sockets, HostName) {
    char name[256] = {};
    ASSERT_EQ(platform::gethostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    // One byte has room for the terminator alone, and the call above showed that the name is not
    // empty.
    char tiny[1];
    EXPECT_EQ(platform::gethostname(tiny, sizeof tiny), platform::SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAEFAULT);
}

TEST(LastError, BelongsToTheThread) {
    if (!platformtest::SocketErrorIsKeptApart())
        GTEST_SKIP() << "the socket error is the thread's one last error here, which starting and "
                        "joining the other thread overwrite";
    // Set before the thread starts: if the error were shared, the other thread would read
    // WSAETIMEDOUT instead of 0, and its own WSAENOTSOCK would replace the value checked after the
    // join.
    platform::WSASetLastError(platform::WSAETIMEDOUT);
    std::thread other([] {
        EXPECT_EQ(platform::WSAGetLastError(), 0);
        EXPECT_EQ(platform::closesocket(platform::INVALID_SOCKET), platform::SOCKET_ERROR);
        EXPECT_EQ(platform::WSAGetLastError(), platform::WSAENOTSOCK);
    });
    other.join();
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAETIMEDOUT);
}

// Network order puts the high byte first: 25 is 0x0019, so memory holds 0 and then 25. Looking at
// the bytes rather than the number makes the check valid on hosts of either byte order.
TEST(ByteOrder, HostToNetwork) {
    uint16_t port = platform::HostToNetwork16(25);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&port);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 25);
    EXPECT_EQ(platform::NetworkToHost16(port), 25);
}

}  // namespace
