// SPDX-License-Identifier: MIT
// Host names of a test's own: a body run where the system resolver reads a
// hosts file the test wrote, so that a name can stand for loopback addresses
// in any order and of either family. Nothing outside changes.
#pragma once

#include <functional>
#include <string>

namespace zqtest {

// Runs `body` on a thread of its own whose mount namespace shows `hostsLines`
// (lines of a hosts file, "::1 six.zqemail.test") as /etc/hosts and
// "hosts: files" as /etc/nsswitch.conf, so no lookup there can go to DNS.
// Returns false, with the reason, when that cannot be arranged (no
// privilege for a mount namespace, or a system without one, as Windows), or
// when a name of the lines would resolve to anything but loopback addresses
// (so no test can send traffic elsewhere); `body` has not run then.
bool RunWithHostsFile(const std::string& hostsLines, const std::function<void()>& body,
                      std::string* reason);

}  // namespace zqtest
