// SPDX-License-Identifier: MIT
// The password typed at a terminal: zqmail runs on a pseudo-terminal of the
// test, which answers the prompt and checks that nothing typed is echoed.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/AiosmtpdServer.h"
#include "support/TestCertificates.h"

namespace {

using zqtest::AiosmtpdOptions;
using zqtest::AiosmtpdServer;
using zqtest::SmtpServerMode;

struct TerminalRun {
    int status = -1;
    std::string screen;  // everything the program wrote to the terminal
    bool echoOffAtPrompt = false;
};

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

const std::string kPrompt = "Password for zq-user at 127.0.0.1: ";

// Runs zqmail on a new pseudo-terminal and, once the prompt shows, types `keys`.
TerminalRun RunOnTerminal(std::vector<std::string> args, const std::string& keys) {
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
    if (ReadUntil(master, run.screen, kPrompt)) {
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

TEST(ZqmailPrompt, AsksOnTheTerminalWithoutEcho) {
    AiosmtpdOptions options;
    options.mode = SmtpServerMode::StartTls;
    AiosmtpdServer server(options);
    const std::vector<std::string> send = {
        "-s", "127.0.0.1", "-p", std::to_string(server.Port()), "--ssl",
        "-u", "zq-user",   "-t", "rcpt@example.test",           "-S",
        "s",  "-b",        "b"};
    const struct {
        const char* what;
        std::vector<std::string> more;
    } cases[] = {
        {"--ask-password", {"--ask-password"}},
        {"a login with no other source, standard input a terminal", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = send;
        args.insert(args.end(), c.more.begin(), c.more.end());
        const TerminalRun run = RunOnTerminal(args, "zq-secret\n");
        EXPECT_EQ(run.status, 0) << run.screen;
        EXPECT_NE(run.screen.find(kPrompt), std::string::npos) << run.screen;
        EXPECT_TRUE(run.echoOffAtPrompt);
        EXPECT_EQ(run.screen.find("zq-secret"), std::string::npos) << run.screen;
    }
    const auto attempts = server.AuthAttempts();
    ASSERT_EQ(attempts.size(), 2u);
    for (const auto& attempt : attempts) EXPECT_EQ(attempt.password, "zq-secret");
    EXPECT_EQ(server.Messages().size(), 2u);
}

// The end of input (Ctrl+D) before any character is no password at all, not an
// empty one; and without --ssl the warning comes before the question.
TEST(ZqmailPrompt, EndOfInputAtThePromptIsAUsageErrorAndTheWarningComesFirst) {
    AiosmtpdServer server;
    const TerminalRun run =
        RunOnTerminal({"-s", "127.0.0.1", "-p", std::to_string(server.Port()), "-u", "zq-user",
                       "-t", "rcpt@example.test", "-S", "s", "-b", "b"},
                      "\x04");
    EXPECT_EQ(run.status, 64) << run.screen;
    const size_t warning = run.screen.find("zqmail: warning: --login without --ssl");
    const size_t prompt = run.screen.find(kPrompt);
    ASSERT_NE(prompt, std::string::npos) << run.screen;
    EXPECT_LT(warning, prompt) << run.screen;
    EXPECT_NE(run.screen.find("zqmail: --login needs a password: ZQMAIL_PASSWORD, --password-file "
                              "or --ask-password"),
              std::string::npos)
        << run.screen;
    EXPECT_TRUE(server.AuthAttempts().empty());
    EXPECT_TRUE(server.Messages().empty());
}

}  // namespace
