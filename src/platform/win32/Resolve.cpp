// SPDX-License-Identifier: MIT
// Name resolution for IPv4 and IPv6 (Winsock's getaddrinfo) and IPv4 address text.
#include <cstring>
#include <vector>

#include "platform/win32/Win32.h"

namespace platform {

int ResolveHost(const char* name, std::vector<SOCKADDR_INET>* addresses) {
    if (name == nullptr || addresses == nullptr) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    addresses->clear();
    // Windows answers an empty name with the local machine's addresses; an
    // empty server name is no server, as on POSIX.
    if (*name == '\0') {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    ::addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ::addrinfo* found = nullptr;
    // The system reports Windows Sockets numbers (WSAHOST_NOT_FOUND ...) itself.
    const int status = ::getaddrinfo(name, nullptr, &hints, &found);
    if (status != 0) {
        const int error =
            status == WSAHOST_NOT_FOUND || status == WSATRY_AGAIN || status == WSANO_DATA
                ? status
                : WSANO_RECOVERY;
        WSASetLastError(error);
        return error;
    }
    for (::addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr) continue;
        SOCKADDR_INET address{};
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(::sockaddr_in)) {
            ::sockaddr_in in{};
            std::memcpy(&in, entry->ai_addr, sizeof in);
            address.Ipv4.sin_family = kAfInet;
            address.Ipv4.sin_addr.s_addr = win32::AddressOf(in.sin_addr);
        } else if (entry->ai_family == win32::kSysAfInet6 &&
                   entry->ai_addrlen >= sizeof(::sockaddr_in6)) {
            ::sockaddr_in6 in6{};
            std::memcpy(&in6, entry->ai_addr, sizeof in6);
            address.Ipv6.sin6_family = kAfInet6;
            address.Ipv6.sin6_flowinfo = in6.sin6_flowinfo;
            std::memcpy(address.Ipv6.sin6_addr.Byte, &in6.sin6_addr, sizeof address.Ipv6.sin6_addr);
            address.Ipv6.sin6_scope_id = in6.sin6_scope_id;
        } else {
            continue;
        }
        try {
            addresses->push_back(address);
        } catch (...) {
            ::freeaddrinfo(found);
            throw;
        }
    }
    ::freeaddrinfo(found);
    if (addresses->empty()) {
        WSASetLastError(WSANO_DATA);
        return WSANO_DATA;
    }
    return 0;
}

// The same forms as on every other platform (a.b.c.d, a.b.c, a.b, a; each
// part decimal, octal or hex) and nothing after them: "1.2.3.4 junk" is no
// address, although the system's inet_addr would take its start.
uint32_t inet_addr(const char* text) {
    if (text == nullptr || *text == '\0') return kInaddrNone;
    for (const char* c = text; *c != '\0'; ++c) {
        const bool allowed = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') ||
                             (*c >= 'A' && *c <= 'F') || *c == 'x' || *c == 'X' || *c == '.';
        if (!allowed) return kInaddrNone;
    }
    return ::inet_addr(text);
}

uint16_t ServicePort(const char* serviceName) {
    if (serviceName == nullptr || *serviceName == '\0') return 0;
    // getservbyname's entry lives in a buffer of the calling thread.
    const ::servent* entry = ::getservbyname(serviceName, nullptr);
    if (entry == nullptr) return 0;
    return ::ntohs(static_cast<u_short>(entry->s_port));
}

}  // namespace platform
