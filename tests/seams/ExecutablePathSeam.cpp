// SPDX-License-Identifier: MIT
// Replaces the platform's ExecutablePath.cpp (posix/ or win32/) in the test
// programs that link it: an object file of the program wins over the library
// archive's. What the system gives comes from posix/ or win32/ of this folder.
#include "seams/ExecutablePathSeam.h"

#include <mutex>
#include <optional>

#include "platform/Platform.h"
#include "seams/ExecutablePathSystem.h"

namespace {

struct Presented {
    std::optional<std::u16string> path;  // none: the real one
    uint32_t failure = 0;                // nonzero: fail with this error
    int requests = 0;
};

std::mutex g_lock;
Presented g_presented;

}  // namespace

namespace zqtest {

void PresentExecutablePath(const std::u16string& path) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_presented.path = path;
    g_presented.failure = 0;
}

void FailExecutablePath(uint32_t lastError) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_presented.path.reset();
    g_presented.failure = lastError;
}

void PresentRealExecutablePath() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_presented.path.reset();
    g_presented.failure = 0;
}

int ExecutablePathRequests() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_presented.requests;
}

}  // namespace zqtest

namespace platform {

uint32_t GetModuleFileNameW(HMODULE module, char16_t* buffer, uint32_t size) {
    Presented presented;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        ++g_presented.requests;
        presented = g_presented;
    }
    if (module != nullptr || presented.failure != 0) {
        if (buffer != nullptr && size > 0) buffer[0] = u'\0';
        SetLastError(module != nullptr ? ERROR_INVALID_HANDLE : presented.failure);
        return 0;
    }
    return presented.path ? zqtest::seam::CopyExecutablePath(*presented.path, buffer, size)
                          : zqtest::seam::RealExecutablePath(buffer, size);
}

}  // namespace platform
