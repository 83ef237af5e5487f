// SPDX-License-Identifier: MIT
#include "seams/HostNameSystem.h"

#include "platform/win32/Win32.h"

namespace zqtest::seam {

// Refuses a null or empty buffer with WSAEFAULT, then passes the call on and returns Winsock's
// result unchanged.
int RealHostName(char* name, int length) {
    if (name == nullptr || length <= 0) {
        platform::WSASetLastError(platform::WSAEFAULT);
        return platform::SOCKET_ERROR;
    }
    return ::gethostname(name, length);
}

}  // namespace zqtest::seam
