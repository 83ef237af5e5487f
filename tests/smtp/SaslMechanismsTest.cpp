// SPDX-License-Identifier: MIT
// The SASL mechanisms as the pure functions they are: a table of (challenges,
// credentials) → the line, its row and whether it ends the exchange, the
// refusals, and the order in which a mechanism is chosen with and without TLS.
// The digests are checked against independent values (the RFC examples, and
// Python's hashlib for the escaped case).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "smtp/ECSmtp.h"
#include "smtp/SaslMechanisms.h"
#include "smtp/SmtpCommands.h"
#include "support/RaisedErrors.h"

namespace {

using zqtest::RaisedBy;

// Three parameterized suites check SASL answers, refusals and mechanism choice without a socket or
// a server. A row names a mechanism, the challenges received so far and the credentials; Fill
// turns the row's plain pointers into SaslCredentials, and a single call of Answer either yields a
// SaslStep to compare or raises an error code. No row depends on an earlier one, since the
// challenge list alone says how far the exchange has come. The choice suite needs no credentials:
// it passes a set of offered names and two flags to ChooseSaslMechanism.
struct Credentials {
    const char* login;
    const char* password;
    const char* token = "";
    // Fixed in the rows that compare a whole digest response: the hash covers the client nonce, so
    // a varying one would give a different response each run.
    const char* cnonce = "";
    // An empty value here stands for a server address that is not known, which the
    // DigestWithoutServerAddress row expects to be refused.
    const char* uri = "smtp/127.0.0.1";
};

// Host and port are the same for all rows, and the OAuthBearer row spells them out as
// host=mail.example.test and port=587, so a change here must be made there too.
void Fill(SaslCredentials& out, const Credentials& in) {
    out.Login = in.login;
    out.Password = in.password;
    out.Token = in.token;
    out.Host = "mail.example.test";
    out.Port = 587;
    out.ClientNonce = in.cnonce;
    out.DigestUri = in.uri;
}

// Rows are filled by position, so a new field belongs at the end with a default. A row that stops
// after `last` expects bare Base64 with nothing in front of it.
struct StepCase {
    const char* what;
    const char* mechanism;
    // The number of challenges selects the step. For LOGIN, none gives the AUTH command, one gives
    // the login and two give the password.
    std::vector<std::string> challenges;  // decoded
    Credentials credentials;
    int32_t command;
    // A std::string with an explicit length, because PLAIN carries NUL bytes: 1 + 4 + 1 + 6 = 12
    // for user and secret. Built from a bare literal it would end before the first NUL.
    std::string line;  // decoded after `head` when `encoded`
    // False for the DIGEST-MD5 response although it carries the proof of the password, because the
    // server's rspauth must still be answered with an empty line.
    bool last;
    const char* head = "";
    // When false, `line` is compared as it stands: `head` is ignored and the row must bring its
    // own CRLF.
    bool encoded = true;
};

// Builds the expected wire form. The LoginUser row has an empty head and the line "user", which
// gives "dXNlcg==" and CRLF; the Plain row puts "AUTH PLAIN " before the Base64.
std::string Line(const StepCase& c) {
    return c.encoded ? c.head + base64_encode(c.line) + "\r\n" : c.line;
}

class SaslStepTable : public ::testing::TestWithParam<StepCase> {};

TEST_P(SaslStepTable, GivesTheNextLineUnderItsRow) {
    const StepCase& c = GetParam();
    const SaslMechanism* mechanism = FindSaslMechanism(c.mechanism);
    // Ends the test here when the name is unknown, since the call below goes through the pointer.
    ASSERT_NE(mechanism, nullptr);
    SaslCredentials credentials;
    Fill(credentials, c.credentials);
    SaslStep step;
    mechanism->Answer(c.challenges, credentials, step);
    // These three checks don't stop the test, so a row with a wrong command still reports its line
    // and its end flag.
    EXPECT_EQ(step.Command, c.command);
    EXPECT_EQ(*step.Line, Line(c));
    EXPECT_EQ(step.Last, c.last);
}

const Credentials kUser{"user", "secret"};

// The last argument makes `what` the test's name, so it must be unique within the table and free
// of spaces and hyphens. Where "\x01" is followed by "auth", the literal is split: 'a' is a hex
// digit and would otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Sasl, SaslStepTable,
    ::testing::Values(
        StepCase{
            "LoginFirst", "LOGIN", {}, kUser, CMD_AUTH_LOGIN, "AUTH LOGIN\r\n", false, "", false},
        StepCase{"LoginUser", "LOGIN", {"Username:"}, kUser, CMD_LOGIN_USER, "user", false},
        StepCase{"LoginPassword",
                 "LOGIN",
                 {"Username:", "Password:"},
                 kUser,
                 CMD_LOGIN_PASSWORD,
                 "secret",
                 true},
        // RFC 4616: empty authorization identity, NUL login NUL password.
        StepCase{"Plain",
                 "PLAIN",
                 {},
                 kUser,
                 CMD_AUTH_PLAIN,
                 std::string("\0user\0secret", 12),
                 true,
                 "AUTH PLAIN "},
        // Logins and passwords beyond ASCII go as their UTF-8 bytes.
        StepCase{"PlainUtf8",
                 "PLAIN",
                 {},
                 {"j\xC3\xB6rg.\xE5\xA4\x87@example.test", "p\xC3\xA4ss"},
                 CMD_AUTH_PLAIN,
                 std::string(1, '\0') + "j\xC3\xB6rg.\xE5\xA4\x87@example.test" +
                     std::string(1, '\0') + "p\xC3\xA4ss",
                 true,
                 "AUTH PLAIN "},
        StepCase{"LoginUtf8",
                 "LOGIN",
                 {"Username:"},
                 {"j\xC3\xB6rg", "x"},
                 CMD_LOGIN_USER,
                 "j\xC3\xB6rg",
                 false},
        StepCase{"CramMd5First",
                 "CRAM-MD5",
                 {},
                 kUser,
                 CMD_AUTH_CRAM_MD5,
                 "AUTH CRAM-MD5\r\n",
                 false,
                 "",
                 false},
        // The example of RFC 2195.
        StepCase{"CramMd5Rfc2195",
                 "CRAM-MD5",
                 {"<1896.697170952@postoffice.reston.mci.net>"},
                 {"tim", "tanstaaftanstaaf"},
                 CMD_LOGIN_PASSWORD,
                 "tim b913a602c7eda7a495b4e6e7334d3890",
                 true},
        StepCase{"DigestMd5First",
                 "DIGEST-MD5",
                 {},
                 kUser,
                 CMD_AUTH_DIGEST_MD5,
                 "AUTH DIGEST-MD5\r\n",
                 false,
                 "",
                 false},
        // The example of RFC 2831, with its client nonce and digest-uri.
        StepCase{"DigestMd5Rfc2831",
                 "DIGEST-MD5",
                 {"realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\","
                  "algorithm=md5-sess,charset=utf-8"},
                 {"chris", "secret", "", "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com"},
                 CMD_DIGEST_RESPONSE,
                 "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\","
                 "nonce=\"OA6MG9tEQGm2hh\",nc=00000001,cnonce=\"OA6MHXh6VqTrRk\","
                 "digest-uri=\"imap/elwood.innosoft.com\","
                 "response=d388dad90d4bbd760a152321f2143af7,qop=auth",
                 false},
        // Quoted values take a backslash before '"' and '\\', so that a login
        // cannot end its value early and add a directive.
        StepCase{"DigestMd5Escapes",
                 "DIGEST-MD5",
                 {"realm=\"r\\\\1\",nonce=\"n\\\"1\""},
                 {"us\"er\\\",qop=auth-conf", "secret", "", "c\"n", "smtp/127.0.0.1"},
                 CMD_DIGEST_RESPONSE,
                 "charset=utf-8,username=\"us\\\"er\\\\\\\",qop=auth-conf\",realm=\"r\\\\1\","
                 "nonce=\"n\\\"1\",nc=00000001,cnonce=\"c\\\"n\",digest-uri=\"smtp/127.0.0.1\","
                 "response=92c279940c188f2ff920872d264eaeec,qop=auth",
                 false},
        // The rspauth of RFC 2831's example proves the server: the empty line.
        StepCase{"DigestMd5Rspauth",
                 "DIGEST-MD5",
                 {"realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\","
                  "algorithm=md5-sess,charset=utf-8",
                  "rspauth=ea40f60335c427b5527b84dbabcdfffd"},
                 {"chris", "secret", "", "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com"},
                 CMD_LOGIN_PASSWORD,
                 "\r\n",
                 true,
                 "",
                 false},
        StepCase{"XOAuth2",
                 "XOAUTH2",
                 {},
                 {"user@example.test", "", "tok"},
                 CMD_AUTH_XOAUTH2,
                 "user=user@example.test\x01"
                 "auth=Bearer tok\x01\x01",
                 true,
                 "AUTH XOAUTH2 "},
        // RFC 7628 with ',' and '=' of the login escaped.
        StepCase{"OAuthBearer",
                 "OAUTHBEARER",
                 {},
                 {"a,b=c", "", "tok"},
                 CMD_AUTH_OAUTHBEARER,
                 "n,a=a=2Cb=3Dc,\x01host=mail.example.test\x01port=587\x01"
                 "auth=Bearer tok\x01\x01",
                 true,
                 "AUTH OAUTHBEARER "}),
    [](const auto& row) { return std::string(row.param.what); });

