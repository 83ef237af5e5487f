// IPv4 name resolution and address text.
#include <cstdio>
#include <cstring>

#include "platform/win32/Win32.h"

namespace platform {

int ResolveHostIPv4(const char* name, IN_ADDR* address) {
    if (name == nullptr || address == nullptr) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    // Windows answers an empty name with the local machine's addresses; an
    // empty server name is no server, as on POSIX.
    if (*name == '\0') {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    ::addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ::addrinfo* found = nullptr;
    // The system reports Windows Sockets numbers (WSAHOST_NOT_FOUND ...) itself.
    const int status = ::getaddrinfo(name, nullptr, &hints, &found);
    if (status != 0) {
        const int error = status == WSAHOST_NOT_FOUND || status == WSATRY_AGAIN ||
                                  status == WSANO_DATA
                              ? status
                              : WSANO_RECOVERY;
        WSASetLastError(error);
        return error;
    }
    for (::addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
            entry->ai_addrlen >= sizeof(::sockaddr_in)) {
            ::sockaddr_in in{};
            std::memcpy(&in, entry->ai_addr, sizeof in);
            address->s_addr = win32::AddressOf(in.sin_addr);
            ::freeaddrinfo(found);
            return 0;
        }
    }
    ::freeaddrinfo(found);
    WSASetLastError(WSANO_DATA);
    return WSANO_DATA;
}

// The same forms as on every other platform (a.b.c.d, a.b.c, a.b, a; each
// part decimal, octal or hex) and nothing after them: "1.2.3.4 junk" is no
// address, although the system's inet_addr would take its start.
uint32_t inet_addr(const char* text) {
    if (text == nullptr || *text == '\0') return INADDR_NONE;
    for (const char* c = text; *c != '\0'; ++c) {
        const bool allowed = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') ||
                             (*c >= 'A' && *c <= 'F') || *c == 'x' || *c == 'X' || *c == '.';
        if (!allowed) return INADDR_NONE;
    }
    return ::inet_addr(text);
}

const char* inet_ntoa(IN_ADDR address) {
    thread_local char text[16];
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

uint16_t ServicePort(const char* serviceName) {
    if (serviceName == nullptr || *serviceName == '\0') return 0;
    // getservbyname's entry lives in a buffer of the calling thread.
    const ::servent* entry = ::getservbyname(serviceName, nullptr);
    if (entry == nullptr) return 0;
    return ::ntohs(static_cast<u_short>(entry->s_port));
}

}  // namespace platform
