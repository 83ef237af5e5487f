// SPDX-License-Identifier: MIT
// Name resolution for IPv4 and IPv6 and IPv4 address text, safe on several threads.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/posix/Posix.h"

namespace platform {

namespace {

// Turns host names into addresses through getaddrinfo, IPv4 text into a number through inet_aton
// and service names into ports through getservbyname_r. ResolveHost hands back the layer's own
// address type and a Windows error code, which it both returns and stores with WSASetLastError;
// the other two signal failure by value alone, kInaddrNone and 0. The list getaddrinfo allocates
// belongs to a unique_ptr with this deleter, so it is freed on each path out after a successful
// lookup. Nothing is kept between calls.
struct AddressListDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

// Takes the status getaddrinfo returns, which is numbered apart from errno. The guarded cases are
// extensions that some C libraries lack.
int WsaErrorFromGai(int error) {
    switch (error) {
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return WSANO_DATA;
#endif
        default:
            return WSANO_RECOVERY;  // EAI_FAIL, EAI_MEMORY, EAI_SYSTEM ...
    }
}

}  // namespace

int ResolveHost(const char* name, std::vector<SOCKADDR_INET>* addresses) {
    if (name == nullptr || addresses == nullptr) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    addresses->clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once each for stream, datagram
    // and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int status = ::getaddrinfo(name, nullptr, &hints, &list);
    if (status != 0) {
        int error = WsaErrorFromGai(status);
        WSASetLastError(error);
        return error;
    }
    const std::unique_ptr<addrinfo, AddressListDeleter> found(list);
    for (const addrinfo* entry = found.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr) continue;
        SOCKADDR_INET address{};
        if (entry->ai_family == posix::kSysAfInet && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, entry->ai_addr, sizeof in);
            // The family becomes the Windows number. The port stays 0, as no service was looked
            // up, so it must be filled in before connecting.
            address.Ipv4.sin_family = kAfInet;
            address.Ipv4.sin_addr.s_addr = in.sin_addr.s_addr;
        } else if (entry->ai_family == posix::kSysAfInet6 &&
                   entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, entry->ai_addr, sizeof in6);
            address.Ipv6.sin6_family = kAfInet6;
            address.Ipv6.sin6_flowinfo = in6.sin6_flowinfo;
            std::memcpy(address.Ipv6.sin6_addr.Byte, &in6.sin6_addr, sizeof address.Ipv6.sin6_addr);
            address.Ipv6.sin6_scope_id = in6.sin6_scope_id;
        } else {
            continue;
        }
        addresses->push_back(address);
    }
    // A lookup can succeed with no usable IPv4 or IPv6 entry; a return of 0 thus means at least
    // one address.
    if (addresses->empty()) {
        WSASetLastError(WSANO_DATA);
        return WSANO_DATA;
    }
    return 0;
}

// Reads the same forms as the classic inet_addr (a.b.c.d, a.b.c, a.b, a; each
// part decimal, octal with 0 or hex with 0x) and, like getaddrinfo, nothing
// after them: "1.2.3.4 junk" is no address.
uint32_t inet_addr(const char* text) {
    if (text == nullptr || *text == '\0') return kInaddrNone;
    for (const char* c = text; *c != '\0'; ++c) {
        bool allowed = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') ||
                       (*c >= 'A' && *c <= 'F') || *c == 'x' || *c == 'X' || *c == '.';
        if (!allowed) return kInaddrNone;
    }
    in_addr parsed{};
    if (::inet_aton(text, &parsed) == 0) return kInaddrNone;
    return parsed.s_addr;
}

uint16_t ServicePort(const char* serviceName) {
    if (serviceName == nullptr || *serviceName == '\0') return 0;
    std::vector<char> buffer(1024);
    // A services entry with many aliases needs a larger work area.
    while (buffer.size() <= 1024 * 1024) {
        servent entry{};
        servent* result = nullptr;
        int status =
            ::getservbyname_r(serviceName, nullptr, &entry, buffer.data(), buffer.size(), &result);
        if (status == ERANGE) {
            // The sizes tried are 1024, 4096, 16384 and so on up to 1048576 bytes; if that is
            // still too small, the result is 0, as for an unknown name.
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (status != 0 || result == nullptr) return 0;
        return ntohs(static_cast<uint16_t>(result->s_port));
    }
    return 0;
}

}  // namespace platform
