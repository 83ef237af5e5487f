// The Windows side of the loopback ports: Windows Sockets, and the port held
// with SO_EXCLUSIVEADDRUSE, since on Windows SO_REUSEADDR would let another
// socket take a port that is bound without it.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/LoopbackPorts.h"

namespace zqtest {
namespace {

// RefusingPort binds a loopback port without listening, so connections to it are refused while the
// port stays taken. The probes try the same address with a short-lived socket and report whether
// bind, and if asked listen, succeeds. Both sides use NewSocket, which starts Windows Sockets on
// first use.
SOCKET NewSocket() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::string ErrorText(const char* what) {
    return std::string(what) + ": Windows Sockets error " + std::to_string(WSAGetLastError());
}

bool TryLoopback(uint16_t port, bool listening, std::string* reason) {
    std::string failure;
    const SOCKET s = NewSocket();
    if (s == INVALID_SOCKET) {
        failure = ErrorText("socket");
    } else {
        const BOOL on = TRUE;
        // The probe asks with SO_REUSEADDR, which could share a port bound without protection, so
        // a refusal shows that the holder's exclusive claim works.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
        sockaddr_in address = LoopbackAddress(port);
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            failure = ErrorText("bind");
        } else if (listening && listen(s, 1) != 0) {
            failure = ErrorText("listen");
        }
        // Closed only after the error text is built, as a later socket call may change the last
        // error.
        closesocket(s);
    }
    if (failure.empty()) return true;
    if (reason != nullptr) *reason = failure;
    return false;
}

}  // namespace

RefusingPort::RefusingPort() {
    const SOCKET s = NewSocket();
    if (s == INVALID_SOCKET) {
        ADD_FAILURE() << "cannot hold a loopback port: " << ErrorText("socket");
        return;
    }
    // Stored before the bind, so the destructor closes the socket even when the steps below fail.
    fd_ = static_cast<int>(s);
    const BOOL on = TRUE;
    // Exclusive use has to be set before bind to take effect.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one into the
    // address.
    sockaddr_in address = LoopbackAddress(0);
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot hold a loopback port: " << ErrorText("bind");
        return;
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) closesocket(static_cast<SOCKET>(static_cast<uintptr_t>(fd_)));
}

// Expected to be false while this object holds its port.
bool RefusingPort::OthersCanBind() const { return CanBindLoopback(port_, nullptr); }

bool CanBindLoopback(uint16_t port, std::string* reason) { return TryLoopback(port, false, reason); }

// Goes one step past CanBindLoopback, since a bind may succeed where listen fails.
bool CanListenOnLoopback(uint16_t port, std::string* reason) {
    return TryLoopback(port, true, reason);
}

}  // namespace zqtest
