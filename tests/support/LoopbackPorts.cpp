// SPDX-License-Identifier: MIT
#include "support/LoopbackPorts.h"

#include <gtest/gtest.h>

#include "SystemSockets.h"

namespace zqtest {
namespace {

using sys::native::Native;

// Probes IPv4 loopback ports with short-lived sockets and can hold one port bound without
// listening. The probes and the holder share the address built here, with port and host in network
// byte order. A probe opens, tries and closes its socket within one call, so its answer describes
// that moment only, while RefusingPort keeps its descriptor from constructor to destructor.
sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool TryLoopback(uint16_t port, bool listening, std::string* reason) {
    std::string failure;
    const sys::Socket s = sys::native::OpenStream(AF_INET);
    if (s == sys::kNoSocket) {
        failure = "socket: " + sys::native::LastErrorText();
    } else {
        const int on = 1;
        // Has to be set before bind, which is where the option takes effect.
        setsockopt(Native(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                   sizeof on);
        sockaddr_in address = LoopbackAddress(port);
        if (bind(Native(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            failure = "bind: " + sys::native::LastErrorText();
        } else if (listening && listen(Native(s), 1) != 0) {
            failure = "listen: " + sys::native::LastErrorText();
        }
        // Closed only after the failure text is built, because closing may overwrite the system's
        // last error.
        sys::native::CloseStream(s);
    }
    if (failure.empty()) return true;
    if (reason != nullptr) *reason = failure;
    return false;
}

}  // namespace

RefusingPort::RefusingPort() {
    fd_ = sys::native::OpenStream(AF_INET);
    if (fd_ == sys::kNoSocket) {
        ADD_FAILURE() << "cannot hold a loopback port: " << sys::native::LastErrorText();
        return;
    }
    sys::native::HoldExclusively(fd_);
    // Port 0 lets the system pick a free port; getsockname then overwrites `address` with the
    // number chosen.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (bind(Native(fd_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(Native(fd_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot hold a loopback port: " << sys::native::LastErrorText();
        // The socket stays open here with port_ still 0; the destructor closes it.
        return;
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ != sys::kNoSocket) sys::native::CloseStream(fd_);
}

bool RefusingPort::OthersCanBind() const { return CanBindLoopback(port_, nullptr); }

bool CanBindLoopback(uint16_t port, std::string* reason) {
    return TryLoopback(port, false, reason);
}

bool CanListenOnLoopback(uint16_t port, std::string* reason) {
    return TryLoopback(port, true, reason);
}

}  // namespace zqtest
