// SPDX-License-Identifier: MIT
#include "ToolProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TestCertificates.h"

namespace tooltest {

namespace {

const std::string& TempDirectory() {
    static const std::string directory = [] {
        char pattern[] = "/tmp/zqmail-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        return std::string(pattern);
    }();
    static const struct Remover {
        ~Remover() {
            std::error_code ignored;
            std::filesystem::remove_all(TempDirectory(), ignored);
        }
    } remover;
    return directory;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int Counter() {
    static int next = 0;
    return ++next;
}

}  // namespace

std::string WriteTempFile(const std::string& name, const std::string& content) {
    const std::string path = TempDirectory() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::string& input, const std::function<void(int pid)>& whileRunning) {
    const std::string base = TempDirectory() + "/run-" + std::to_string(Counter());
    const std::string inPath = WriteTempFile("run-" + std::to_string(Counter()) + ".in", input);
    const std::string outPath = base + ".out";
    const std::string errPath = base + ".err";

    const zqtest::TestCertificates& certificates = zqtest::TestCertificates::Get();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SSL_CERT_FILE=" + certificates.CaFile(),
                                    "SSL_CERT_DIR=" + certificates.Directory() + "/no-such-dir"};
    // A sanitizer's settings reach the program, which is built with it.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    for (const std::string& entry : environment) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& old) { return old.rfind(name, 0) == 0; }),
                  env.end());
        env.push_back(entry);
    }
    std::vector<std::string> argv = {ZQMAIL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());

    std::vector<char*> argvPointers;
    for (std::string& arg : argv) argvPointers.push_back(&arg[0]);
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : env) envPointers.push_back(&entry[0]);
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A session of its own: the program has no controlling terminal, however
    // the test is run.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argvPointers[0], &actions, &attributes,
                                    argvPointers.data(), envPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    if (whileRunning) whileRunning(static_cast<int>(pid));

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    ToolRun run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = ReadWhole(outPath);
    run.err = ReadWhole(errPath);
    return run;
}

}  // namespace tooltest
