// SPDX-License-Identifier: MIT
// The Windows side of the client harness: loopback sockets as Windows
// Sockets handles (whose values fit an int), and waits on them. Descriptor
// numbers and SIGPIPE do not exist here; the cases about them skip themselves.
// Winsock 2 before windows.h, which would bring the old winsock.h: the
// order matters, so the formatter keeps it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "smtp/ClientSockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/win32/SystemSockets.h"

namespace zqtest {
namespace {

SOCKET AsSystem(int fd) { return static_cast<SOCKET>(static_cast<uintptr_t>(fd)); }

// The fixtures' own socket (Windows Sockets started once, not inherited).
SOCKET NewSocket() {
    const sys::Socket s = sys::native::OpenStream(AF_INET);
    return s == sys::kNoSocket ? INVALID_SOCKET : sys::native::Native(s);
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

int WaitFor(SOCKET s, bool writable, int milliseconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::select(0, writable ? nullptr : &set, writable ? &set : nullptr, nullptr, &tv);
}

}  // namespace

int ConnectLoopback(uint16_t port, int bufferBytes) {
    const SOCKET s = NewSocket();
    if (s == INVALID_SOCKET) {
        ADD_FAILURE() << "socket failed";
        return -1;
    }
    if (bufferBytes > 0) {
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bufferBytes),
                   sizeof bufferBytes);
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes),
                   sizeof bufferBytes);
    }
    sockaddr_in address = Loopback(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect failed";
        closesocket(s);
        return -1;
    }
    SetNonBlocking(s);
    return static_cast<int>(s);
}

bool WaitForBytes(int fd, int count) {
    for (int i = 0; i < 500; ++i) {
        u_long available = 0;
        if (ioctlsocket(AsSystem(fd), FIONREAD, &available) == 0 &&
            available >= static_cast<u_long>(count)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool WaitReadable(int fd, int milliseconds) {
    return WaitFor(AsSystem(fd), false, milliseconds) == 1;
}

void FillSendBuffer(int fd) {
    // One WSAEWOULDBLOCK is not enough: acknowledgements free the buffer
    // again until the peer's receive window is full too.
    const std::string junk(4096, 'j');
    for (;;) {
        while (::send(AsSystem(fd), junk.data(), static_cast<int>(junk.size()), 0) > 0) {
        }
        if (WaitFor(AsSystem(fd), true, 200) == 0) {
            return;
        }
    }
}

bool AllowDescriptor(int) { return false; }
int MoveDescriptor(int, int) { return -1; }
void SetSigpipeDefault() {}
bool SigpipeAtDefault() { return true; }
bool AwaitResetAndClearError(int) { return false; }

int OpenFullListener(uint16_t* port, std::vector<int>* fillers) {
    // Backlog 0 holds one connection; the SYNs of any further one are dropped.
    const SOCKET listener = NewSocket();
    sockaddr_in address = Loopback(0);
    int length = sizeof address;
    if (listener == INVALID_SOCKET ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseDescriptors(listener == INVALID_SOCKET ? -1 : static_cast<int>(listener), {});
        return -1;
    }
    *port = ntohs(address.sin_port);
    for (int i = 0; i < 8; ++i) {
        const SOCKET s = NewSocket();
        if (s == INVALID_SOCKET) {
            break;
        }
        fillers->push_back(static_cast<int>(s));
        SetNonBlocking(s);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(s, true, 100) == 0) {
            return static_cast<int>(listener);  // still in progress: the queue is full
        }
    }
    CloseDescriptors(static_cast<int>(listener), *fillers);
    fillers->clear();
    return -1;
}

void CloseDescriptors(int listener, const std::vector<int>& fillers) {
    for (int fd : fillers) {
        closesocket(AsSystem(fd));
    }
    if (listener >= 0) {
        closesocket(AsSystem(listener));
    }
}

}  // namespace zqtest
