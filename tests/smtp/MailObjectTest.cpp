// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "smtp/CSmtp.h"
#include "smtp/ClientHarness.h"
#include "smtp/SmtpTransfer.h"
#include "support/FakeSmtpServer.h"

namespace {

using zqtest::CatchSmtp;

TEST(MailObject, StartsEmptyWithTheHostNameAndEmptyBuffers) {
    CSmtp client;
    char name[256] = {};
    ASSERT_EQ(platform::gethostname(name, 255), 0);
    EXPECT_EQ(client.GetHostName(), name);
    ASSERT_NE(client.Channel().SendBufText(), nullptr);
    ASSERT_NE(client.Channel().RecvBufText(), nullptr);
    EXPECT_STREQ(client.Channel().SendBufText(), "");
    EXPECT_STREQ(client.Channel().RecvBufText(), "");
    EXPECT_EQ(client.Channel().GetSocket(), platform::INVALID_SOCKET);
    EXPECT_EQ(client.GetSecurity(), SECURITY_PLAIN);
    EXPECT_TRUE(client.GetAuthRequired());
    EXPECT_EQ(client.GetServerPort(), 0);
    EXPECT_FALSE(client.SessionState().IsEhloDone());
    EXPECT_FALSE(client.Channel().HasTlsConnection());
    EXPECT_EQ(client.Message().BodyLineCount(), 0u);
    ASSERT_NE(client.RefreshHostName(), nullptr);
    EXPECT_STREQ(client.RefreshHostName(), name);
}

// Every stored address, name and the subject lose CR and LF, so no value can
// end a command or header line early; login and password are kept as given.
TEST(MailObject, SettersDropLineBreaks) {
    struct Case {
        const char* what;
        std::function<void(CSmtp&)> set;
        std::function<std::string(const CSmtp&)> get;
    };
    const Case cases[] = {
        {"from address", [](CSmtp& c) { c.SetFromAddress("me@x.test\r\nRCPT TO:<evil>"); },
         [](const CSmtp& c) { return c.Message().GetFromAddress(); }},
        {"from name", [](CSmtp& c) { c.SetFromName("Me\nBcc: evil"); },
         [](const CSmtp& c) { return c.Message().GetFromName(); }},
        {"subject", [](CSmtp& c) { c.SetSubjectText("Hi\r\nBcc: evil"); },
         [](const CSmtp& c) { return c.Message().GetSubjectText(); }},
        {"to address", [](CSmtp& c) { c.PushTo("to@x.test\r\nDATA", "To\rName"); },
         [](const CSmtp& c) {
             return c.Message().GetToList().at(0).Mail + "|" + c.Message().GetToList().at(0).Name;
         }},
        {"cc address", [](CSmtp& c) { c.PushCc("\ncc@x.test\r", "\r\nCc"); },
         [](const CSmtp& c) {
             return c.Message().GetCcList().at(0).Mail + "|" + c.Message().GetCcList().at(0).Name;
         }},
    };
    const char* expected[] = {"me@x.testRCPT TO:<evil>", "MeBcc: evil", "HiBcc: evil",
                              "to@x.testDATA|ToName", "cc@x.test|Cc"};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CSmtp client;
        cases[i].set(client);
        EXPECT_EQ(cases[i].get(client), expected[i]) << cases[i].what;
    }

    CSmtp client;
    client.SetUserLogin("user");
    client.SetUserPassword("pa\r\nss");
    client.SetServer("smtp.x.test", 587, false);
    client.SetSecurity(7);
    EXPECT_EQ(client.GetUserPassword(), "pa\r\nss");
    EXPECT_EQ(client.GetServerName(), "smtp.x.test");
    EXPECT_EQ(client.GetServerPort(), 587);
    EXPECT_FALSE(client.GetAuthRequired());
    EXPECT_EQ(client.GetSecurity(), 7);
}

TEST(MailObject, RecipientsNeedAnAddressButNoName) {
    CSmtp client;
    client.PushTo("first@x.test");
    client.PushTo("", "Nobody");
    for (auto push : {&CSmtp::PushTo, &CSmtp::PushCc}) {
        ECSmtp e = CatchSmtp([&] { (client.*push)(nullptr, "Name"); });
        EXPECT_EQ(e.ErrorId(), ERR_NO_RECIPIENT_ADDRESS);
        EXPECT_EQ(e.AdditionalInfo(), "NULL");
    }
    ASSERT_EQ(client.Message().GetToList().size(), 2u);
    EXPECT_EQ(client.Message().GetToList()[0].Mail, "first@x.test");
    EXPECT_EQ(client.Message().GetToList()[0].Name, "");
    EXPECT_EQ(client.Message().GetToList()[1].Mail, "");
    EXPECT_EQ(client.Message().GetToList()[1].Name, "Nobody");
    EXPECT_TRUE(client.Message().GetCcList().empty());
}

TEST(MailObject, BodyLinesKeepTheirTextAndRefuseIndicesPastTheEnd) {
    CSmtp client;
    client.AddBodyLine("first\r\nstill first");
    client.AddBodyLine("last");
    ASSERT_EQ(client.Message().BodyLineCount(), 2u);
    EXPECT_EQ(client.Message().BodyLineAt(0), "first\r\nstill first");
    EXPECT_EQ(client.Message().BodyLineAt(1), "last");
    for (uint32_t index : {2u, 0xFFFFFFFFu}) {
        ECSmtp e = CatchSmtp([&] { client.Message().BodyLineAt(index); });
        EXPECT_EQ(e.ErrorId(), ERR_LINE_OUT_OF_RANGE);
        EXPECT_EQ(e.AdditionalInfo(), "NULL");
    }
}

