// SPDX-License-Identifier: MIT
// The password typed at a terminal: zqmail runs on a pseudo-terminal of the
// test, which answers the prompt and checks that nothing typed is echoed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TerminalRun.h"
#include "support/AiosmtpdServer.h"

namespace {

using tooltest::RunOnTerminal;
using tooltest::TerminalRun;
using zqtest::AiosmtpdOptions;
using zqtest::AiosmtpdServer;
using zqtest::SmtpServerMode;

// Runs zqmail against a local SMTP server and judges each run by its exit status, the captured
// screen and what the server recorded. RunOnTerminal types the keys once this text shows, so it is
// both the trigger for the answer and the string searched for on the screen. It contains the -u
// and -s values that both tests pass, so they must change together.
const std::string kPrompt = "Password for zq-user at 127.0.0.1: ";

TEST(ZqmailPrompt, AsksOnTheTerminalWithoutEcho) {
    if (!tooltest::HasTestTerminal()) {
        GTEST_SKIP() << "the prompt is answered on a pseudo-terminal, which Windows (Wine too) "
                        "gives a test no way to type into and read back";
    }
    AiosmtpdOptions options;
    options.mode = SmtpServerMode::StartTls;
    AiosmtpdServer server(options);
    const std::vector<std::string> send = {
        "-s", "127.0.0.1", "-p", std::to_string(server.Port()), "--ssl",
        "-u", "zq-user",   "-t", "rcpt@example.test",           "-S",
        "s",  "-b",        "b"};
    // The shared arguments name a user but no password source, so the second case, which adds
    // nothing, reaches the prompt by default.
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
        const TerminalRun run = RunOnTerminal(args, kPrompt, "zq-secret\n");
        EXPECT_EQ(run.status, 0) << run.screen;
        EXPECT_NE(run.screen.find(kPrompt), std::string::npos) << run.screen;
        EXPECT_TRUE(run.echoOffAtPrompt);
        EXPECT_EQ(run.screen.find("zq-secret"), std::string::npos) << run.screen;
    }
    // One server takes both runs, so its records add up: two cases with one login and one mail
    // each make 2.
    const auto attempts = server.AuthAttempts();
    ASSERT_EQ(attempts.size(), 2u);
    for (const auto& attempt : attempts) EXPECT_EQ(attempt.password, "zq-secret");
    EXPECT_EQ(server.Messages().size(), 2u);
}

// The end of input (Ctrl+D) before any character is no password at all, not an
// empty one; and, the send never made, no warning of a password in the clear.
TEST(ZqmailPrompt, EndOfInputAtThePromptIsAUsageErrorAndNoPasswordWentInTheClear) {
    if (!tooltest::HasTestTerminal()) {
        GTEST_SKIP() << "the prompt is answered on a pseudo-terminal, which Windows (Wine too) "
                        "gives a test no way to type into and read back";
    }
    AiosmtpdServer server;
    const TerminalRun run =
        RunOnTerminal({"-s", "127.0.0.1", "-p", std::to_string(server.Port()), "-u", "zq-user",
                       "-t", "rcpt@example.test", "-S", "s", "-b", "b"},
                      kPrompt, "\x04");
    EXPECT_EQ(run.status, 64) << run.screen;
    ASSERT_NE(run.screen.find(kPrompt), std::string::npos) << run.screen;
    // Nothing was sent, so no password crossed the network: no warning.
    EXPECT_EQ(run.screen.find("zqmail: warning: --login without --ssl"), std::string::npos)
        << run.screen;
    EXPECT_NE(run.screen.find("zqmail: --login needs a password: ZQMAIL_PASSWORD, --password-file "
                              "or --ask-password"),
              std::string::npos)
        << run.screen;
    EXPECT_TRUE(server.AuthAttempts().empty());
    EXPECT_TRUE(server.Messages().empty());
}

}  // namespace
