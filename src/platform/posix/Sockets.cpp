// SPDX-License-Identifier: MIT
#include <cstring>
#include <mutex>

#include "platform/posix/Posix.h"

namespace platform {

using posix::DescriptorOf;
using posix::Fail;
using posix::FailFromErrno;

namespace {

// The low byte is the major version and the high byte the minor one, the layout WSAStartup takes
// apart. It is reported whatever version was asked for.
constexpr uint16_t kGrantedVersion = 0x0202;  // Windows Sockets 2.2
constexpr long kFionread = 0x4004667F;
constexpr int kWsaVersionNotSupported = 10092;
constexpr int kWsaENoProtoOpt = 10042;

std::mutex gStartupMutex;
// Successful WSAStartup calls not yet matched by WSACleanup, guarded by gStartupMutex. A call
// refused for its version is not counted.
int gStartupCount = 0;

// Port and address are copied without swapping, as both structures hold them in network byte
// order. A family other than kAfInet passes through unchanged, which leaves the verdict on it to
// the system.
sockaddr_in ToSystem(const SOCKADDR_IN& in) {
    sockaddr_in out{};
    out.sin_family = in.sin_family == kAfInet ? posix::kSysAfInet : in.sin_family;
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    return out;
}

// The family is set without looking at the input's, so the caller must have checked for kAfInet6
// first, as connect does.
sockaddr_in6 ToSystem(const SOCKADDR_IN6& in) {
    sockaddr_in6 out{};
    out.sin6_family = posix::kSysAfInet6;
    out.sin6_port = in.sin6_port;
    out.sin6_flowinfo = in.sin6_flowinfo;
    std::memcpy(&out.sin6_addr, in.sin6_addr.Byte, sizeof out.sin6_addr);
    out.sin6_scope_id = in.sin6_scope_id;
    return out;
}

SOCKADDR_IN6 FromSystem(const sockaddr_in6& in) {
    SOCKADDR_IN6 out{};
    out.sin6_family = kAfInet6;
    out.sin6_port = in.sin6_port;
    out.sin6_flowinfo = in.sin6_flowinfo;
    std::memcpy(out.sin6_addr.Byte, &in.sin6_addr, sizeof out.sin6_addr.Byte);
    out.sin6_scope_id = in.sin6_scope_id;
    return out;
}

SOCKADDR_IN FromSystem(const sockaddr_in& in) {
    SOCKADDR_IN out{};
    out.sin_family =
        static_cast<int16_t>(in.sin_family == posix::kSysAfInet ? kAfInet : in.sin_family);
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    return out;
}

// A blocking connect interrupted by a signal goes on in the background; wait
// for its outcome as Windows would have, as long as the socket's send
// time-out (which bounds a blocking connect) allows, and without end when
// it has none.
int FinishInterruptedConnect(int fd) {
    timeval limit{};
    socklen_t limitLength = sizeof limit;
    if (::getsockopt(fd, posix::kSysSolSocket, SO_SNDTIMEO, &limit, &limitLength) != 0) {
        // An unreadable time-out counts as none: limit goes back to zero and the wait below has no
        // end.
        limit = timeval{};
    }
    // A zero SO_SNDTIMEO means no time-out, whereas a zero TIMEVAL would make select return at
    // once. So zero becomes a null pointer, while a limit of 5 s is passed on as {5, 0}.
    const bool bounded = limit.tv_sec != 0 || limit.tv_usec != 0;
    const TIMEVAL timeout{static_cast<long>(limit.tv_sec), static_cast<long>(limit.tv_usec)};
    unsigned ready = 0;
    // This is the layer's own select for one socket, not the system's. A failed connect ends the
    // wait too: without WAIT_EXCEPT asked for, an error counts as writable. A result of 1
    // therefore says only that the connect is over, and SO_ERROR below tells how.
    const int waited = select(fd, WAIT_WRITE, bounded ? &timeout : nullptr, &ready);
    if (waited == SOCKET_ERROR) return SOCKET_ERROR;
    if (waited == 0) return Fail(WSAEWOULDBLOCK);  // still under way when the time ran out
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, posix::kSysSolSocket, posix::kSysSoError, &error, &length) != 0)
        return FailFromErrno();
    // SO_ERROR holds an errno number, and reading it clears it on the socket, so this is the one
    // chance to hand it to the caller in Windows numbering.
    if (error != 0) return Fail(posix::WsaErrorFromErrno(error));
    return 0;
}

