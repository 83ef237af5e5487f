// SPDX-License-Identifier: MIT
// Loopback connections for the socket tests: a listener on 127.0.0.1 with an
// ephemeral port, a client made through the platform layer, and the accepted
// peer as a plain descriptor.
#pragma once

#include <gtest/gtest.h>

#include "platform/posix/Posix.h"
#include "support/LoopbackPorts.h"

namespace sockettest {

inline int Listener(int backlog, uint16_t* port) {
    int fd = ::socket(platform::posix::kSysAfInet, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = platform::posix::kSysAfInet;
    address.sin_addr.s_addr = ::htonl(0x7F000001);
    address.sin_port = 0;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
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

// A connected pair: `client` from the platform layer, `peer` accepted.
struct Connection {
    platform::SOCKET client = platform::INVALID_SOCKET;
    int peer = -1;

    Connection() {
        uint16_t port = 0;
        int listener = Listener(1, &port);
        client = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
        platform::SOCKADDR_IN address = Loopback(port);
        EXPECT_EQ(platform::connect(client, &address, sizeof address), 0);
        peer = ::accept(listener, nullptr, nullptr);
        EXPECT_GE(peer, 0);
        ::close(listener);
    }
    ~Connection() {
        if (client != platform::INVALID_SOCKET) platform::closesocket(client);
        if (peer >= 0) ::close(peer);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Closes the peer with an RST instead of a FIN.
    void ResetPeer() {
        linger option{1, 0};
        ::setsockopt(peer, platform::posix::kSysSolSocket, SO_LINGER, &option, sizeof option);
        ::close(peer);
        peer = -1;
    }
};

inline int Wait(platform::SOCKET s, unsigned wanted, long milliseconds, unsigned* ready) {
    platform::TIMEVAL timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return platform::select(s, wanted, &timeout, ready);
}

}  // namespace sockettest