TEST(MailObject, ComposeLineRefusesTextsThatDoNotFitSendBuf) {
    SmtpChannel client;
    client.ComposeLine("EHLO me\r\n");
    ECSmtp e = CatchSmtp([&] { client.ComposeLine(std::string(kSmtpMaxText + 1, 'a')); });
    EXPECT_EQ(e.ErrorId(), ERR_MESSAGE_TOO_BIG);
    EXPECT_NE(e.AdditionalInfo().find("does not fit SendBuf"), std::string::npos);
    EXPECT_STREQ(client.SendBufText(), "EHLO me\r\n");

    client.ComposeLine(std::string(kSmtpMaxText, 'b'));
    EXPECT_EQ(std::strlen(client.SendBufText()), kSmtpMaxText);

    client.WipeSendBuf();
    EXPECT_STREQ(client.SendBufText(), "");
}

// The buffers are wiped up to the highest byte written: after a reply, a
// command line and a message that each fill a buffer to its last byte, every
// byte is zero again.
TEST(MailObject, WipingClearsEveryByteTheExchangesWrote) {
    std::string ehlo = "250-fake\r\n";
    while (kSmtpMaxText - ehlo.size() > 200) ehlo += "250-" + std::string(76, 'x') + "\r\n";
    ehlo += "250 " + std::string(kSmtpMaxText - ehlo.size() - 6, 'z') + "\r\n";
    ASSERT_EQ(ehlo.size(), kSmtpMaxText);
    zqtest::FakeSmtpServer server;
    server.Send("220 fake\r\n").ExpectPrefix("EHLO ").Send(ehlo);
    server.ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok\r\n");
    server.ExpectLine("DATA").Send("354 go\r\n").ReadUntil("\r\n.\r\n").Send("250 ok\r\n");
    server.ExpectLine("QUIT").Send("221 bye\r\n").Drain();
    server.Start();
    zqtest::SessionClient client;
    client.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, false, nullptr, nullptr);
    MessageComposer message;
    message.SetFromAddress("a@example.org");
    // "RCPT TO:<" and ">" CR LF around the address fill SendBuf.
    const std::string domain = "@example.org";
    const std::string recipient = std::string(kSmtpMaxText - 12 - domain.size(), 'b') + domain;
    message.PushTo(recipient.c_str());
    message.AddBodyLine(std::string(3 * kSmtpDataBufferSize, 'y') + "\n");
    TransferMessage(client.Channel, message, client.Session);
    client.Channel.WipeBuffers();
    for (const char* buffer : {client.Channel.SendBufText(), client.Channel.RecvBufText()}) {
        EXPECT_EQ(std::string(buffer, kSmtpBufferSize), std::string(kSmtpBufferSize, '\0'));
    }
    ASSERT_NE(client.Channel.DataBufText(), nullptr);
    EXPECT_EQ(std::string(client.Channel.DataBufText(), kSmtpDataBufferSize),
              std::string(kSmtpDataBufferSize, '\0'));
    client.CloseConnection();
}

// The old password's bytes are overwritten before its storage takes the new one.
TEST(MailObject, AReplacedPasswordLeavesNoTraceInItsStorage) {
    // At 53 characters, longer than the usual strings keep inside the object, so the shorter
    // password that follows can reuse the same heap storage.
    const std::string old = "old-secret-long-enough-to-live-on-the-heap-0123456789";
    CSmtp client;
    client.SetUserPassword(old);
    client.SetUserPassword("new");
    const std::string& kept = client.GetUserPassword();
    ASSERT_EQ(kept, "new");
    // A smaller capacity means the old block was given up, and its bytes may no longer be read.
    if (kept.capacity() < old.size()) {
        GTEST_SKIP() << "the string took new storage";
    }
    // The bytes past the new text and its NUL are still the string's own storage.
    const std::string tail(kept.data() + kept.size() + 1, kept.data() + old.size());
    EXPECT_EQ(tail, std::string(tail.size(), '\0'));
    // The argument may be the stored string itself, so wiping the old value first would lose the
    // new one.
    client.SetUserPassword(client.GetUserPassword());  // setting itself keeps the value
    EXPECT_EQ(client.GetUserPassword(), "new");
}

// A short password lives inside the object itself, so its storage can be
// examined after destruction.
TEST(MailObject, DestructionLeavesNoTraceOfThePassword) {
    const std::string secret = "pw-4711";
    // The object is built in memory the test owns, because reading a destroyed object's bytes
    // needs storage that outlives it.
    alignas(CSmtp) unsigned char storage[sizeof(CSmtp)];
    CSmtp* client = new (storage) CSmtp;
    client->SetUserPassword(secret);
    // Without finding the password here first, its absence after destruction would prove nothing.
    const bool inObject =
        std::string(reinterpret_cast<const char*>(storage), sizeof storage).find(secret) !=
        std::string::npos;
    // Placement new has no matching delete, so the destructor is called by hand, and before the
    // skip so that it runs on both paths.
    client->~CSmtp();
    if (!inObject) {
        GTEST_SKIP() << "the password is not kept inside the object";
    }
    const std::string bytes(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(bytes.find(secret), std::string::npos);
}

// A client that never reached EHLO owes no QUIT, but its socket is still closed.
TEST(MailObject, DestructionClosesAnOpenSocketWithoutSendingAnything) {
    zqtest::FakeSmtpServer server;
    server.StaySilent(20000);
    server.Start();
    {
        zqtest::SessionClient client;
        zqtest::Attach(client.Channel, server.Port());
        ASSERT_NE(client.GetSocket(), platform::INVALID_SOCKET);
    }
    EXPECT_TRUE(server.WaitDone(std::chrono::seconds(10)));
    EXPECT_EQ(server.Transcript(), "");
    EXPECT_TRUE(server.Errors().empty());
}

}  // namespace