int ConnectDescriptor(int fd, const sockaddr* target, socklen_t length) {
    if (::connect(fd, target, length) == 0) return 0;
    // Windows reports a connect still under way as WSAEWOULDBLOCK. Linux also gives EINPROGRESS on
    // a blocking socket whose send time-out ran out, which matches how FinishInterruptedConnect
    // reports that case.
    if (errno == EINPROGRESS) return Fail(WSAEWOULDBLOCK);
    // Connect is not simply called again after a signal: the attempt is still running, and a
    // second call would fail with EALREADY.
    if (errno == EINTR) {
        int flags = ::fcntl(fd, F_GETFL);
        // A non-blocking caller does its own waiting, so it is told the connect is pending. If the
        // flags cannot be read, the socket is treated as blocking.
        if (flags >= 0 && (flags & O_NONBLOCK) != 0) return Fail(WSAEWOULDBLOCK);
        return FinishInterruptedConnect(fd);
    }
    return FailFromErrno();
}

int SystemFamily(int addressFamily) {
    if (addressFamily == kAfInet) return posix::kSysAfInet;
    if (addressFamily == kAfInet6) return posix::kSysAfInet6;
    return addressFamily;
}

}  // namespace

// Failures are returned as the code itself and not through Fail, as Windows does for this one
// call, so callers must check the result and not the last error.
int WSAStartup(uint16_t versionRequested, WSADATA* data) {
    if (data == nullptr) return WSAEFAULT;
    // Below 1.1 is no version Windows Sockets 2 supports either.
    uint8_t major = static_cast<uint8_t>(versionRequested & 0xFF);
    uint8_t minor = static_cast<uint8_t>(versionRequested >> 8);
    // Version 1.1 arrives as 0x0101 and passes; 1.0 arrives as 0x0001, giving major 1 and minor 0,
    // and is refused. Requests above 2.2 are accepted and granted 2.2.
    if (major < 1 || (major == 1 && minor < 1)) {
        data->wVersion = kGrantedVersion;
        data->wHighVersion = kGrantedVersion;
        return kWsaVersionNotSupported;
    }
    std::lock_guard<std::mutex> lock(gStartupMutex);
    ++gStartupCount;
    data->wVersion = kGrantedVersion;
    data->wHighVersion = kGrantedVersion;
    return 0;
}

// Only the count changes: open sockets stay open, even after the last matching call.
int WSACleanup() {
    std::lock_guard<std::mutex> lock(gStartupMutex);
    if (gStartupCount == 0) return Fail(WSANOTINITIALISED);
    --gStartupCount;
    return 0;
}

SOCKET socket(int addressFamily, int type, int protocol) {
    // SOCK_CLOEXEC is set in the same call, so a child process started by another thread cannot
    // inherit the descriptor in between.
    int fd = ::socket(SystemFamily(addressFamily), type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        // Called only to record the error; its result is dropped because a SOCKET has its own
        // failure value.
        FailFromErrno();
        return INVALID_SOCKET;
    }
    return fd;
}

int closesocket(SOCKET s) {
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    // On Linux the descriptor is released even when close is interrupted,
    // so EINTR must not lead to a second close.
    if (::close(fd) != 0 && errno != EINTR) return FailFromErrno();
    return 0;
}

