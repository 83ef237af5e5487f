// SPDX-License-Identifier: MIT
// zqmail run on a terminal of the test's own, which answers its password
// prompt: a pseudo-terminal on POSIX (posix/TerminalRun.cpp). Windows gives
// a test no terminal it can type into and read back (win32/TerminalRun.cpp).
#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct TerminalRun {
    int status = -1;
    std::string screen;  // everything the program wrote to the terminal
    bool echoOffAtPrompt = false;
};

// A terminal the test drives can be had here.
bool HasTestTerminal();

// Runs zqmail with `args` on a new terminal and, once `prompt` shows, types `keys`.
TerminalRun RunOnTerminal(std::vector<std::string> args, const std::string& prompt,
                          const std::string& keys);

}  // namespace tooltest
