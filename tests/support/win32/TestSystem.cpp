#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdlib.h>
#include <time.h>

#include "support/TestSystem.h"

namespace zqtest::sys {
namespace {

// Windows Sockets started once for the test program (the library starts it
// per client object, which the fixtures cannot rely on).
void StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

SOCKET AsSystem(Socket s) { return static_cast<SOCKET>(static_cast<uintptr_t>(s)); }

std::string ErrorText(const char* what) {
    return std::string(what) + " failed: Windows Sockets error " +
           std::to_string(WSAGetLastError());
}

}  // namespace

Socket ListenOn(const std::string& address, uint16_t port, int backlog, int bufferBytes,
                uint16_t* boundPort, std::string* why) {
    StartSockets();
    sockaddr_storage local{};
    int localLength = 0;
    auto* in = reinterpret_cast<sockaddr_in*>(&local);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
    if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        localLength = sizeof *in;
    } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        localLength = sizeof *in6;
    } else {
        *why = "not an IP address: " + address;
        return kNoSocket;
    }
    const SOCKET s = WSASocketW(local.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        *why = ErrorText("socket");
        return kNoSocket;
    }
    const Socket fd = static_cast<Socket>(s);
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    if (local.ss_family == AF_INET6) {
        // The IPv6 address only, so that an IPv4 server may share the port.
        DWORD v6only = 1;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only),
                   sizeof v6only);
    }
    if (bufferBytes > 0) {
        SetBufferSizes(fd, bufferBytes);
    }
    int length = localLength;
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), localLength) != 0 ||
        ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        *why = ErrorText(("bind/listen on " + address).c_str());
        closesocket(s);
        return kNoSocket;
    }
    *boundPort = ntohs(local.ss_family == AF_INET6 ? in6->sin6_port : in->sin_port);
    return fd;
}

Socket ListenLoopback(int backlog, int bufferBytes, uint16_t* port, std::string* why) {
    return ListenOn("127.0.0.1", 0, backlog, bufferBytes, port, why);
}

Socket Accept(Socket listener) {
    const SOCKET s = ::accept(AsSystem(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
}

int Wait(Socket s, bool writable, int milliseconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(AsSystem(s), &set);
    timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    const int r = ::select(0, writable ? nullptr : &set, writable ? &set : nullptr, nullptr, &tv);
    if (r > 0) {
        return 1;
    }
    return r < 0 && WSAGetLastError() != WSAEINTR ? -1 : 0;
}

long Receive(Socket s, char* data, size_t length, std::string* why) {
    const int n = ::recv(AsSystem(s), data, static_cast<int>(length), 0);
    if (n == SOCKET_ERROR) {
        const int error = WSAGetLastError();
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
    const DWORD value = static_cast<DWORD>(milliseconds);
    setsockopt(AsSystem(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
               sizeof value);
    setsockopt(AsSystem(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
               sizeof value);
}

void SetAbortiveClose(Socket s) {
    linger l{1, 0};
    setsockopt(AsSystem(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void Close(Socket s) { closesocket(AsSystem(s)); }

void IgnoreBrokenPipeOnThisThread() {}

void SetEnvironment(const char* name, const char* value) {
    // An empty value removes the variable.
    _putenv_s(name, value != nullptr ? value : "");
}

void ReloadTimeZone() { _tzset(); }

int64_t UtcSeconds(std::tm* time) { return static_cast<int64_t>(_mkgmtime64(time)); }

}  // namespace zqtest::sys
