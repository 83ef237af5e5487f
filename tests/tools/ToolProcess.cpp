// SPDX-License-Identifier: MIT
// Running zqmail: its files in a directory of the test program's own and its
// environment; the process itself is the system's (posix/ and win32/).
#include "ToolProcess.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ToolSystem.h"
#include "support/TempTree.h"
#include "support/TestCertificates.h"

namespace tooltest {

namespace {

// Gives each zqmail run its own input and output files in one temporary directory, which is made
// on first use and removed at exit. RunTool writes the input, builds the environment in layers,
// lets the native layer run the program, then reads both outputs back.
std::string MakeTempDirectory() { return zqtest::MakePrivateDirectory("zqmail-test-").string(); }

// The path is constructed before the remover and so destroyed after it, which keeps it valid while
// the remover's destructor uses it.
const std::string& TempDirectory() {
    static const std::string directory = MakeTempDirectory();
    static const struct Remover {
        ~Remover() {
            // With an error code remove_all reports failure without throwing, which in a
            // destructor would end the program.
            std::error_code ignored;
            std::filesystem::remove_all(TempDirectory(), ignored);
        }
    } remover;
    return directory;
}

int Counter() {
    static int next = 0;
    return ++next;
}

}  // namespace

std::string WriteTempFile(const std::string& name, const std::string& content) {
    const std::string path = TempDirectory() + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::string& input, const std::function<void(int pid)>& whileRunning) {
    const std::string base = TempDirectory() + "/run-" + std::to_string(Counter());
    // Counter advances twice per run: the first has run-1.out, run-1.err and run-2.in, the second
    // starts at run-3.
    const std::string inPath = WriteTempFile("run-" + std::to_string(Counter()) + ".in", input);
    const std::string outPath = base + ".out";
    const std::string errPath = base + ".err";

    const zqtest::TestCertificates& certificates = zqtest::TestCertificates::Get();
    std::vector<std::string> env = native::BaseEnvironment();
    env.insert(env.end(), {"SSL_CERT_FILE=" + certificates.CaFile(),
                           "SSL_CERT_DIR=" + certificates.Directory() + "/no-such-dir"});
    // A sanitizer's settings reach the program, which is built with it.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    for (const std::string& entry : environment) {
        // The '=' stays in the name, so PATH= does not match PATHEXT=. Each entry must contain
        // one.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& old) { return old.rfind(name, 0) == 0; }),
                  env.end());
        env.push_back(entry);
    }

    ToolRun run;
    run.status = native::RunProgram(args, env, inPath, outPath, errPath, whileRunning);
    run.out = native::ReadOutput(outPath);
    run.err = native::ReadOutput(errPath);
    return run;
}

}  // namespace tooltest
