// SPDX-License-Identifier: MIT
// Windows Sockets 2, forwarded to the system. Every failure leaves its error
// in the thread's last error, as the system does.
#include <cstring>

#include "platform/win32/Win32.h"

namespace platform {

using win32::Fail;
using win32::SystemSocket;

namespace {

::sockaddr_in ToSystem(const SOCKADDR_IN& in) {
    ::sockaddr_in out{};
    out.sin_family = static_cast<ADDRESS_FAMILY>(in.sin_family);
    // The port and the address pass through unswapped, so the caller must already hold both in
    // network byte order.
    out.sin_port = in.sin_port;
    win32::AddressOf(out.sin_addr) = in.sin_addr.s_addr;
    return out;
}

::sockaddr_in6 ToSystem(const SOCKADDR_IN6& in) {
    ::sockaddr_in6 out{};
    // The family is written as the system's own number instead of being copied, so the layer's
    // kAfInet6 need not equal it. The IPv4 conversion above passes on whatever family the caller
    // set.
    out.sin6_family = static_cast<ADDRESS_FAMILY>(win32::kSysAfInet6);
    out.sin6_port = in.sin6_port;
    out.sin6_flowinfo = in.sin6_flowinfo;
    std::memcpy(&out.sin6_addr, in.sin6_addr.Byte, sizeof out.sin6_addr);
    out.sin6_scope_id = in.sin6_scope_id;
    return out;
}

}  // namespace

// Returns the error number itself, not SOCKET_ERROR with the last error set: Winsock's last error
// cannot be relied on before a start-up has succeeded.
int WSAStartup(uint16_t versionRequested, WSADATA* data) {
    if (data == nullptr) return WSAEFAULT;
    ::WSADATA system{};
    const int result = ::WSAStartup(versionRequested, &system);
    // `system` starts zeroed, so both versions are copied even after a failure; the result tells
    // whether they count.
    data->wVersion = system.wVersion;
    data->wHighVersion = system.wHighVersion;
    return result;
}

// Balances one successful WSAStartup. Winsock counts the start-ups and shuts down with the last
// clean-up.
int WSACleanup() { return ::WSACleanup(); }

// Uses WSASocketW because plain socket takes no flags; WSA_FLAG_OVERLAPPED is what plain socket
// would set by itself.
SOCKET socket(int addressFamily, int type, int protocol) {
    // Not inherited by processes the host starts.
    const ::SOCKET s = ::WSASocketW(addressFamily, type, protocol, nullptr, 0,
                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == win32::kSysInvalidSocket) return INVALID_SOCKET;
    return static_cast<SOCKET>(s);
}

int closesocket(SOCKET s) { return ::closesocket(SystemSocket(s)); }

int shutdown(SOCKET s, int how) { return ::shutdown(SystemSocket(s), how); }

int ioctlsocket(SOCKET s, long command, uint32_t* argument) {
    if (argument == nullptr) return Fail(WSAEFAULT);
    // Both accepted commands work on a single u_long, the form of the copy below; any other
    // command is refused before the system sees it.
    if (command != kFionbio && command != win32::kSysFionread) return Fail(WSAEINVAL);
    // The value travels both ways: FIONBIO reads it (nonzero turns non-blocking mode on), FIONREAD
    // writes the number of bytes waiting. On failure the caller's argument keeps its value.
    u_long value = *argument;
    if (::ioctlsocket(SystemSocket(s), command, &value) != 0) return SOCKET_ERROR;
    *argument = static_cast<uint32_t>(value);
    return 0;
}

int connect(SOCKET s, const SOCKADDR_IN* address, int addressLength) {
    if (address == nullptr || addressLength < static_cast<int>(sizeof(SOCKADDR_IN)))
        return Fail(WSAEFAULT);
    const ::sockaddr_in target = ToSystem(*address);
    return ::connect(SystemSocket(s), reinterpret_cast<const ::sockaddr*>(&target), sizeof target);
}

// `addressLength` must cover the whole SOCKADDR_INET even for an IPv4 address; si_family then
// decides which member is read.
int connect(SOCKET s, const SOCKADDR_INET* address, int addressLength) {
    if (address == nullptr || addressLength < static_cast<int>(sizeof(SOCKADDR_INET)))
        return Fail(WSAEFAULT);
    // Goes to the overload above with the length of the IPv4 member, which is what its own size
    // check expects.
    if (address->si_family == kAfInet) return connect(s, &address->Ipv4, sizeof address->Ipv4);
    if (address->si_family != kAfInet6) return Fail(WSAEAFNOSUPPORT);
    const ::sockaddr_in6 target = ToSystem(address->Ipv6);
    return ::connect(SystemSocket(s), reinterpret_cast<const ::sockaddr*>(&target), sizeof target);
}

// Null data is accepted only with length 0. A non-blocking socket may take fewer bytes than
// `length`, so the caller has to send the rest.
int send(SOCKET s, const char* data, int length, int flags) {
    if (length < 0 || (data == nullptr && length > 0)) return Fail(WSAEFAULT);
    return ::send(SystemSocket(s), data, length, flags);
}

// On a stream socket, 0 for a nonzero length means that the peer has closed its sending side; it
// is not an error.
int recv(SOCKET s, char* data, int length, int flags) {
    if (length < 0 || (data == nullptr && length > 0)) return Fail(WSAEFAULT);
    return ::recv(SystemSocket(s), data, length, flags);
}

// The IPv4 form of the one below: an IPv6 peer is WSAEAFNOSUPPORT here.
int getpeername(SOCKET s, SOCKADDR_IN* address, int* addressLength) {
    if (address == nullptr || addressLength == nullptr ||
        *addressLength < static_cast<int>(sizeof(SOCKADDR_IN)))
        return Fail(WSAEFAULT);
    // The answer goes into a local with room for either family, so the caller's structure and
    // length are written only once the peer is known to be IPv4.
    SOCKADDR_INET peer{};
    int length = sizeof peer;
    if (getpeername(s, &peer, &length) != 0) return SOCKET_ERROR;
    if (peer.si_family != kAfInet) return Fail(WSAEAFNOSUPPORT);
    *address = peer.Ipv4;
    *addressLength = static_cast<int>(sizeof(SOCKADDR_IN));
    return 0;
}

namespace {

// getpeername and getsockname: the system's address of either family in the
// layer's form. The name is sockaddr_storage, so `address` has room for either.
using SystemNameCall = int(WSAAPI*)(::SOCKET, ::sockaddr*, int*);

// The two system functions share one signature, so `call` picks the remote or the local end and
// everything else is common to both.
int SocketAddressOf(SOCKET s, SOCKADDR_INET* address, int* addressLength, SystemNameCall call) {
    if (address == nullptr || addressLength == nullptr ||
        *addressLength < static_cast<int>(sizeof(SOCKADDR_INET)))
        return Fail(WSAEFAULT);
    ::sockaddr_storage name{};
    int length = sizeof name;
    if (call(SystemSocket(s), reinterpret_cast<::sockaddr*>(&name), &length) != 0)
        return SOCKET_ERROR;
    *address = SOCKADDR_INET{};
    if (name.ss_family == AF_INET) {
        ::sockaddr_in in{};
        // Copied out with memcpy, since reading the storage through a cast pointer would break the
        // aliasing rules.
        std::memcpy(&in, &name, sizeof in);
        // The reverse of ToSystem: the family becomes the layer's number, and the port stays in
        // network byte order.
        address->Ipv4.sin_family = kAfInet;
        address->Ipv4.sin_port = in.sin_port;
        address->Ipv4.sin_addr.s_addr = win32::AddressOf(in.sin_addr);
    } else if (name.ss_family == win32::kSysAfInet6) {
        ::sockaddr_in6 in6{};
        std::memcpy(&in6, &name, sizeof in6);
        address->Ipv6.sin6_family = kAfInet6;
        address->Ipv6.sin6_port = in6.sin6_port;
        address->Ipv6.sin6_flowinfo = in6.sin6_flowinfo;
        std::memcpy(address->Ipv6.sin6_addr.Byte, &in6.sin6_addr, sizeof address->Ipv6.sin6_addr);
        address->Ipv6.sin6_scope_id = in6.sin6_scope_id;
    } else {
        // By now `*address` has been zeroed, while `*addressLength` still holds the caller's
        // value.
        return Fail(WSAEAFNOSUPPORT);
    }
    *addressLength = static_cast<int>(sizeof(SOCKADDR_INET));
    return 0;
}

}  // namespace

int getpeername(SOCKET s, SOCKADDR_INET* address, int* addressLength) {
    return SocketAddressOf(s, address, addressLength, ::getpeername);
}

int getsockname(SOCKET s, SOCKADDR_INET* address, int* addressLength) {
    return SocketAddressOf(s, address, addressLength, ::getsockname);
}

// Level, option and value bytes go through untranslated, so they must be in the system's terms.
// `*valueLength` is the room on entry and the size written on return.
int getsockopt(SOCKET s, int level, int option, char* value, int* valueLength) {
    if (value == nullptr || valueLength == nullptr || *valueLength < 0) return Fail(WSAEFAULT);
    return ::getsockopt(SystemSocket(s), level, option, value, valueLength);
}

int setsockopt(SOCKET s, int level, int option, const char* value, int valueLength) {
    if (value == nullptr || valueLength < 0) return Fail(WSAEFAULT);
    return ::setsockopt(SystemSocket(s), level, option, value, valueLength);
}

// Windows is little-endian, so both functions swap the two bytes: port 25 (0x0019) becomes 0x1900,
// read as 6400, and swaps back the same way.
uint16_t HostToNetwork16(uint16_t value) { return ::htons(value); }
uint16_t NetworkToHost16(uint16_t value) { return ::ntohs(value); }

}  // namespace platform
