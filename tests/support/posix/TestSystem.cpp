#include "support/TestSystem.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zqtest::sys {

Socket ListenOn(const std::string& address, uint16_t port, int backlog, int bufferBytes,
                uint16_t* boundPort, std::string* why) {
    sockaddr_storage local{};
    socklen_t localLength = 0;
    auto* in = reinterpret_cast<sockaddr_in*>(&local);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
    if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        localLength = sizeof *in;
    } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        localLength = sizeof *in6;
    } else {
        *why = "not an IP address: " + address;
        return kNoSocket;
    }
    const int fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::string("socket failed: ") + std::strerror(errno);
        return kNoSocket;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (local.ss_family == AF_INET6) {
        // The IPv6 address only, so that an IPv4 server may share the port.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (bufferBytes > 0) {
        SetBufferSizes(fd, bufferBytes);
    }
    socklen_t length = localLength;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), localLength) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        *why = "bind/listen on " + address + " failed: " + std::strerror(errno);
        ::close(fd);
        return kNoSocket;
    }
    *boundPort = ntohs(local.ss_family == AF_INET6 ? in6->sin6_port : in->sin_port);
    return fd;
}

Socket ListenLoopback(int backlog, int bufferBytes, uint16_t* port, std::string* why) {
    return ListenOn("127.0.0.1", 0, backlog, bufferBytes, port, why);
}

Socket Accept(Socket listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? fd : kNoSocket;
}

int Wait(Socket s, bool writable, int milliseconds) {
    pollfd p{s, static_cast<short>(writable ? POLLOUT : POLLIN), 0};
    const int r = poll(&p, 1, milliseconds);
    if (r > 0) {
        return 1;
    }
    return r < 0 && errno != EINTR ? -1 : 0;
}

long Receive(Socket s, char* data, size_t length, std::string* why) {
    ssize_t n;
    do {
        n = ::recv(s, data, length, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == ECONNRESET) {
            return 0;
        }
        *why = std::string("recv failed: ") + std::strerror(errno);
        return -1;
    }
    return static_cast<long>(n);
}

long SendSome(Socket s, const char* data, size_t length, std::string* why) {
    ssize_t n;
    do {
        n = ::send(s, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        *why = std::string("send failed: ") + std::strerror(errno);
        return -1;
    }
    return static_cast<long>(n);
}

void SetBufferSizes(Socket s, int bytes) {
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void SetIoTimeouts(Socket s, int milliseconds) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void SetAbortiveClose(Socket s) {
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void Close(Socket s) { ::close(s); }

void IgnoreBrokenPipeOnThisThread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void SetEnvironment(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

void ReloadTimeZone() { tzset(); }

int64_t UtcSeconds(std::tm* time) { return static_cast<int64_t>(timegm(time)); }

}  // namespace zqtest::sys