// Like StepCase, but with an error code in place of the expected line, as a refused step has no
// result to compare.
struct RefusalCase {
    const char* what;
    const char* mechanism;
    std::vector<std::string> challenges;
    Credentials credentials;
    int32_t error;
};

class SaslRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SaslRefusal, IsRaised) {
    const RefusalCase& c = GetParam();
    SaslCredentials credentials;
    Fill(credentials, c.credentials);
    SaslStep step;
    // RaisedBy runs the call and hands back the error it raised, so only the code is compared. The
    // step is there because Answer needs somewhere to write; it is not looked at afterwards.
    EXPECT_EQ(RaisedBy([&] {
                  FindSaslMechanism(c.mechanism)->Answer(c.challenges, credentials, step);
              }).ErrorId(),
              c.error);
}

// Kept at namespace scope because the row stores only its c_str() pointer, which must stay valid
// until the test runs. With the text around the token the XOAUTH2 answer has 7 + 12 + 9300 + 2 =
// 9321 octets, or 12428 in Base64.
const std::string kLongToken(9300, 't');

// Three digest rows expect the same code, so the row's name is what tells the causes apart. The
// two rspauth rows pass a second challenge to reach the step that checks the server's proof: one
// has a wrong value, the other none at all.
INSTANTIATE_TEST_SUITE_P(
    Sasl, SaslRefusal,
    ::testing::Values(
        RefusalCase{
            "DigestWithoutNonce", "DIGEST-MD5", {"realm=\"r\""}, kUser, ERR_DIGEST_BAD_RESPONSE},
        RefusalCase{"DigestWithoutServerAddress",
                    "DIGEST-MD5",
                    {"nonce=\"n\""},
                    {"user", "secret", "", "c", ""},
                    ERR_DIGEST_NO_SERVER_NAME},
        RefusalCase{"DigestWrongRspauth",
                    "DIGEST-MD5",
                    {"nonce=\"n\"", "rspauth=00000000000000000000000000000000"},
                    kUser,
                    ERR_DIGEST_BAD_RESPONSE},
        RefusalCase{"DigestNoRspauth",
                    "DIGEST-MD5",
                    {"nonce=\"n\"", "qop=auth"},
                    kUser,
                    ERR_DIGEST_BAD_RESPONSE},
        // Base64 makes 9300 octets 12400, past the 12288 a server must take.
        RefusalCase{"BearerLineTooLong",
                    "XOAUTH2",
                    {},
                    {"u", "", kLongToken.c_str()},
                    ERR_MESSAGE_TOO_BIG}),
    [](const auto& row) { return std::string(row.param.what); });

