// SPDX-License-Identifier: MIT
#include "support/HostsFile.h"

namespace zqtest {

// Turns each call down: the body is never run, and the reason is written through a pointer that
// must not be null.
bool RunWithHostsFile(const std::string&, const std::function<void()>&, std::string* reason) {
    *reason =
        "a hosts file of the test's own needs a private mount namespace, which Windows "
        "programs (under Wine too) cannot make";
    return false;
}

}  // namespace zqtest
