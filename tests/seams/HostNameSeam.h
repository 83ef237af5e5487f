// SPDX-License-Identifier: MIT
// The machine's host name as a test program presents it. A test program that
// links HostNameSeam.cpp gets this gethostname in place of the platform's own
// (posix/ and win32/HostName.cpp), so that the EHLO name can be tested with
// names such as "vm" or "backup.example.org" on any machine. Until a test
// says otherwise, the system's name is presented.
#pragma once

#include <string>

namespace zqtest {

// gethostname gives `name`, with the layer's own rule for a name that does
// not fit.
void PresentHostName(const std::string& name);
// Back to the system's name.
void PresentRealHostName();

// Presents a name for one scope, then the system's again.
class ScopedHostName {
public:
    explicit ScopedHostName(const std::string& name) { PresentHostName(name); }
    ~ScopedHostName() { PresentRealHostName(); }
    ScopedHostName(const ScopedHostName&) = delete;
    ScopedHostName& operator=(const ScopedHostName&) = delete;
};

}  // namespace zqtest
