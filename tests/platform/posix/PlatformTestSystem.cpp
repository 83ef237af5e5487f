// SPDX-License-Identifier: MIT
#include "platform/PlatformTestSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>

namespace platformtest {

// Inheritable means the descriptor survives exec, so the close-on-exec flag must be clear. If
// fcntl fails, its -1 has every bit set and the answer is false.
bool SocketIsInheritable(platform::SOCKET s) {
    return (::fcntl(static_cast<int>(s), F_GETFD) & FD_CLOEXEC) == 0;
}

// F_GETFL can always report the mode on POSIX, hence known is set without a condition. A failed
// fcntl gives -1 and so reads as non-blocking.
bool SocketIsNonBlocking(platform::SOCKET s, bool* known) {
    *known = true;
    return (::fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK) != 0;
}

long ReceiveExactly(zqtest::sys::Socket peer, char* data, size_t length) {
    return static_cast<long>(::recv(peer, data, length, 0));
}

// The default action of SIGPIPE ends the process, so after this call a write to a closed peer is
// fatal unless the writer suppresses the signal.
void RestoreDefaultBrokenPipeAction() { ::signal(SIGPIPE, SIG_DFL); }

bool SocketsStartedForTheProgram() { return false; }

// POSIX rename replaces an existing target in one step, so no removal is needed first.
bool RenameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool HasNamedPipeFiles() { return true; }

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool RegistryIsAFile() { return true; }
bool ConvertsInTheSystem() { return false; }
bool ProfileFilesReadByTheLayer() { return true; }
bool DotDotNeedsTheDirectory() { return true; }
bool SocketErrorIsKeptApart() { return true; }
bool ServiceAliasesAreFound() { return true; }

ScopedRegistry::ScopedRegistry(const std::string& path)
    : file_(std::in_place, "ZQ_REGISTRY_FILE", path) {}
ScopedRegistry::~ScopedRegistry() = default;

AnsiCodePageAs::AnsiCodePageAs(const char* name)
    : pinned_(std::in_place, "ZQ_ANSI_CODEPAGE", name), codePage_(platform::CP_ACP) {}

}  // namespace platformtest
