// SPDX-License-Identifier: MIT
// Internal to the POSIX implementation of the platform layer (and its tests).
//
// This header includes every system header the implementation needs, beside
// Platform.h, and names the system's values the layer maps its own onto
// (kSys...), so that each comparison says which numbering it means.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <link.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::posix {
constexpr int kSysSolSocket = SOL_SOCKET;
constexpr int kSysSoError = SO_ERROR;
constexpr int kSysAfInet = AF_INET;
constexpr int kSysAfInet6 = AF_INET6;
constexpr unsigned long kSysFionbio = FIONBIO;
constexpr in_addr_t kSysInaddrNone = INADDR_NONE;
constexpr int kSysIpprotoTcp = IPPROTO_TCP;
constexpr int kSysTcpNoDelay = TCP_NODELAY;
}  // namespace platform::posix

#include "platform/Platform.h"

namespace platform::posix {

// The Windows Sockets number for an errno value, or the errno value itself
// where Windows has none.
int WsaErrorFromErrno(int error);

// Sets the calling thread's last error from errno and returns SOCKET_ERROR.
int FailFromErrno();

// Sets the calling thread's last error and returns SOCKET_ERROR.
int Fail(int wsaError);

// The descriptor of a socket handle, or -1 when the handle cannot be one.
int DescriptorOf(SOCKET s);

// The host executable's path as the system gives it (UTF-8, slashes); empty
// when it cannot be read.
std::string ExecutablePath();
// A system path as the layer presents it: UTF-16 with backslashes.
std::u16string WindowsPath(const std::string& path);
// A Windows-style path of the layer's callers as the system takes it: UTF-8
// with slashes. Empty for a null or empty path.
std::string FileSystemPath(const char16_t* path);
// GetModuleFileNameW's result for `path` (Windows-style; empty: not found):
// the whole path with its NUL, or 0 with the last error and an empty buffer.
uint32_t CopyModulePath(const std::u16string& path, char16_t* buffer, uint32_t size);

}  // namespace platform::posix