int shutdown(SOCKET s, int how) {
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    int systemHow;
    switch (how) {
        case 0:
            systemHow = SHUT_RD;
            break;
        case 1:
            systemHow = SHUT_WR;
            break;
        case SD_BOTH:
            systemHow = SHUT_RDWR;
            break;
        default:
            return Fail(WSAEINVAL);
    }
    if (::shutdown(fd, systemHow) != 0) return FailFromErrno();
    return 0;
}

// The argument is input for kFionbio and output for kFionread, where it is written only on
// success.
int ioctlsocket(SOCKET s, long command, uint32_t* argument) {
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (argument == nullptr) return Fail(WSAEFAULT);
    if (command == kFionbio) {
        // One call that sets or clears O_NONBLOCK alone, where reading the
        // flags and writing them back would take two.
        int on = *argument != 0 ? 1 : 0;
        if (::ioctl(fd, posix::kSysFionbio, &on) != 0) return FailFromErrno();
        return 0;
    }
    if (command == kFionread) {
        // The system writes an int, so it gets a local one instead of the caller's uint32_t.
        int available = 0;
        if (::ioctl(fd, FIONREAD, &available) != 0) return FailFromErrno();
        *argument = static_cast<uint32_t>(available);
        return 0;
    }
    return Fail(WSAEINVAL);
}

