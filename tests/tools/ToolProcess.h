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

// `environment` holds "NAME=value" entries; PATH and the test CA
// (SSL_CERT_FILE, SSL_CERT_DIR) are always given.
// `whileRunning`, when given, is called with the program's process id while
// it runs, before it is waited for.
ToolRun RunTool(const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {}, const std::string& input = "",
                const std::function<void(int pid)>& whileRunning = {});

// A file in a directory of this test program, removed at exit.
std::string WriteTempFile(const std::string& name, const std::string& content);

}  // namespace tooltest
