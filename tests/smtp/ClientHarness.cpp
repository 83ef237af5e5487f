/*
 * Brings a loopback connection and the process into a known state for a test. The descriptor from
 * the connect helper is what the waits and the buffer filler then work on. Descriptor numbers
 * above the soft limit need two calls in order: raise the limit, then move. That limit and the
 * SIGPIPE action belong to the whole process, so a change outlasts the test that made it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

// Declared again here instead of including ClientHarness.h, whose platform
// names the system macros above would rewrite.
namespace zqtest {
int ConnectLoopback(uint16_t port, int bufferBytes);
bool WaitForBytes(int fd, int count);
bool WaitReadable(int fd, int milliseconds);
void FillSendBuffer(int fd);
bool AllowDescriptor(int highest);
int MoveDescriptor(int fd, int target);
void SetSigpipeDefault();
bool SigpipeAtDefault();
}  // namespace zqtest

namespace zqtest {

int ConnectLoopback(uint16_t port, int bufferBytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ADD_FAILURE() << "socket failed";
        return -1;
    }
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
    // Set only after connect, which would otherwise return at once with EINPROGRESS and count as a
    // failure.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

bool WaitForBytes(int fd, int count) {
    for (int i = 0; i < 500; ++i) {
        int available = 0;
        // FIONREAD counts the bytes without taking them, so they are still there for the next
        // read.
        if (ioctl(fd, FIONREAD, &available) == 0 && available >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool WaitReadable(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    // A hang-up or socket error also makes poll return 1, so true does not promise data.
    return poll(&p, 1, milliseconds) == 1;
}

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
    // The limit is one above the highest usable number: descriptor 1023 needs 1024.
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

int MoveDescriptor(int fd, int target) {
    // Whatever was open at the target is closed silently. On failure the caller still owns the old
    // descriptor.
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

}  // namespace zqtest