int connect(SOCKET s, const SOCKADDR_IN* address, int addressLength) {
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (address == nullptr || addressLength < static_cast<int>(sizeof(SOCKADDR_IN)))
        return Fail(WSAEFAULT);
    sockaddr_in target = ToSystem(*address);
    return ConnectDescriptor(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

int connect(SOCKET s, const SOCKADDR_INET* address, int addressLength) {
    // The whole SOCKADDR_INET is required even for an IPv4 address, and this is checked before the
    // family is read.
    if (address == nullptr || addressLength < static_cast<int>(sizeof(SOCKADDR_INET)))
        return Fail(WSAEFAULT);
    if (address->si_family == kAfInet) return connect(s, &address->Ipv4, sizeof address->Ipv4);
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (address->si_family != kAfInet6) return Fail(WSAEAFNOSUPPORT);
    sockaddr_in6 target = ToSystem(address->Ipv6);
    return ConnectDescriptor(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

int send(SOCKET s, const char* data, int length, int flags) {
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (length < 0 || (data == nullptr && length > 0)) return Fail(WSAEFAULT);
    for (;;) {
        // Without MSG_NOSIGNAL, sending on a connection the peer has closed would raise SIGPIPE,
        // which by default ends the host process. The count returned may be less than length.
        ssize_t sent = ::send(fd, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<int>(sent);
        // Repeating after EINTR sends nothing twice: had some bytes been taken before the signal,
        // send would have returned their number.
        if (errno != EINTR) return FailFromErrno();
    }
}

int recv(SOCKET s, char* data, int length, int flags) {
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (length < 0 || (data == nullptr && length > 0)) return Fail(WSAEFAULT);
    for (;;) {
        ssize_t received = ::recv(fd, data, static_cast<size_t>(length), flags);
        // Zero is passed on as a result: for a stream socket and a nonzero length it means the
        // peer has closed its side.
        if (received >= 0) return static_cast<int>(received);
        if (errno != EINTR) return FailFromErrno();
    }
}

// The IPv4 form of the one below: an IPv6 peer is WSAEAFNOSUPPORT here.
int getpeername(SOCKET s, SOCKADDR_IN* address, int* addressLength) {
    if (DescriptorOf(s) < 0) return Fail(WSAENOTSOCK);
    if (address == nullptr || addressLength == nullptr ||
        *addressLength < static_cast<int>(sizeof(SOCKADDR_IN)))
        return Fail(WSAEFAULT);
    // The peer is read into a local of full size, since the caller's buffer may hold only the IPv4
    // form. The caller's variables stay untouched on failure.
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
using SystemNameCall = int (*)(int, sockaddr*, socklen_t*);

int SocketAddressOf(SOCKET s, SOCKADDR_INET* address, int* addressLength, SystemNameCall call) {
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (address == nullptr || addressLength == nullptr ||
        *addressLength < static_cast<int>(sizeof(SOCKADDR_INET)))
        return Fail(WSAEFAULT);
    sockaddr_storage name{};
    socklen_t length = sizeof name;
    if (call(fd, reinterpret_cast<sockaddr*>(&name), &length) != 0) return FailFromErrno();
    *address = SOCKADDR_INET{};
    if (name.ss_family == posix::kSysAfInet) {
        sockaddr_in in{};
        // Copied rather than read through a cast pointer, which would break the aliasing rules.
        std::memcpy(&in, &name, sizeof in);
        address->Ipv4 = FromSystem(in);
    } else if (name.ss_family == posix::kSysAfInet6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &name, sizeof in6);
        address->Ipv6 = FromSystem(in6);
    } else {
        // By now the caller's address has been zeroed, but its length is left as it was.
        return Fail(WSAEAFNOSUPPORT);
    }
    *addressLength = static_cast<int>(sizeof(SOCKADDR_INET));
    return 0;
}

}  // namespace

int getpeername(SOCKET s, SOCKADDR_INET* address, int* addressLength) {
    // The leading :: picks the system's function; the bare name would mean this namespace's
    // overloads.
    return SocketAddressOf(s, address, addressLength, ::getpeername);
}

int getsockname(SOCKET s, SOCKADDR_INET* address, int* addressLength) {
    return SocketAddressOf(s, address, addressLength, ::getsockname);
}

int getsockopt(SOCKET s, int level, int option, char* value, int* valueLength) {
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (value == nullptr || valueLength == nullptr || *valueLength < 0) return Fail(WSAEFAULT);
    if (level == kSolSocket) {
        // Windows numbers its socket-level options differently; only SO_ERROR is needed.
        if (option != kSoError) return Fail(kWsaENoProtoOpt);
        if (*valueLength < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, posix::kSysSolSocket, posix::kSysSoError, &error, &length) != 0)
            return FailFromErrno();
        int mapped = error == 0 ? 0 : posix::WsaErrorFromErrno(error);
        // The caller's char buffer need not be aligned for an int, hence memcpy.
        std::memcpy(value, &mapped, sizeof mapped);
        *valueLength = static_cast<int>(sizeof mapped);
        return 0;
    }
    // Other levels (IPPROTO_TCP) share their numbers with Windows.
    socklen_t length = static_cast<socklen_t>(*valueLength);
    // Here level, option and value pass through untranslated, and the system sets the length.
    if (::getsockopt(fd, level, option, value, &length) != 0) return FailFromErrno();
    *valueLength = static_cast<int>(length);
    return 0;
}

int setsockopt(SOCKET s, int level, int option, const char* value, int valueLength) {
    int fd = DescriptorOf(s);
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (level != kIpprotoTcp || option != kTcpNoDelay) return Fail(kWsaENoProtoOpt);
    // Windows takes a BOOL or a DWORD; any nonzero value switches the option on.
    if (value == nullptr || valueLength < 1) return Fail(WSAEFAULT);
    // All bytes are combined, because the first alone can mislead: a little-endian DWORD of 256 is
    // 0, 1, 0, 0, which still gives 1 here.
    int on = 0;
    for (int i = 0; i < valueLength; ++i) on |= value[i];
    on = on != 0 ? 1 : 0;
    if (::setsockopt(fd, posix::kSysIpprotoTcp, posix::kSysTcpNoDelay, &on, sizeof on) != 0)
        return FailFromErrno();
    return 0;
}

// On a little-endian machine port 25, 0x0019, becomes 0x1900, and NetworkToHost16 turns it back;
// on a big-endian one both leave the value alone.
uint16_t HostToNetwork16(uint16_t value) { return htons(value); }
uint16_t NetworkToHost16(uint16_t value) { return ntohs(value); }

}  // namespace platform
