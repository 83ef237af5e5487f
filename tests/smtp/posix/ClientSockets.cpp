// SPDX-License-Identifier: MIT
#include "smtp/ClientSockets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zqtest {

// Socket helpers for tests that need exact TCP states: a small buffer, a full send queue, a
// consumed reset, a listener that no longer accepts. Most work on a raw descriptor that the caller
// owns, and report failure through the return value. ConnectLoopback also records a test failure.
// It connects while the socket is still blocking, so the connect is finished or failed on return,
// and only then makes it non-blocking, which FillSendBuffer relies on.
int ConnectLoopback(uint16_t port, int bufferBytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ADD_FAILURE() << "socket failed";
        return -1;
    }
    // Set before connect, because the receive buffer size shapes the window agreed in the
    // handshake.
    if (bufferBytes > 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect failed";
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// FIONREAD counts the queued bytes without reading them, so the code under test still finds them
// all. Gives up after 500 naps of 10 ms, about 5 s.
bool WaitForBytes(int fd, int count) {
    for (int i = 0; i < 500; ++i) {
        int available = 0;
        if (ioctl(fd, FIONREAD, &available) == 0 && available >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool WaitReadable(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, milliseconds) == 1;
}

// Needs a non-blocking descriptor: the inner loop ends when send refuses, and a blocking send
// would hang there instead. Full means no room appeared for 200 ms.
void FillSendBuffer(int fd) {
    // One EAGAIN is not enough: acknowledgements free the buffer again until
    // the peer's receive window is full too.
    const std::string junk(4096, 'j');
    for (;;) {
        while (::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
        }
        pollfd w{fd, POLLOUT, 0};
        if (poll(&w, 1, 200) == 0) {
            return;
        }
    }
}

bool AllowDescriptor(int highest) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    // The limit is one above the highest usable descriptor: 1500 needs a limit of 1501.
    const rlim_t needed = static_cast<rlim_t>(highest) + 1;
    if (limit.rlim_cur >= needed) {
        return true;
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        return false;
    }
    limit.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// On success the old number is closed and only target remains to be closed; on failure fd stays
// open.
int MoveDescriptor(int fd, int target) {
    if (dup2(fd, target) != target) {
        return -1;
    }
    ::close(fd);
    return target;
}

void SetSigpipeDefault() { signal(SIGPIPE, SIG_DFL); }

bool SigpipeAtDefault() {
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

// Reading SO_ERROR also clears it, so a later send reports EPIPE rather than ECONNRESET.
bool AwaitResetAndClearError(int fd) {
    // With no events asked for, poll wakes for an error or a hang-up only.
    pollfd p{fd, 0, 0};
    if (poll(&p, 1, 5000) != 1 || (p.revents & (POLLERR | POLLHUP)) == 0) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return false;
    }
    return error == ECONNRESET;
}

// On success the caller owns the listener and the fillers, and must keep them open for the queue
// to stay full. On failure all are closed and fillers is emptied.
int OpenFullListener(uint16_t* port, std::vector<int>* fillers) {
    // Backlog 0 holds one connection; the SYNs of any further one are dropped.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero, so bind picks a free one; getsockname writes it into address, which
    // the connects below reuse.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseDescriptors(listener, {});
        return -1;
    }
    *port = ntohs(address.sin_port);
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            break;
        }
        fillers->push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) == 0) {
                return listener;  // this one is still in progress: the queue is full
            }
        }
    }
    CloseDescriptors(listener, *fillers);
    fillers->clear();
    return -1;
}

// A negative listener is skipped, so this also serves when socket itself failed.
void CloseDescriptors(int listener, const std::vector<int>& fillers) {
    for (int fd : fillers) {
        ::close(fd);
    }
    if (listener >= 0) {
        ::close(listener);
    }
}

}  // namespace zqtest
