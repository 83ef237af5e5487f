// SPDX-License-Identifier: MIT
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

// Thin wrappers turn POSIX socket, signal, environment and time calls into the results the tests
// share across systems. A caller typically waits for readiness, then receives or sends, with
// failures given as return values and text. Receive and SendSome retry interrupted calls, while
// Wait reports an interruption as not ready.
Socket Accept(Socket listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? fd : kNoSocket;
}

// Returns 1 when ready, 0 on timeout or interruption, -1 on error. A hang-up or socket error also
// counts as ready, so the next receive or send reveals it.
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
            // A reset by the peer reads as the end of the stream, so callers cannot tell it from
            // an orderly close.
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
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. Fewer
        // bytes than asked may go out, so the caller sends the rest.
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
    // 1500 ms becomes 1 s and 500000 µs. Zero means no timeout at all.
    tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void SetAbortiveClose(Socket s) {
    // Lingering for zero seconds makes close drop unsent data and send a reset.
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

bool HasPosixSignalsAndDescriptors() { return true; }
bool TimeZoneFollowsTz() { return true; }
bool AbortiveCloseArrivesAsReset() { return true; }
bool CanSetDirectoryTime() { return true; }
bool WallClockCanFail() { return true; }

void SetEnvironment(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

void ReloadTimeZone() { tzset(); }

// Reads the fields as UTC whatever TZ says, and normalises them in place.
int64_t UtcSeconds(std::tm* time) { return static_cast<int64_t>(timegm(time)); }

}  // namespace zqtest::sys
