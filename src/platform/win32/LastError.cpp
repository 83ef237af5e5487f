// SPDX-License-Identifier: MIT
// The calling thread's last error, kept by the system: GetLastError for the
// system calls, WSAGetLastError for Windows Sockets.
#include "platform/win32/Win32.h"

namespace platform {

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t error) { ::SetLastError(error); }

int WSAGetLastError() { return ::WSAGetLastError(); }
void WSASetLastError(int error) { ::WSASetLastError(error); }

}  // namespace platform
