// SPDX-License-Identifier: MIT
// Loopback ports for the tests: one held so that connects to it are refused,
// and whether a server could bind or listen on a port now.
//
// No system socket header here, so that any test may include this beside the
// platform layer's header in either order (LoopbackPorts.cpp makes its calls
// through SystemSockets.h of support/posix or support/win32).
#pragma once

#include <cstdint>
#include <string>

namespace zqtest {

// A loopback port that refuses connections while this object lives: a bound
// socket that never listens holds it (Linux answers a connect there with a
// reset), so no other process can start listening on it meanwhile.
class RefusingPort {
public:
    RefusingPort();  // adds a test failure when no port can be held
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // 0 when no port could be held.
    uint16_t Port() const { return port_; }

    // Whether another socket, even one with SO_REUSEADDR, could take the port now.
    bool OthersCanBind() const;

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Whether a socket with SO_REUSEADDR, as a test server sets it, could bind
// 127.0.0.1:`port` now; it is closed again. False, with the reason (such as
// EADDRINUSE or EACCES) in `reason` when that is not null, when not.
bool CanBindLoopback(uint16_t port, std::string* reason);

// The same, and the socket listens there as well.
bool CanListenOnLoopback(uint16_t port, std::string* reason);

}  // namespace zqtest