struct ChoiceCase {
    const char* what;
    // A set keeps no order of offering, so the result can come only from the chooser's own
    // preference.
    std::set<std::string> offered;
    bool encrypted;
    bool bearer;
    const char* chosen;  // null: none
};

class SaslChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SaslChoice, FollowsTheTablesOrder) {
    const ChoiceCase& c = GetParam();
    // The chooser asks about mechanisms by name through this callback, which stands in for the
    // server's EHLO reply.
    const SaslMechanism* chosen = ChooseSaslMechanism(
        [&](const char* name) { return c.offered.count(name) != 0; }, c.encrypted, c.bearer);
    // The null case is split off because the other branch reads Name. EXPECT_STREQ there compares
    // the characters, not the addresses of two strings.
    if (c.chosen == nullptr) {
        EXPECT_EQ(chosen, nullptr);
    } else {
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen->Name, c.chosen);
    }
}

// Used with three flag settings, giving CRAM-MD5 without TLS, PLAIN inside TLS and nothing when a
// bearer mechanism is required.
const std::set<std::string> kAllFour{"LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"};

// Each group takes away the preferred mechanism row by row, so that the next place in the order
// shows: inside TLS PLAIN, without it LOGIN, then CRAM-MD5, then DIGEST-MD5. The TlsDigest row
// also shows that an unknown name such as GSSAPI is passed over, and NoneOfTheFour that XOAUTH2 is
// not chosen unless `bearer` is set.
INSTANTIATE_TEST_SUITE_P(
    Sasl, SaslChoice,
    ::testing::Values(
        // Without TLS the challenge mechanisms first, then LOGIN, then PLAIN.
        ChoiceCase{"PlainTextAllFour", kAllFour, false, false, "CRAM-MD5"},
        ChoiceCase{"PlainTextDigest", {"LOGIN", "PLAIN", "DIGEST-MD5"}, false, false, "DIGEST-MD5"},
        ChoiceCase{"PlainTextLoginPlain", {"PLAIN", "LOGIN"}, false, false, "LOGIN"},
        ChoiceCase{"PlainTextPlain", {"PLAIN"}, false, false, "PLAIN"},
        // Inside TLS PLAIN first, then LOGIN, CRAM-MD5, DIGEST-MD5.
        ChoiceCase{"TlsAllFour", kAllFour, true, false, "PLAIN"},
        ChoiceCase{"TlsLoginCram", {"LOGIN", "CRAM-MD5", "DIGEST-MD5"}, true, false, "LOGIN"},
        ChoiceCase{"TlsCramDigest", {"CRAM-MD5", "DIGEST-MD5"}, true, false, "CRAM-MD5"},
        ChoiceCase{"TlsDigest", {"DIGEST-MD5", "GSSAPI"}, true, false, "DIGEST-MD5"},
        ChoiceCase{"NoneOfTheFour", {"GSSAPI", "NTLM", "XOAUTH2"}, true, false, nullptr},
        // A token goes only through a bearer mechanism, OAUTHBEARER first.
        ChoiceCase{"BearerBoth", {"XOAUTH2", "OAUTHBEARER", "PLAIN"}, true, true, "OAUTHBEARER"},
        ChoiceCase{"BearerXOAuth2", {"XOAUTH2", "LOGIN"}, false, true, "XOAUTH2"},
        ChoiceCase{"BearerNone", kAllFour, true, true, nullptr}),
    [](const auto& row) { return std::string(row.param.what); });

}  // namespace
