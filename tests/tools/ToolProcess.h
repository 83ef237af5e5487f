// SPDX-License-Identifier: MIT
// Runs the zqmail program of the build as a user would: its own process, a
// clean environment with only what the test gives, standard input from a
// text, in a session of its own (never a terminal).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// `environment` holds "NAME=value" entries; what the system needs to start a
// program (PATH; on Windows also its system directories) and the test CA
// (SSL_CERT_FILE, SSL_CERT_DIR) are always given. The output is read as
// text, with the line ends the program meant.
// `whileRunning`, when given, is called with the program's process id while
// it runs, before it is waited for.
ToolRun RunTool(const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {}, const std::string& input = "",
                const std::function<void(int pid)>& whileRunning = {});

// Ends the running program `pid` (as `whileRunning` has it).
void StopProcess(int pid);

// The system shows a running process's environment (/proc/PID/environ).
bool ShowsProcessEnvironment();

// How zqmail names the failure to open a file in a directory that is not
// there: the C library's text on POSIX, the system's error number on Windows.
std::string MissingDirectoryText();

// A file in a directory of this test program, removed at exit.
std::string WriteTempFile(const std::string& name, const std::string& content);

// Commands for zqmail's token command, which it runs through the system's
// shell (sh -c; cmd /c on Windows): one that prints the file at `path`, and
// one that succeeds and prints nothing.
std::string PrintFileCommand(const std::string& path);
std::string SilentCommand();

}  // namespace tooltest
