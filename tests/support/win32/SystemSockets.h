// SPDX-License-Identifier: MIT
// The Windows side of the socket calls the shared fixtures make
// (support/Listeners.cpp, support/LoopbackPorts.cpp): the system headers, and
// the few calls whose names or flags differ from POSIX.
#pragma once

// Winsock 2 before windows.h, which would bring the old winsock.h: the
// order matters, so the formatter keeps it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstdint>
#include <string>

#include "support/TestSystem.h"

namespace zqtest::sys::native {

// The system's own type of a socket, as the socket calls take it.
inline SOCKET Native(Socket s) { return static_cast<SOCKET>(static_cast<uintptr_t>(s)); }

// A new stream socket of `family`, not inherited by child processes;
// kNoSocket on failure. Windows Sockets is started once for the test program
// (the library starts it per client object, which the fixtures cannot rely on).
inline Socket OpenStream(int family) {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    const SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

inline void CloseStream(Socket s) { closesocket(Native(s)); }

// Keeps every other socket off the port while `s` holds it: on Windows
// SO_REUSEADDR would let another socket take a port bound without it.
inline void HoldExclusively(Socket s) {
    const BOOL on = TRUE;
    setsockopt(Native(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

// The last socket call's failure as text.
inline std::string LastErrorText() {
    return "Windows Sockets error " + std::to_string(WSAGetLastError());
}

}  // namespace zqtest::sys::native
