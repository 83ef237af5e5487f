// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "SocketTestSupport.h"

namespace {

using platform::WAIT_EXCEPT;
using platform::WAIT_READ;
using platform::WAIT_WRITE;
using sockettest::Connection;
using sockettest::Wait;

TEST(Wait, FreshConnectionIsWritableNotReadable) {
    Connection c;
    // Starts at a value the wait would not report, so the check shows that it was written. The
    // second wait then has to clear the WAIT_WRITE left by the first when it times out.
    unsigned ready = 99;
    EXPECT_EQ(Wait(c.client, WAIT_WRITE, 1000, &ready), 1);
    EXPECT_EQ(ready, WAIT_WRITE);
    EXPECT_EQ(Wait(c.client, WAIT_READ | WAIT_EXCEPT, 50, &ready), 0);
    EXPECT_EQ(ready, 0u);
}

TEST(Wait, DataMakesReadable) {
    Connection c;
    ASSERT_EQ(sockettest::PeerSend(c.peer, "220"), 3);
    unsigned ready = 0;
    EXPECT_EQ(Wait(c.client, WAIT_READ | WAIT_EXCEPT, 1000, &ready), 1);
    EXPECT_EQ(ready, WAIT_READ);
    // Larger than the 3 bytes sent: recv returns what has arrived and does not wait to fill the
    // buffer.
    char buffer[8];
    EXPECT_EQ(platform::recv(c.client, buffer, sizeof buffer, 0), 3);
}

TEST(Wait, NullTimeoutWaitsWithoutLimit) {
    Connection c;
    // The byte is sent before the wait because nothing else would end it: with no timeout, a
    // missed readiness hangs the test instead of failing it. Wait() always builds a timeout, so
    // select is called directly.
    ASSERT_EQ(sockettest::PeerSend(c.peer, "x"), 1);
    unsigned ready = 0;
    EXPECT_EQ(platform::select(c.client, WAIT_READ, nullptr, &ready), 1);
    EXPECT_EQ(ready, WAIT_READ);
}

TEST(Wait, PeerHangUpWakesAReadWait) {
    Connection c;
    c.ClosePeer();
    unsigned ready = 0;
    EXPECT_EQ(Wait(c.client, WAIT_READ | WAIT_EXCEPT, 1000, &ready), 1);
    // Only the read bit is checked, which leaves room for a hang-up to be reported as WAIT_EXCEPT
    // as well. The recv below returns 0, the end of the stream, and not an error.
    EXPECT_EQ(ready & WAIT_READ, WAIT_READ);
    char buffer[8];
    EXPECT_EQ(platform::recv(c.client, buffer, sizeof buffer, 0), 0);
}

// After a reset neither kind of wait may time out or spin: the next call reports the error.
TEST(Wait, PeerResetEndsReadAndWriteWaits) {
    if (!zqtest::sys::AbortiveCloseArrivesAsReset())
        GTEST_SKIP() << "an abortive close reaches the peer as a FIN here, not a reset";
    for (unsigned wanted : {WAIT_READ, WAIT_WRITE}) {
        // Each kind of wait gets its own connection, because reporting the reset can use up the
        // socket's pending error and the second pass would then see something else.
        Connection c;
        c.ResetPeer();
        unsigned ready = 0;
        EXPECT_EQ(Wait(c.client, wanted, 1000, &ready), 1);
        EXPECT_EQ(ready, wanted);
        char buffer[8] = "x";
        int result = wanted == WAIT_READ ? platform::recv(c.client, buffer, sizeof buffer, 0)
                                         : platform::send(c.client, buffer, 1, 0);
        EXPECT_EQ(result, platform::SOCKET_ERROR);
        EXPECT_EQ(platform::WSAGetLastError(), platform::WSAECONNRESET);
    }
}

TEST(Wait, RefusedConnectIsTheExceptionCondition) {
    platform::SOCKET s = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
    sockettest::SetNonBlocking(s);
    sockettest::RefusingPort refusing;
    platform::SOCKADDR_IN address = sockettest::Loopback(refusing.Port());
    int result = platform::connect(s, &address, sizeof address);
    // Read straight after connect, before any other call can replace the thread's last error.
    int error = platform::WSAGetLastError();
    ASSERT_EQ(result, platform::SOCKET_ERROR);
    // On loopback the refusal may arrive before connect returns or after it. The late case goes
    // through the wait and the socket's pending error, the early one has the code already.
    if (error == platform::WSAEWOULDBLOCK) {
        unsigned ready = 0;
        EXPECT_EQ(Wait(s, WAIT_WRITE | WAIT_EXCEPT, 1000, &ready), 1);
        // WAIT_WRITE was asked for too but must not be set, since that is how a caller tells a
        // finished connect from a failed one.
        EXPECT_EQ(ready, WAIT_EXCEPT);
        int pending = 0;
        int length = sizeof pending;
        ASSERT_EQ(platform::getsockopt(s, platform::kSolSocket, platform::kSoError,
                                       reinterpret_cast<char*>(&pending), &length),
                  0);
        EXPECT_EQ(pending, platform::WSAECONNREFUSED);
    } else {
        EXPECT_EQ(error, platform::WSAECONNREFUSED);
    }
    platform::closesocket(s);
}

TEST(Wait, ConnectInProgressWouldBlock) {
    // A listener whose queue is full drops further SYNs: the connect stays in progress.
    uint16_t port = 0;
    // Nothing accepts from this listener, so each finished connection stays in its queue.
    const zqtest::sys::Socket listener = sockettest::Listener(0, &port);
    platform::SOCKADDR_IN address = sockettest::Loopback(port);
    std::vector<platform::SOCKET> sockets;
    bool inProgress = false;
    // Even with a backlog of 0 the system may let some connections through before the queue counts
    // as full, so up to 8 are tried until one hangs.
    for (int i = 0; i < 8 && !inProgress; ++i) {
        platform::SOCKET s = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
        // Kept open until the end, so that the earlier connections go on filling the queue.
        sockets.push_back(s);
        sockettest::SetNonBlocking(s);
        if (platform::connect(s, &address, sizeof address) != 0) {
            ASSERT_EQ(platform::WSAGetLastError(), platform::WSAEWOULDBLOCK);
            unsigned ready = 0;
            // A result of 0 means that neither success nor failure came within 100 ms, so the
            // connect is still in progress. Any other result means this attempt was settled, and
            // the loop tries another socket.
            inProgress = Wait(s, WAIT_WRITE | WAIT_EXCEPT, 100, &ready) == 0;
        }
    }
    EXPECT_TRUE(inProgress);
    for (platform::SOCKET s : sockets) platform::closesocket(s);
    zqtest::sys::Close(listener);
}

TEST(Wait, ClosedDescriptorFails) {
    platform::SOCKET s = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
    // No socket may be opened between this close and the wait: the system could give it the same
    // descriptor, and the wait would then act on a live socket.
    platform::closesocket(s);
    unsigned ready = 0;
    EXPECT_EQ(Wait(s, WAIT_READ, 1000, &ready), platform::SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAENOTSOCK);
    EXPECT_EQ(Wait(platform::INVALID_SOCKET, WAIT_READ, 1000, &ready), platform::SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAENOTSOCK);
}

}  // namespace
