// SPDX-License-Identifier: MIT
// Replaces the platform's HostName.cpp (posix/ or win32/) in the test
// programs that link it: an object file of the program wins over the library
// archive's. What the system gives comes from posix/ or win32/ of this folder.
#include "seams/HostNameSeam.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "platform/Platform.h"
#include "seams/HostNameSystem.h"

namespace {

std::mutex g_lock;
std::optional<std::string> g_presented;  // none: the system's

}  // namespace

namespace zqtest {

void PresentHostName(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_presented = name;
}

void PresentRealHostName() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_presented.reset();
}

}  // namespace zqtest

namespace platform {

int gethostname(char* name, int length) {
    std::optional<std::string> presented;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        presented = g_presented;
    }
    if (!presented) {
        return zqtest::seam::RealHostName(name, length);
    }
    // A name that does not fit with its NUL fails, as the layer's does.
    if (name == nullptr || length <= 0 || presented->size() + 1 > static_cast<size_t>(length)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::memcpy(name, presented->c_str(), presented->size() + 1);
    return 0;
}

}  // namespace platform
