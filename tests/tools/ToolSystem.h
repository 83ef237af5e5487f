// SPDX-License-Identifier: MIT
// The system's half of running zqmail (posix/ and win32/ToolSystem.cpp),
// below the common part in ToolProcess.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tooltest::native {

// What every run's environment starts with, so that a program can start.
std::vector<std::string> BaseEnvironment();

// Runs zqmail with `args` and exactly `environment`, standard input read
// from the file `inPath`, output and error written to the files `outPath`
// and `errPath`; calls `whileRunning` with its process id, then waits for
// it. The exit status, or -1 when it did not exit normally.
int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               const std::string& inPath, const std::string& outPath, const std::string& errPath,
               const std::function<void(int pid)>& whileRunning);

// What the program wrote to `path`, with the line ends it meant.
std::string ReadOutput(const std::string& path);

}  // namespace tooltest::native
