// SPDX-License-Identifier: MIT
#include "seams/HostNameSystem.h"

#include <cstring>

#include "platform/posix/Posix.h"

namespace zqtest::seam {

// Takes the system's host name into a local buffer and copies it out only when it fits with its
// NUL, so a failure sets WSAEFAULT and leaves the caller's buffer as it was.
int RealHostName(char* name, int length) {
    if (name == nullptr || length <= 0) {
        platform::WSASetLastError(platform::WSAEFAULT);
        return platform::SOCKET_ERROR;
    }
    char system[256] = {};
    if (::gethostname(system, sizeof system - 1) != 0 ||
        std::strlen(system) + 1 > static_cast<size_t>(length)) {
        platform::WSASetLastError(platform::WSAEFAULT);
        return platform::SOCKET_ERROR;
    }
    std::memcpy(name, system, std::strlen(system) + 1);
    return 0;
}

}  // namespace zqtest::seam
