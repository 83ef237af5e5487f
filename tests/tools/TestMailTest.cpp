// SPDX-License-Identifier: MIT
// zqmail --test-mail: the settings go over with command 0xE00B0 and the test
// mail with 0xE00B1, as the host's settings page sends them.
#include <gtest/gtest.h>

#include "ToolProcess.h"
#include "support/AiosmtpdServer.h"

namespace {

using tooltest::RunTool;
using tooltest::ToolRun;
using zqtest::AiosmtpdOptions;
using zqtest::AiosmtpdServer;
using zqtest::SmtpServerMode;

TEST(ZqmailTestMail, DeliversTheProductsBodyWithTheTaskName) {
    AiosmtpdOptions options;
    options.mode = SmtpServerMode::StartTls;
    AiosmtpdServer server(options);
    const std::vector<std::string> common = {
        "-s", "127.0.0.1", "-p", std::to_string(server.Port()),          "--ssl",
        "-u", "zq-user",   "-t", "admin@example.test, ops@example.test", "--test-mail"};

    std::vector<std::string> named = common;
    named.insert(named.end(), {"--task-name", "Nightly", "-S", "Settings check"});
    const ToolRun run = RunTool(named, {"ZQMAIL_PASSWORD=zq-secret"});
    ASSERT_EQ(run.status, 0) << run.err << server.Log();
    EXPECT_EQ(run.err, "");
    // Without --subject the tool gives one of its own.
    const ToolRun unnamed = RunTool(common, {"ZQMAIL_PASSWORD=zq-secret"});
    ASSERT_EQ(unnamed.status, 0) << unnamed.err;

    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].rcptTo,
              (std::vector<std::string>{"admin@example.test", "ops@example.test"}));
    EXPECT_TRUE(mails[0].tls);
    EXPECT_NE(mails[0].Header().find("Subject: Settings check\r\n"), std::string::npos);
    EXPECT_EQ(mails[0].Body().rfind("Task name:Nightly\r\n", 0), 0u) << mails[0].Body();
    EXPECT_NE(mails[0].Body().find("Backup Results:"), std::string::npos) << mails[0].Body();
    EXPECT_NE(mails[1].Header().find("Subject: ZQEmail test mail\r\n"), std::string::npos);
}

}  // namespace
