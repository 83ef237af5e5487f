// SPDX-License-Identifier: MIT
// Loopback connections for the socket tests: a listener on 127.0.0.1 with an
// ephemeral port, a client made through the platform layer, and the accepted
// peer as the shared fixtures hold a socket (support/TestSystem.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"
#include "support/LoopbackPorts.h"
#include "support/TestSystem.h"

namespace sockettest {

namespace sys = zqtest::sys;

inline sys::Socket Listener(int backlog, uint16_t* port) {
    std::string why;
    const sys::Socket listener = sys::ListenLoopback(backlog, 0, port, &why);
    EXPECT_NE(listener, sys::kNoSocket) << why;
    return listener;
}

// A port on 127.0.0.1 that refuses connections while the object lives.
using zqtest::RefusingPort;

inline platform::SOCKADDR_IN Loopback(uint16_t port) {
    platform::SOCKADDR_IN address{};
    address.sin_family = platform::kAfInet;
    address.sin_port = platform::HostToNetwork16(port);
    address.sin_addr.s_addr = platform::inet_addr("127.0.0.1");
    return address;
}

inline void SetNonBlocking(platform::SOCKET s) {
    uint32_t on = 1;
    ASSERT_EQ(platform::ioctlsocket(s, platform::kFionbio, &on), 0);
}

// Writes all of `text` from the peer's side; the bytes written.
inline long PeerSend(sys::Socket peer, const std::string& text) {
    std::string why;
    const long sent = sys::SendSome(peer, text.data(), text.size(), &why);
    EXPECT_GE(sent, 0) << why;
    return sent;
}

// Reads what has arrived at the peer's side; 0 at the end of the stream.
inline long PeerReceive(sys::Socket peer, char* data, size_t length) {
    std::string why;
    const long received = sys::Receive(peer, data, length, &why);
    EXPECT_GE(received, 0) << why;
    return received;
}

// A connected pair: `client` from the platform layer, `peer` accepted.
struct Connection {
    platform::SOCKET client = platform::INVALID_SOCKET;
    sys::Socket peer = sys::kNoSocket;

    Connection() {
        uint16_t port = 0;
        const sys::Socket listener = Listener(1, &port);
        client = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
        platform::SOCKADDR_IN address = Loopback(port);
        EXPECT_EQ(platform::connect(client, &address, sizeof address), 0);
        peer = sys::Accept(listener);
        EXPECT_NE(peer, sys::kNoSocket);
        sys::Close(listener);
    }
    ~Connection() {
        if (client != platform::INVALID_SOCKET) platform::closesocket(client);
        if (peer != sys::kNoSocket) sys::Close(peer);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Closes the peer with a FIN.
    void ClosePeer() {
        sys::Close(peer);
        peer = sys::kNoSocket;
    }

    // Closes the peer with an RST instead of a FIN.
    void ResetPeer() {
        sys::SetAbortiveClose(peer);
        ClosePeer();
    }
};

inline int Wait(platform::SOCKET s, unsigned wanted, long milliseconds, unsigned* ready) {
    platform::TIMEVAL timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return platform::select(s, wanted, &timeout, ready);
}

}  // namespace sockettest
