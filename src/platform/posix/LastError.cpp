// SPDX-License-Identifier: MIT
#include <climits>

#include "platform/posix/Posix.h"

namespace platform {

namespace {
// Windows Sockets numbers that Platform.h has no name for, used only here.
constexpr int kWsaEDestAddrReq = 10039;
constexpr int kWsaEProtoType = 10041;
constexpr int kWsaENoProtoOpt = 10042;
constexpr int kWsaESocktNoSupport = 10044;
constexpr int kWsaEOpNotSupp = 10045;
constexpr int kWsaEPfNoSupport = 10046;
constexpr int kWsaETooManyRefs = 10059;
constexpr int kWsaELoop = 10062;
constexpr int kWsaENameTooLong = 10063;

// One value per thread, shared by GetLastError and WSAGetLastError as on Windows.
thread_local uint32_t tLastError = 0;
}  // namespace

// Reading does not clear the value: it stays until something on the same thread stores another,
// and a call that succeeds may leave an old error in place. Read it only straight after a call
// that reported failure.
uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t error) { tLastError = error; }

int WSAGetLastError() { return static_cast<int>(tLastError); }
// A negative number survives the trip through the unsigned slot: -1 is stored as 0xFFFFFFFF and
// WSAGetLastError gives -1 back.
void WSASetLastError(int error) { tLastError = static_cast<uint32_t>(error); }

namespace posix {

// Several errno values share one result (EPERM with EACCES, ENFILE with EMFILE, ENOMEM with
// ENOBUFS, EPIPE with ECONNRESET), so the mapping cannot be reversed.
int WsaErrorFromErrno(int error) {
    switch (error) {
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAEBADF;
        case EACCES:
            return WSAEACCES;
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
            return WSAEMFILE;
        case ENFILE:
            return WSAEMFILE;
        case EAGAIN:
            return WSAEWOULDBLOCK;
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two names have different numbers; where they are equal, as on
        // Linux, a second label of the same value would not compile.
        case EWOULDBLOCK:
            return WSAEWOULDBLOCK;
#endif
        case EINPROGRESS:
            return WSAEINPROGRESS;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EDESTADDRREQ:
            return kWsaEDestAddrReq;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return kWsaEProtoType;
        case ENOPROTOOPT:
            return kWsaENoProtoOpt;
        case ESOCKTNOSUPPORT:
            return kWsaESocktNoSupport;
        case EOPNOTSUPP:
            return kWsaEOpNotSupp;
        case EPFNOSUPPORT:
            return kWsaEPfNoSupport;
        case ETOOMANYREFS:
            return kWsaETooManyRefs;
        case ELOOP:
            return kWsaELoop;
        case ENAMETOOLONG:
            return kWsaENameTooLong;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
            return WSAECONNRESET;
        // A write to a connection the peer has closed: Windows reports the reset.
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
            return WSAENOBUFS;
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        // Passes through unchanged, 0 included: ENOENT, which is 2 on Linux, stays 2 and so
        // remains distinct from the Windows Sockets numbers, which start above 10000.
        default:
            return error;
    }
}

// Expects a number already translated; the fixed return value lets a caller store the error and
// leave in one statement.
int Fail(int wsaError) {
    WSASetLastError(wsaError);
    return SOCKET_ERROR;
}

// Call it directly after the failing system call, since another library call in between may
// overwrite errno.
int FailFromErrno() { return Fail(WsaErrorFromErrno(errno)); }

// Checks the range only, not whether the descriptor is open. Without the upper bound, a handle of
// INT_MAX + 1 would be narrowed to a different number; here it gives -1, while 0 is accepted.
int DescriptorOf(SOCKET s) {
    if (s < 0 || s > INT_MAX) return -1;
    return static_cast<int>(s);
}

}  // namespace posix
}  // namespace platform
