// SPDX-License-Identifier: MIT
#include "LocalSocketPair.h"

#include <sys/socket.h>
#include <unistd.h>

namespace fuzzsupport {

bool MakeLocalSocketPair(int (&descriptors)[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, descriptors) != 0) return false;
    // 4 << 20 is 4194304 bytes. Descriptor 0 gets the send room and descriptor 1 the receive room,
    // so the writer belongs on 0 and the reader on 1.
    const int bytes = 4 << 20;
    ::setsockopt(descriptors[0], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(descriptors[1], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return true;
}

std::string ReadWaitingBytes(int descriptor) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
        // Zero means the peer closed, -1 that nothing waits or an error; each ends the read.
        if (got <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

void CloseDescriptor(int descriptor) { ::close(descriptor); }

}  // namespace fuzzsupport
