// SPDX-License-Identifier: MIT
#include "tools/TerminalRun.h"

namespace tooltest {

// Reports that no test terminal exists and returns a default-constructed result without running
// anything.
bool HasTestTerminal() { return false; }

TerminalRun RunOnTerminal(std::vector<std::string>, const std::string&, const std::string&) {
    return TerminalRun();
}

}  // namespace tooltest
