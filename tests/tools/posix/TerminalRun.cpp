// SPDX-License-Identifier: MIT
// zqmail on a pseudo-terminal of the test (forkpty): the test reads what it
// shows, sees whether echo is off at the prompt, and types the answer.
#include "tools/TerminalRun.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/TestCertificates.h"

namespace tooltest {
namespace {

// Reads from the terminal until `wanted` has appeared or a few seconds pass.
bool ReadUntil(int master, std::string& screen, const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen.find(wanted) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[256];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) return false;
        screen.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

}  // namespace

bool HasTestTerminal() { return true; }

TerminalRun RunOnTerminal(std::vector<std::string> args, const std::string& prompt,
                          const std::string& keys) {
    args.insert(args.begin(), ZQMAIL_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const std::string caFile = "SSL_CERT_FILE=" + zqtest::TestCertificates::Get().CaFile();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", caFile};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    TerminalRun run;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (ReadUntil(master, run.screen, prompt)) {
        termios state{};
        run.echoOffAtPrompt = tcgetattr(master, &state) == 0 && (state.c_lflag & ECHO) == 0;
        if (write(master, keys.data(), keys.size()) < 0) run.screen += "(write failed)";
    }
    ReadUntil(master, run.screen, "\x04");  // the rest, until the program closes the terminal
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(master);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

}  // namespace tooltest
