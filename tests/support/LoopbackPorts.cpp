#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zqtest {
namespace {

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool TryLoopback(uint16_t port, bool listening, std::string* reason) {
    std::string failure;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failure = std::string("socket: ") + std::strerror(errno);
    } else {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = LoopbackAddress(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            failure = std::string("bind: ") + std::strerror(errno);
        } else if (listening && listen(fd, 1) != 0) {
            failure = std::string("listen: ") + std::strerror(errno);
        }
        close(fd);
    }
    if (failure.empty()) return true;
    if (reason != nullptr) *reason = failure;
    return false;
}

}  // namespace

RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot hold a loopback port: " << std::strerror(errno);
        return;
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) close(fd_);
}

bool RefusingPort::OthersCanBind() const { return CanBindLoopback(port_, nullptr); }

bool CanBindLoopback(uint16_t port, std::string* reason) { return TryLoopback(port, false, reason); }

bool CanListenOnLoopback(uint16_t port, std::string* reason) {
    return TryLoopback(port, true, reason);
}

}  // namespace zqtest
