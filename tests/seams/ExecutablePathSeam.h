// SPDX-License-Identifier: MIT
// The host executable's path as a test program presents it. A test program
// that links ExecutablePathSeam.cpp gets this GetModuleFileNameW in place of
// the platform's own (/proc/self/exe; the system's on Windows), so that the installation
// lookups can be tested with paths such as "C:\P\bin\host.exe". Until a test
// says otherwise, the real path is presented.
#pragma once

#include <cstdint>
#include <string>

namespace zqtest {

// GetModuleFileNameW gives `path` (Windows-style, backslashes), with the
// layer's own rule for a path that does not fit.
void PresentExecutablePath(const std::u16string& path);
// GetModuleFileNameW fails with `lastError`.
void FailExecutablePath(uint32_t lastError);
// Back to the platform's rule for the real executable.
void PresentRealExecutablePath();
// How often GetModuleFileNameW has been called.
int ExecutablePathRequests();

// Presents a path for one scope, then the real one again.
class ScopedExecutablePath {
public:
    explicit ScopedExecutablePath(const std::u16string& path) { PresentExecutablePath(path); }
    ~ScopedExecutablePath() { PresentRealExecutablePath(); }
    ScopedExecutablePath(const ScopedExecutablePath&) = delete;
    ScopedExecutablePath& operator=(const ScopedExecutablePath&) = delete;
};

}  // namespace zqtest
