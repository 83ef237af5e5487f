// SPDX-License-Identifier: MIT
// Winsock 2 before windows.h, which would bring the old winsock.h: the
// order matters, so the formatter keeps it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "support/TestSystem.h"

#include <stdlib.h>
#include <time.h>

namespace zqtest::sys {
namespace {

// Backs the tests' portable socket, environment and time helpers with Winsock and the Microsoft C
// runtime. Each socket function converts the portable Socket with AsSystem before the system call,
// and a failed receive or send returns -1 with a text built from WSAGetLastError. Winsock must
// already have been started with WSAStartup in the process. The functions that return false let a
// test leave out what it cannot expect on this platform.
SOCKET AsSystem(Socket s) { return static_cast<SOCKET>(static_cast<uintptr_t>(s)); }

std::string ErrorText(const char* what) {
    return std::string(what) + " failed: Windows Sockets error " +
           std::to_string(WSAGetLastError());
}

}  // namespace

Socket Accept(Socket listener) {
    const SOCKET s = ::accept(AsSystem(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    // Sockets are inheritable by default on Windows; a child process that inherited this one would
    // keep the connection open after Close.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
}

int Wait(Socket s, bool writable, int milliseconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(AsSystem(s), &set);
    // 1500 ms becomes 1 second and 500000 microseconds.
    timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    const int r = ::select(0, writable ? nullptr : &set, writable ? &set : nullptr, nullptr, &tv);
    if (r > 0) {
        return 1;
    }
    // An interrupted wait counts as a timeout, 0, and not as an error.
    return r < 0 && WSAGetLastError() != WSAEINTR ? -1 : 0;
}

long Receive(Socket s, char* data, size_t length, std::string* why) {
    const int n = ::recv(AsSystem(s), data, static_cast<int>(length), 0);
    if (n == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        // A reset or aborted connection reads as the end of the stream, like an orderly close, and
        // leaves why untouched.
        if (error == WSAECONNRESET || error == WSAECONNABORTED) {
            return 0;
        }
        *why = ErrorText("recv");
        return -1;
    }
    return n;
}

long SendSome(Socket s, const char* data, size_t length, std::string* why) {
    const int n = ::send(AsSystem(s), data, static_cast<int>(length), 0);
    // Zero counts as a failure too, so a caller that loops until all is sent cannot spin.
    if (n <= 0) {
        *why = ErrorText("send");
        return -1;
    }
    return n;
}

void SetBufferSizes(Socket s, int bytes) {
    setsockopt(AsSystem(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
    setsockopt(AsSystem(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
}

void SetIoTimeouts(Socket s, int milliseconds) {
    // Winsock takes these timeouts as a DWORD of milliseconds, where POSIX takes a timeval.
    const DWORD value = static_cast<DWORD>(milliseconds);
    setsockopt(AsSystem(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
               sizeof value);
    setsockopt(AsSystem(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
               sizeof value);
}

void SetAbortiveClose(Socket s) {
    // Linger on with a time of zero makes closesocket drop unsent data and reset the connection.
    linger l{1, 0};
    setsockopt(AsSystem(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void Close(Socket s) { closesocket(AsSystem(s)); }

void IgnoreBrokenPipeOnThisThread() {}

bool HasPosixSignalsAndDescriptors() { return false; }
bool TimeZoneFollowsTz() { return false; }
bool AbortiveCloseArrivesAsReset() { return false; }
bool CanSetDirectoryTime() { return false; }
bool WallClockCanFail() { return false; }

void SetEnvironment(const char* name, const char* value) {
    // An empty value removes the variable.
    _putenv_s(name, value != nullptr ? value : "");
}

void ReloadTimeZone() { _tzset(); }

int64_t UtcSeconds(std::tm* time) { return static_cast<int64_t>(_mkgmtime64(time)); }

}  // namespace zqtest::sys
