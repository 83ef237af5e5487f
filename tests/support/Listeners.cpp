// SPDX-License-Identifier: MIT
// The listening sockets of the fixtures, the same on both systems: only the
// calls of SystemSockets.h (support/posix or support/win32) differ.
#include "SystemSockets.h"
#include "support/TestSystem.h"

namespace zqtest::sys {

// Returns a socket that is already listening and that the caller must close. On failure it returns
// kNoSocket with the reason in `why` and leaves `boundPort` unwritten.
Socket ListenOn(const std::string& address, uint16_t port, int backlog, int bufferBytes,
                uint16_t* boundPort, std::string* why) {
    sockaddr_storage local{};
    socklen_t localLength = 0;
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
    const Socket s = native::OpenStream(local.ss_family);
    if (s == kNoSocket) {
        *why = "socket failed: " + native::LastErrorText();
        return kNoSocket;
    }
    const int one = 1;
    setsockopt(native::Native(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
               sizeof one);
    if (local.ss_family == AF_INET6) {
        // The IPv6 address only, so that an IPv4 server may share the port.
        setsockopt(native::Native(s), IPPROTO_IPV6, IPV6_V6ONLY,
                   reinterpret_cast<const char*>(&one), sizeof one);
    }
    if (bufferBytes > 0) {
        SetBufferSizes(s, bufferBytes);
    }
    // getsockname overwrites both `local` and `length`. With port 0, `local` holds the port the
    // system picked only after that call, so `boundPort` must be read from it afterwards.
    socklen_t length = localLength;
    if (::bind(native::Native(s), reinterpret_cast<sockaddr*>(&local), localLength) != 0 ||
        ::listen(native::Native(s), backlog) != 0 ||
        ::getsockname(native::Native(s), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        *why = "bind/listen on " + address + " failed: " + native::LastErrorText();
        // Closed only after the error text is taken, because closing may replace the last error.
        native::CloseStream(s);
        return kNoSocket;
    }
    *boundPort = ntohs(local.ss_family == AF_INET6 ? in6->sin6_port : in->sin_port);
    return s;
}

// Port 0 lets the system pick a free port, so servers running at once do not collide; the caller
// learns it through `port`.
Socket ListenLoopback(int backlog, int bufferBytes, uint16_t* port, std::string* why) {
    return ListenOn("127.0.0.1", 0, backlog, bufferBytes, port, why);
}

}  // namespace zqtest::sys
