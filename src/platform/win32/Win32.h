// SPDX-License-Identifier: MIT
// Internal to the Windows implementation of the platform layer.
//
// The Windows headers define many of the layer's own names as macros
// (INVALID_SOCKET, the WSAE* numbers, CP_ACP, TIME_ZONE_ID_*, s_addr ...),
// which would rewrite Platform.h. This header
// includes every system header the implementation needs, keeps the values it
// uses under names of its own, and removes those macros before Platform.h is
// read. Include it instead of both.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Winsock 2 before windows.h (which would bring the old winsock.h), and
// wincrypt.h after it: the order matters, so the formatter keeps it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <string>

namespace platform::win32 {
constexpr int kSysSocketError = SOCKET_ERROR;
constexpr ::SOCKET kSysInvalidSocket = INVALID_SOCKET;
constexpr long kSysFionbio = FIONBIO;
constexpr int kSysAfInet6 = AF_INET6;
constexpr long kSysFionread = FIONREAD;
constexpr DWORD kSysTimeZoneInvalid = TIME_ZONE_ID_INVALID;
constexpr DWORD kSysTimeZoneStandard = TIME_ZONE_ID_STANDARD;
constexpr DWORD kSysTimeZoneDaylight = TIME_ZONE_ID_DAYLIGHT;
constexpr UINT kSysCpUtf8 = CP_UTF8;
constexpr UINT kSysCpAcp = CP_ACP;
inline const ::HANDLE kSysInvalidHandle = INVALID_HANDLE_VALUE;
constexpr DWORD kSysInvalidFileAttributes = INVALID_FILE_ATTRIBUTES;
inline const ::HKEY kSysLocalMachine = HKEY_LOCAL_MACHINE;

// The address of an IPv4 socket address without the s_addr macro.
inline ULONG& AddressOf(::IN_ADDR& address) { return address.S_un.S_addr; }
inline ULONG AddressOf(const ::IN_ADDR& address) { return address.S_un.S_addr; }
}  // namespace platform::win32

#undef SOCK_STREAM
#undef SD_BOTH
#undef FIONREAD
#undef INVALID_SOCKET
#undef SOCKET_ERROR
#undef s_addr
#undef CP_ACP
#undef CP_UTF8
#undef ERROR_INSUFFICIENT_BUFFER
#undef ERROR_INVALID_PARAMETER
#undef TIME_ZONE_ID_INVALID
#undef TIME_ZONE_ID_UNKNOWN
#undef TIME_ZONE_ID_STANDARD
#undef TIME_ZONE_ID_DAYLIGHT
#undef INVALID_HANDLE_VALUE
#undef INVALID_FILE_ATTRIBUTES
#undef FILE_ATTRIBUTE_DIRECTORY
#undef FILE_ATTRIBUTE_NORMAL
#undef MAX_PATH
#undef ERROR_SUCCESS
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_INVALID_DATA
#undef ERROR_MORE_DATA
#undef HKEY_LOCAL_MACHINE
#undef KEY_READ
#undef REG_NONE
#undef REG_SZ
#undef REG_BINARY
#undef InterlockedIncrement
#undef InterlockedDecrement
#undef WSAEINTR
#undef WSAEBADF
#undef WSAEACCES
#undef WSAEFAULT
#undef WSAEINVAL
#undef WSAEMFILE
#undef WSAEWOULDBLOCK
#undef WSAEINPROGRESS
#undef WSAEALREADY
#undef WSAENOTSOCK
#undef WSAEMSGSIZE
#undef WSAEPROTONOSUPPORT
#undef WSAEAFNOSUPPORT
#undef WSAEADDRINUSE
#undef WSAEADDRNOTAVAIL
#undef WSAENETDOWN
#undef WSAENETUNREACH
#undef WSAENETRESET
#undef WSAECONNABORTED
#undef WSAECONNRESET
#undef WSAENOBUFS
#undef WSAEISCONN
#undef WSAENOTCONN
#undef WSAESHUTDOWN
#undef WSAETIMEDOUT
#undef WSAECONNREFUSED
#undef WSAEHOSTDOWN
#undef WSAEHOSTUNREACH
#undef WSANOTINITIALISED
#undef WSAHOST_NOT_FOUND
#undef WSATRY_AGAIN
#undef WSANO_RECOVERY
#undef WSANO_DATA

#include "platform/Platform.h"

namespace platform::win32 {

// Sets the calling thread's last error and returns SOCKET_ERROR.
inline int Fail(int wsaError) {
    ::WSASetLastError(wsaError);
    return SOCKET_ERROR;
}

// The system's socket for a handle of the layer.
inline ::SOCKET SystemSocket(SOCKET s) { return static_cast<::SOCKET>(s); }

// UTF-8 to UTF-16 and back with the system's converters; invalid input
// becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// char16_t and wchar_t are both UTF-16 units on Windows.
inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

}  // namespace platform::win32
