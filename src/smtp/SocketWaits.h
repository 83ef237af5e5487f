// Small pieces shared by the plain and TLS transports: the wait of a row's
// time-out, the "WSAGetLastError = %d" detail, and the errors after which a
// call is simply waited for again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Platform.h"

namespace smtp_detail {

inline platform::TIMEVAL WaitSeconds(int32_t seconds) {
    return platform::TIMEVAL{seconds > 0 ? static_cast<long>(seconds) : 0L, 0L};
}

inline std::string SocketErrorInfo() {
    char info[256];
    std::snprintf(info, sizeof info, "WSAGetLastError = %d", platform::WSAGetLastError());
    return info;
}

// A readiness report can be spurious; such a call is simply waited for again.
inline bool WouldBlock() {
    const int error = platform::WSAGetLastError();
    return error == platform::WSAEWOULDBLOCK || error == platform::WSAEINTR;
}

}  // namespace smtp_detail
