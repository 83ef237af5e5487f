// SPDX-License-Identifier: MIT
// The send operation on a CEMail object directly: the stored callback, and
// failures that never leave the object. No sibling module lies beside this
// program, so its log lines are dropped and no options can be read.
#include <gtest/gtest.h>

#include <cstring>

#include "host/HostOptions.h"
#include "host/SiblingModules.h"
#include "mail/CEMail.h"
#include "support/LoopbackPorts.h"

namespace {

using zqtest::RefusingPort;

int32_t First(int32_t a, int32_t b) { return a * 100 + b; }
int32_t Second(int32_t a, int32_t b) { return -(a * 100 + b); }

SmtpInfo Settings(uint16_t port) {
    SmtpInfo info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.server, u"127.0.0.1", sizeof u"127.0.0.1");
    info.port = port;
    std::memcpy(info.login, u"zq-user", sizeof u"zq-user");
    std::memcpy(info.password, u"zq-secret", sizeof u"zq-secret");
    return info;
}

TEST(InvokeCallback, ReturnsOneWithoutACallback) {
    CEMail mail;
    EXPECT_EQ(mail.InvokeCallback(3, 4), 1);
}

TEST(InvokeCallback, CallsTheCallbackOfTheLastSendThatPassedItsFirstCheck) {
    CEMail mail;
    // An empty list is refused after the callback is stored.
    EXPECT_EQ(mail.SendEMail(u"", u"s", u"b", First), ZQ_E_SEND_EMPTY_RECIPIENTS);
    EXPECT_EQ(mail.InvokeCallback(3, 4), 304);
    // A null list is refused before: the earlier callback stays.
    EXPECT_EQ(mail.SendEMail(nullptr, u"s", u"b", Second), ZQ_E_SEND_NULL_RECIPIENTS);
    EXPECT_EQ(mail.InvokeCallback(3, 4), 304);
    EXPECT_EQ(mail.SendEMail(u"", u"s", u"b", Second), ZQ_E_SEND_EMPTY_RECIPIENTS);
    EXPECT_EQ(mail.InvokeCallback(5, 6), -506);
    // A null callback replaces it as well.
    EXPECT_EQ(mail.SendEMail(u"", u"s", u"b", nullptr), ZQ_E_SEND_EMPTY_RECIPIENTS);
    EXPECT_EQ(mail.InvokeCallback(5, 6), 1);
}

TEST(SendEMail, ReportsAFailedConnectionWithoutALogger) {
    ASSERT_EQ(zq::CachedLogger(), nullptr) << "no logger module beside this program";
    const RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    CEMail mail;
    const SmtpInfo info = Settings(refusing.Port());
    ASSERT_EQ(mail.SetSmtpInfo(&info), ZQ_OK);
    EXPECT_EQ(mail.SendEMail(u"a@r.test,b@r.test", u"s", u"b", First), ZQ_E_SEND_FAILED);
    // The send path never calls the callback; it is only stored.
    EXPECT_EQ(mail.InvokeCallback(1, 2), 102);
    // The settings are read, never changed.
    EXPECT_EQ(mail.Server(), "127.0.0.1");
    EXPECT_EQ(mail.Login(), "zq-user");
    EXPECT_EQ(mail.Password(), "zq-secret");
}

TEST(SendEMail, FailsWithoutAnyServer) {
    CEMail mail;  // never configured: no server, port 0
    EXPECT_EQ(mail.SendEMail(u"a@r.test", nullptr, nullptr, nullptr), ZQ_E_SEND_FAILED);
}

TEST(ReadHostOptions, GivesFalseAndZerosWithoutTheOptionsModule) {
    OptionsRecord record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_FALSE(zq::ReadHostOptions(&record));
    EXPECT_EQ(OptionsLanguageSource(record), 0);
    EXPECT_EQ(OptionsEdition(record), 0u);
    IOptions* options = reinterpret_cast<IOptions*>(&record);
    EXPECT_EQ(zq::RequestOptions(&options), ZQ_E_SIBLING_UNAVAILABLE);
    EXPECT_EQ(options, nullptr);
    EXPECT_FALSE(zq::ReadHostOptions(nullptr));
}

}  // namespace
