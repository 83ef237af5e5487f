// SPDX-License-Identifier: MIT
// The login and sender rules as a table: stored settings and the first
// address in, login, password, display name and sender address out.
#include <gtest/gtest.h>

#include <string>

#include "mail/MailIdentity.h"

namespace {

// Runs DeriveMailIdentity over a table of stored settings and checks the login, password, display
// name and sender address it works out. Each row is copied into a MailIdentityInput, derived once
// and compared field by field. Null in a row means that an address is absent, both for the first
// recipient going in and for the sender coming out, which keeps it distinct from an empty text.
struct IdentityCase {
    const char* what;
    const char* server;
    const char* login;
    const char* password;
    const char* sender;
    const char* first;  // null: no address
    const char* wantLogin;
    const char* wantPassword;
    const char* wantName;
    const char* wantFrom;  // null: none
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, FollowsTheRules) {
    const IdentityCase& c = GetParam();
    MailIdentityInput input;
    input.Server = c.server;
    input.Login = c.login;
    input.Password = c.password;
    input.Sender = c.sender;
    // Presence is passed apart from the text, because a null pointer cannot be assigned to the
    // address itself.
    input.HasFirstAddress = c.first != nullptr;
    if (c.first != nullptr) input.FirstAddress = c.first;
    MailIdentity identity;
    DeriveMailIdentity(input, identity);
    EXPECT_EQ(identity.Login, c.wantLogin);
    EXPECT_EQ(identity.Password, c.wantPassword);
    EXPECT_EQ(identity.FromName, c.wantName);
    // Whether a sender exists is checked in every row; the address is compared only where one is
    // expected.
    EXPECT_EQ(identity.HasFromAddress, c.wantFrom != nullptr);
    if (c.wantFrom != nullptr) {
        EXPECT_EQ(identity.FromAddress, c.wantFrom);
    }
}

// An ordinary host that gains no login suffix, so the rows using it show the other rules alone.
const char* const kSmtp = "smtp.example.test";

INSTANTIATE_TEST_SUITE_P(
    Rules, Identity,
    ::testing::Values(
        IdentityCase{"LoginWithAtIsTheSender", kSmtp, "me@corp.test", "pw", "", "a@rcpt.test",
                     "me@corp.test", "pw", "me", "me@corp.test"},
        IdentityCase{"LoginWithoutAtTakesTheFirstDomain", kSmtp, "me", "pw", "", "a@rcpt.test",
                     "me", "pw", "me", "me@rcpt.test"},
        IdentityCase{"NoLoginMakesTheFirstAddressTheSender", kSmtp, "", "pw", "", "a@rcpt.test", "",
                     "", "a", "a@rcpt.test"},
        IdentityCase{"FirstAddressWithoutAtIsTheSenderWhateverTheLogin", kSmtp, "me@corp.test",
                     "pw", "", "postmaster", "me@corp.test", "pw", "me", "postmaster"},
        IdentityCase{"SenderSettingNamesTheSender", kSmtp, "me@corp.test", "pw", "Nightly Backup@x",
                     "a@rcpt.test", "me@corp.test", "pw", "Nightly Backup", "me@corp.test"},
        IdentityCase{"BlankLoginSplitsThePassword", kSmtp, " ", "name@@se@@cret", "", "a@rcpt.test",
                     "name", "se@@cret", "name", "name@rcpt.test"},
        IdentityCase{"BlankLoginWithoutSeparatorStays", kSmtp, " ", "secret", "", "a@rcpt.test",
                     " ", "secret", " ", " @rcpt.test"},
        IdentityCase{"WebmailHostAddsTheSuffix", "SMTP.163.com", "zhang", "pw", "", "a@rcpt.test",
                     "zhang@163.com", "pw", "zhang", "zhang@163.com"},
        IdentityCase{"WebmailHostKeepsALoginWithAt", "smtp.163.com", "zhang@qq.test", "pw", "",
                     "a@rcpt.test", "zhang@qq.test", "pw", "zhang", "zhang@qq.test"},
        IdentityCase{"SplitLoginGainsTheSuffix", "smtp.163.com", " ", "zhang@@pw", "", nullptr,
                     "zhang@163.com", "pw", "zhang", nullptr},
        IdentityCase{"Utf8LoginStaysUtf8", kSmtp, "j\xC3\xB6rg.\xE5\xA4\x87@x.test", "p", "",
                     "a@rcpt.test", "j\xC3\xB6rg.\xE5\xA4\x87@x.test", "p",
                     "j\xC3\xB6rg.\xE5\xA4\x87", "j\xC3\xB6rg.\xE5\xA4\x87@x.test"},
        IdentityCase{"NothingNamesTheSender", kSmtp, "", "", "", nullptr, "", "", "", nullptr}),
    [](const auto& row) { return std::string(row.param.what); });

}  // namespace
