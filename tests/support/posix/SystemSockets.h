// SPDX-License-Identifier: MIT
// The POSIX side of the socket calls the shared fixtures make
// (support/Listeners.cpp, support/LoopbackPorts.cpp): the system headers, and
// the few calls whose names or flags differ from Windows Sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/TestSystem.h"

namespace zqtest::sys::native {

// The system's own type of a socket, as the socket calls take it.
inline int Native(Socket s) { return s; }

// A new stream socket of `family`, closed on exec; kNoSocket on failure.
inline Socket OpenStream(int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd >= 0 ? fd : kNoSocket;
}

inline void CloseStream(Socket s) { ::close(s); }

// Keeps every other socket off the port while `s` holds it: nothing to do,
// as without SO_REUSEADDR on both no other socket may bind there.
inline void HoldExclusively(Socket) {}

// The last socket call's failure as text.
inline std::string LastErrorText() { return std::strerror(errno); }

}  // namespace zqtest::sys::native
