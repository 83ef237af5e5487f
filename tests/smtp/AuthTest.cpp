// SPDX-License-Identifier: MIT
// Authentication against the scripted fake server: the choice of mechanism,
// each mechanism's exchange (with the examples of RFC 2195 and RFC 2831),
// malformed DIGEST-MD5 challenges, OAuth 2.0 bearer tokens, and credentials
// kept out of every output.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "smtp/ClientHarness.h"
#include "smtp/SmtpTransfer.h"
#include "support/DigestMd5Server.h"
#include "support/FakeSmtpServer.h"
#include "support/RaisedErrors.h"
#include "support/SmtpScripts.h"
#include "support/TestNames.h"

namespace {

using zqtest::AcceptData;
using zqtest::DebugCapture;
using zqtest::FakeSmtpServer;
using zqtest::GreetOffering;
using zqtest::QuitAndClose;
using zqtest::RaisedBy;

std::string Hex(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// Returns the 16 digest bytes themselves and not their hexadecimal form, because the HA1 of
// DIGEST-MD5 hashes the raw inner digest together with the nonces.
std::string Md5Raw(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string Md5Hex(const std::string& data) { return Hex(Md5Raw(data)); }

// Works out the expected digest with OpenSSL's own HMAC, which takes keys of any length, so the
// tests have a reference for short and long passwords alike. The result is in lower case, as Hex
// writes it, and the scripts compare it letter for letter.
std::string HmacMd5Hex(const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return Hex(std::string(reinterpret_cast<char*>(digest), length));
}

// ---- Choice of mechanism -----------------------------------------------------

struct ChoiceCase {
    const char* offered;
    const char* firstAuthLine;  // prefix of the line the client sends first
    int32_t error;              // raised when the server answers it with 504
};

// Each row pairs a list of offered mechanisms with the AUTH line that must come first and the
// error its refusal must raise.
class MechanismChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Without TLS (as here) CRAM-MD5, then DIGEST-MD5, come before LOGIN and PLAIN.
TEST_P(MechanismChoice, FirstOfferedInTheFixedOrder) {
    FakeSmtpServer server;
    // The 504 refuses the first mechanism, and the script then goes straight to the end of the
    // session. A client that went on to the next mechanism in the list would send a line the
    // script does not expect.
    GreetOffering(server, GetParam().offered)
        .ExpectPrefix(GetParam().firstAuthLine)
        .Send("504 5.5.4 not today\r\n");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy(
        [&] { smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", "secret"); });
    // The error is specific to the mechanism, so it confirms the choice a second time,
    // independently of the line the server read.
    EXPECT_EQ(error.ErrorId(), GetParam().error);
    ASSERT_TRUE(server.WaitDone());
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// "AUTH PLAIN " ends in a blank because PLAIN carries its credentials on the same line, while the
// other three commands stand alone and wait for a 334. The first two rows list the mechanisms in
// another order than the client's, the GSSAPI row has one it must pass over, and "plain" shows
// that letter case does not matter.
INSTANTIATE_TEST_SUITE_P(
    AuthTest, MechanismChoice,
    ::testing::Values(
        ChoiceCase{"DIGEST-MD5 CRAM-MD5 PLAIN LOGIN", "AUTH CRAM-MD5", ERR_REPLY_AUTH_CRAM_MD5},
        ChoiceCase{"LOGIN PLAIN DIGEST-MD5", "AUTH DIGEST-MD5", ERR_REPLY_AUTH_DIGEST_MD5},
        ChoiceCase{"PLAIN LOGIN", "AUTH LOGIN", ERR_REPLY_AUTH_LOGIN},
        ChoiceCase{"PLAIN", "AUTH PLAIN ", ERR_REPLY_AUTH_PLAIN},
        ChoiceCase{"DIGEST-MD5 CRAM-MD5", "AUTH CRAM-MD5", ERR_REPLY_AUTH_CRAM_MD5},
        ChoiceCase{"GSSAPI DIGEST-MD5", "AUTH DIGEST-MD5", ERR_REPLY_AUTH_DIGEST_MD5},
        ChoiceCase{"plain", "AUTH PLAIN ", ERR_REPLY_AUTH_PLAIN}),
    [](const auto& row) { return std::string(zqtest::IndexedName(row, row.param.offered)); });

TEST(AuthTest, NoneOfTheFourOfferedMeansNoAuth) {
    // A login and a password are given, yet an offer with no usable mechanism is no error here:
    // Connect succeeds and the mail goes out unauthenticated. With a bearer token set, the same
    // situation is refused instead.
    FakeSmtpServer server;
    // The transaction follows the EHLO reply directly.
    GreetOffering(server, "GSSAPI NTLM XOAUTH2")
        .ExpectLine("MAIL FROM:<backup@example.org>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<admin@example.org>")
        .Send("250 ok\r\n");
    AcceptData(server);
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    EXPECT_NO_THROW(
        smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", "secret"));
    MessageComposer message;
    message.SetFromAddress("backup@example.org");
    message.PushTo("admin@example.org");
    message.AddBodyLine("hello");
    // RaisedBy gives an error with the id ERR_NONE when nothing is thrown, so a successful
    // transfer can be checked like a failed one.
    EXPECT_EQ(RaisedBy([&] { TransferMessage(smtp.Channel, message, smtp.Session); }).ErrorId(),
              ERR_NONE);
    // The script still waits for the QUIT after a successful session, so the connection must be
    // closed before WaitDone.
    smtp.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript().find("AUTH"), std::string::npos);
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    // No server reply stands between the dot that ends the message and QUIT, so the transcript
    // holds the client's side alone. That is why the search for "AUTH" above is not misled by the
    // server's own offer.
    EXPECT_NE(server.Transcript().find("\r\nhello\r\n.\r\nQUIT\r\n"), std::string::npos)
        << server.Transcript();
}

// The password may be a null pointer as well as an empty string; both must count as missing.
struct MissingCredentialCase {
    const char* login;
    const char* password;
    int32_t error;
};

class MissingCredential : public ::testing::TestWithParam<MissingCredentialCase> {};

TEST_P(MissingCredential, RaisedBeforeAnyAuthCommand) {
    FakeSmtpServer server;
    // Nothing is scripted between the greeting and the end of the session, so an AUTH line sent
    // before the password is checked would show up as a script error as well as in the transcript.
    GreetOffering(server, "LOGIN PLAIN");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy([&] {
        smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, GetParam().login,
                     GetParam().password);
    });
    EXPECT_EQ(error.ErrorId(), GetParam().error);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript().find("AUTH"), std::string::npos);
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

INSTANTIATE_TEST_SUITE_P(AuthTest, MissingCredential,
                         ::testing::Values(MissingCredentialCase{"user", "", ERR_NO_PASSWORD},
                                           MissingCredentialCase{"user", nullptr, ERR_NO_PASSWORD}),
                         [](const auto& row) {
                             // GoogleTest needs a unique name for each row, and both rows have the
                             // login "user", so the login alone would not do.
                             return std::string(zqtest::IndexedName(row, row.param.login));
                         });

// A relay may offer AUTH and take mail without it: with no login the
// client sends no AUTH, whatever the password, and the server decides.
class NoLogin : public ::testing::TestWithParam<const char*> {};

// The parameter is the password. Unlike a login without a password, which raises ERR_NO_PASSWORD,
// a password without a login is simply not used, and Connect must succeed.
TEST_P(NoLogin, SendsNoAuthAndConnects) {
    FakeSmtpServer server;
    GreetOffering(server, "LOGIN PLAIN CRAM-MD5");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    EXPECT_NO_THROW(smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "", GetParam()));
    smtp.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript().find("AUTH"), std::string::npos) << server.Transcript();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

INSTANTIATE_TEST_SUITE_P(AuthTest, NoLogin, ::testing::Values("secret", "", nullptr),
                         [](const auto& row) {
                             // A name cannot be built from a null pointer, so that row is given a
                             // word in its place.
                             return std::string(zqtest::IndexedName(
                                 row, row.param == nullptr ? "null" : row.param));
                         });

// ---- LOGIN and PLAIN -----------------------------------------------------------

TEST(AuthTest, LoginSendsBothValuesAndKeepsThemOutOfTheDebugOutput) {
    // The capture starts before the client exists and is read after the client is gone, so it
    // covers the whole session, the closing included.
    DebugCapture debug;
    FakeSmtpServer server;
    // The first 334 is answered with the login and the second with the password, each on a line of
    // its own in Base64. The password holds a two-byte UTF-8 character and a blank, so the check
    // also covers bytes above 127 and shows that the value is not cut at the blank.
    GreetOffering(server, "LOGIN")
        .ExpectLine("AUTH LOGIN")
        .Send("334 VXNlcm5hbWU6\r\n")
        .ExpectLine(base64_encode(std::string("user@example.org")))
        .Send("334 UGFzc3dvcmQ6\r\n")
        .ExpectLine(base64_encode(std::string("p\xC3\xA4ss word")))
        .Send("235 2.7.0 ok\r\n");
    QuitAndClose(server);
    server.Start();
    {
        // The inner scope ends the client before WaitDone: its destructor closes the session and
        // so supplies the QUIT the script is waiting for.
        zqtest::SessionClient smtp;
        ASSERT_NO_THROW(smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true,
                                     "user@example.org", "p\xC3\xA4ss word"));
        EXPECT_STREQ(smtp.SendBufText(), "");  // cleared after the password line
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string output = debug.All();
    // Finding the harmless command proves that the capture was at work; without it, the two
    // searches below would also succeed on empty output. They look for the Base64 forms, since
    // those are what travels on the line.
    EXPECT_NE(output.find("AUTH LOGIN\r\n"), std::string::npos) << output;
    EXPECT_EQ(output.find(base64_encode(std::string("user@example.org"))), std::string::npos);
    EXPECT_EQ(output.find(base64_encode(std::string("p\xC3\xA4ss word"))), std::string::npos);
}

TEST(AuthTest, PasswordRejectedWith535QuitsThenCloses) {
    FakeSmtpServer server;
    GreetOffering(server, "LOGIN")
        .ExpectLine("AUTH LOGIN")
        .Send("334 VXNlcm5hbWU6\r\n")
        .ReadLine()
        .Send("334 UGFzc3dvcmQ6\r\n")
        .ReadLine()
        .Send("535 5.7.8 Authentication credentials invalid\r\n");
    QuitAndClose(server);
    server.Start();
    // The client stays alive until the end of the test, so the QUIT the server reads can only come
    // from the failing Connect itself, not from the destructor.
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy(
        [&] { smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", "hunter2"); });
    EXPECT_EQ(error.ErrorId(), ERR_BAD_CREDENTIALS);
    // The error's details describe the send buffer, which held the password line a moment before,
    // so it must already be cleared when the error is built. The next check looks for the encoded
    // password in the full description too.
    EXPECT_NE(error.AdditionalInfo().find("SendBuf = NULL"), std::string::npos);
    EXPECT_EQ(error.Describe().find(base64_encode(std::string("hunter2"))), std::string::npos);
    // Connect has closed the socket before it raises the error, so the caller has nothing left to
    // release.
    EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

TEST(AuthTest, PlainCarriesLoginAndPasswordBetweenTwoNuls) {
    FakeSmtpServer server;
    // ReadLine takes the line without judging it; its content is decoded and compared after the
    // session.
    GreetOffering(server, "PLAIN").ReadLine().Send("235 2.7.0 ok\r\n");
    QuitAndClose(server);
    server.Start();
    {
        zqtest::SessionClient smtp;
        ASSERT_NO_THROW(
            smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", "secret"));
    }
    ASSERT_TRUE(server.WaitDone());
    ASSERT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::vector<std::string> lines = server.Lines();
    ASSERT_GE(lines.size(), 2u);
    const std::string prefix = "AUTH PLAIN ";
    ASSERT_EQ(lines[1].compare(0, prefix.size(), prefix), 0) << lines[1];
    // The explicit length is needed because the literal starts with a NUL and would otherwise give
    // an empty string. It counts 1 + 4 + 1 + 6 = 12 bytes: a NUL, "user", a NUL, "secret". The
    // empty part before the first NUL means that no separate authorization identity is given.
    EXPECT_EQ(base64_decode(lines[1].substr(prefix.size())), std::string("\0user\0secret", 12));
}

TEST(AuthTest, LineTooLongForSendBufIsRefusedBeforeItIsSent) {
    FakeSmtpServer server;
    // AUTH LOGIN itself still goes out and is answered. After that the script expects only the end
    // of the session, so even a first piece of the oversized login line would be a mismatch.
    GreetOffering(server, "LOGIN").ExpectLine("AUTH LOGIN").Send("334 VXNlcm5hbWU6\r\n");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    const std::string login(8000, 'u');  // 10668 Base64 characters
    const ECSmtp error = RaisedBy([&] {
        smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, login.c_str(), "secret");
    });
    EXPECT_EQ(error.ErrorId(), ERR_MESSAGE_TOO_BIG);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// ---- CRAM-MD5 ------------------------------------------------------------------

TEST(AuthTest, CramMd5ReproducesTheExampleOfRfc2195) {
    // Both the challenge and the answer are fixed text here, so this test does not depend on the
    // HMAC helper, which the key-length test below relies on.
    FakeSmtpServer server;
    GreetOffering(server, "CRAM-MD5")
        .ExpectLine("AUTH CRAM-MD5")
        .Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n")
        .ExpectLine("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw")
        .Send("235 2.7.0 ok\r\n");
    QuitAndClose(server);
    server.Start();
    {
        zqtest::SessionClient smtp;
        ASSERT_NO_THROW(smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "tim",
                                     "tanstaaftanstaaf"));
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

class CramMd5KeyLength : public ::testing::TestWithParam<size_t> {};

TEST_P(CramMd5KeyLength, MatchesHmacMd5) {
    // The lengths lie around MD5's block size of 64 bytes, where HMAC changes how it treats the
    // key: 1 is padded, 64 fills the block exactly, and 65 and 200 are hashed first.
    const std::string password(GetParam(), 'k');
    // The answer is the login, a blank and the hexadecimal digest over the decoded challenge,
    // angle brackets included, all in Base64.
    const std::string challenge = "<1.2@fake.example>";
    FakeSmtpServer server;
    GreetOffering(server, "CRAM-MD5")
        .ExpectLine("AUTH CRAM-MD5")
        .Send("334 " + base64_encode(challenge) + "\r\n")
        .ExpectLine(base64_encode("user " + HmacMd5Hex(password, challenge)))
        .Send("235 2.7.0 ok\r\n");
    QuitAndClose(server);
    server.Start();
    {
        zqtest::SessionClient smtp;
        ASSERT_NO_THROW(smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user",
                                     password.c_str()));
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// 64 bytes is the key itself; 65 bytes is replaced by its digest.
INSTANTIATE_TEST_SUITE_P(AuthTest, CramMd5KeyLength, ::testing::Values(1, 64, 65, 200),
                         [](const auto& row) {
                             return std::string("KeyBytes" + std::to_string(row.param));
                         });

// ---- DIGEST-MD5 ------------------------------------------------------------------

// Runs a DIGEST-MD5 exchange that the server accepts; returns the decoded response.
std::string DigestResponse(zqtest::SessionClient& smtp, const std::string& challenge,
                           const char* login, const char* password) {
    // Each call runs a server of its own, so a caller can make several exchanges and compare them,
    // but needs a fresh client for each, as this one is closed at the end.
    FakeSmtpServer server;
    GreetOffering(server, "DIGEST-MD5")
        .ExpectLine("AUTH DIGEST-MD5")
        .Send("334 " + base64_encode(challenge) + "\r\n")
        .ReadLine()
        .SendComputed([&server, password] {
            // The reply has to be computed while the session runs: it depends on the client's
            // nonce, which is known only once the response line has been read. The server is
            // captured by reference and outlives the exchange, as WaitDone comes before the
            // function returns.
            return zqtest::DigestRspauthReply(server.Lines().back(), password);
        })
        .ExpectLine("")
        .Send("235 2.7.0 ok\r\n");
    QuitAndClose(server);
    server.Start();
    EXPECT_NO_THROW(
        smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, login, password));
    smtp.CloseConnection();
    // EXPECT is used throughout because GoogleTest's ASSERT macros return without a value and do
    // not compile in a function that returns a string.
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::vector<std::string> lines = server.Lines();
    return lines.size() > 2 ? base64_decode(lines[2]) : std::string();
}

TEST(AuthTest, DigestMd5NamesTheServerAddressAndAFreshNonce) {
    zqtest::SessionClient first;
    const std::string challenge = "nonce=\"abc\",qop=\"auth\"";
    const std::string response = DigestResponse(first, challenge, "user", "secret");
    // No realm offered: no realm directive, and an empty realm in HA1.
    EXPECT_EQ(response.find("realm="), std::string::npos) << response;
    // The 8 is the length of cnonce=" with its opening quote, so start is the first character of
    // the value, which then runs to the next quote.
    const size_t start = response.find("cnonce=\"") + 8;
    const std::string cnonce = response.substr(start, response.find('"', start) - start);
    EXPECT_GE(cnonce.size(), 16u);
    // The inner digest goes in as 16 raw bytes, not as 32 hexadecimal digits; only the outer
    // result is written in hexadecimal. The two colons in a row enclose the empty realm.
    const std::string ha1 = Md5Hex(Md5Raw("user::secret") + ":abc:" + cnonce);
    // The host part of the digest URI is the address given to Connect, not a name the server
    // announced.
    const std::string ha2 = Md5Hex("AUTHENTICATE:smtp/127.0.0.1");
    const std::string expected = Md5Hex(ha1 + ":abc:00000001:" + cnonce + ":auth:" + ha2);
    // The whole response is compared, so the order of the directives and the choice of which
    // values are quoted are fixed as well: nc, response and qop stand without quotes.
    EXPECT_EQ(response, "charset=utf-8,username=\"user\",nonce=\"abc\",nc=00000001,cnonce=\"" +
                            cnonce + "\",digest-uri=\"smtp/127.0.0.1\",response=" + expected +
                            ",qop=auth");

    zqtest::SessionClient second;
    const std::string again = DigestResponse(second, challenge, "user", "secret");
    // The server's nonce is the same in both exchanges, so only the client's own nonce can make
    // the second response differ. A constant one would pass all the checks above.
    EXPECT_EQ(again.find("cnonce=\"" + cnonce + "\""), std::string::npos);
}

// "auth" among several qop options, in any case and with blanks around it,
// is answered as "auth".
TEST(AuthTest, DigestMd5AnswersAuthAmongSeveralQopOptions) {
    // Each spelling gets a new client, because DigestResponse closes the one it is given.
    for (const char* options : {"auth-int, auth", "AUTH", " auth-conf , Auth ,auth-int"}) {
        zqtest::SessionClient smtp;
        const std::string response = DigestResponse(
            smtp, std::string("nonce=\"abc\",qop=\"") + options + "\"", "user", "secret");
        EXPECT_NE(response.find(",qop=auth"), std::string::npos) << options;
    }
}

// The server's second challenge, and what it makes of a response that
// proves the password: only the right rspauth is answered with the empty line.
struct RspauthCase {
    // Becomes the test's name, so it may hold only letters, digits and underscores and must differ
    // from row to row.
    const char* what;
    bool right;
    // The decoded second challenge for the client's decoded response.
    std::function<std::string(const std::string& response)> challenge;
};

// Computes the proof from the nonces and other directives the client has just sent, with the same
// password the test gives to Connect. In DIGEST-MD5 the server's proof leaves out the word
// AUTHENTICATE that the client's response includes, so the two values differ for the same
// exchange.
std::string RightRspauth(const std::string& response) {
    return "rspauth=" +
           zqtest::DigestResponseValue(zqtest::ParseDigestDirectives(response), "secret", "");
}

// GoogleTest finds this function by its name and the argument's namespace. Without it, a failing
// row would be printed as the raw bytes of the struct.
void PrintTo(const RspauthCase& param, std::ostream* out) { *out << param.what; }

class DigestRspauth : public ::testing::TestWithParam<RspauthCase> {};

TEST_P(DigestRspauth, OnlyTheRightOneIsAnswered) {
    const bool right = GetParam().right;
    FakeSmtpServer server;
    GreetOffering(server, "DIGEST-MD5")
        .ExpectLine("AUTH DIGEST-MD5")
        .Send("334 " + base64_encode(std::string("realm=\"r\",nonce=\"n1\",qop=\"auth\"")) + "\r\n")
        .ReadLine()
        .SendComputed([&server] {
            // The last line read is the client's response, which the row's function turns into the
            // second challenge. GetParam is a static member, so the lambda can call it without
            // capturing this.
            const std::string response = base64_decode(server.Lines().back());
            return "334 " + base64_encode(GetParam().challenge(response)) + "\r\n";
        });
    // The empty line and the 235 are scripted only for a right proof. In the other rows the script
    // goes on to QUIT, so a client that acknowledged a wrong proof would be caught by the server
    // too.
    if (right) {
        server.ExpectLine("").Send("235 2.7.0 ok\r\n");
    }
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    if (right) {
        EXPECT_NO_THROW(
            smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", "secret"));
        smtp.CloseConnection();
    } else {
        const ECSmtp error = RaisedBy([&] {
            smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", "secret");
        });
        EXPECT_EQ(error.ErrorId(), ERR_DIGEST_BAD_RESPONSE);
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    // After the response line comes the empty line, or at once the QUIT.
    const std::vector<std::string> lines = server.Lines();
    // A right proof gives five lines (greeting, AUTH, response, empty line, QUIT), a wrong one
    // four, so index 3 is present in both cases and tells them apart.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], right ? "" : "QUIT");
}

INSTANTIATE_TEST_SUITE_P(
    AuthTest, DigestRspauth,
    ::testing::Values(
        RspauthCase{"Right", true, RightRspauth},
        RspauthCase{
            "RightWithOtherDirectives", true,
            [](const std::string& r) { return "qop=auth, " + RightRspauth(r) + " ,x=\"y\""; }},
        // The same value, its hexadecimal digits in upper case.
        RspauthCase{"RightInUpperCase", true,
                    [](const std::string& r) {
                        // The 8 skips "rspauth=", so only the digits are put in upper case and the
                        // directive's name stays as it is.
                        std::string value = RightRspauth(r).substr(8);
                        for (char& c : value) c = static_cast<char>(std::toupper(c));
                        return "rspauth=" + value;
                    }},
        RspauthCase{"Wrong", false,
                    [](const std::string&) {
                        // The value has the full 32 hexadecimal digits, so the refusal must come
                        // from comparing it and not from its form.
                        return std::string("rspauth=ea40f60335c427b5527b84dbabcdfffd");
                    }},
        RspauthCase{"TheClientsOwnResponse", false,
                    [](const std::string& r) {
                        // A server that does not know the password could send this value back, so
                        // accepting it would prove nothing about the server.
                        return "rspauth=" + zqtest::ParseDigestDirectives(r).at("response");
                    }},
        RspauthCase{"Missing", false, [](const std::string&) { return std::string("qop=auth"); }},
        RspauthCase{"Empty", false, [](const std::string&) { return std::string("rspauth=\"\""); }},
        RspauthCase{"Malformed", false, [](const std::string&) { return std::string("rspauth"); }}),
    [](const ::testing::TestParamInfo<RspauthCase>& test) { return std::string(test.param.what); });

class BadDigestChallenge : public ::testing::TestWithParam<const char*> {};

// The script expects no line between the challenge and the end of the session, so the client must
// give up without sending a digest made from a challenge it could not fully read.
TEST_P(BadDigestChallenge, IsRefusedWithoutAResponse) {
    FakeSmtpServer server;
    GreetOffering(server, "DIGEST-MD5")
        .ExpectLine("AUTH DIGEST-MD5")
        .Send("334 " + base64_encode(std::string(GetParam())) + "\r\n");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy(
        [&] { smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", "secret"); });
    EXPECT_EQ(error.ErrorId(), ERR_DIGEST_BAD_RESPONSE);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// The rows cover broken syntax, an absent or repeated nonce, and qop lists without "auth". The
// realm that contains nonce= inside its quotes would get through a plain text search, and
// "authentication" would get through a comparison of the first letters only.
INSTANTIATE_TEST_SUITE_P(
    AuthTest, BadDigestChallenge,
    ::testing::Values("",                                              // nothing at all
                      "realm=\"elwood.innosoft.com\",qop=\"auth\"",    // no nonce
                      "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9",  // cut short in the nonce
                      "realm=\"elwood.innosoft.com\",nonce=",          // cut short after "="
                      "nonce",                                         // the word alone
                      "nonce=\"",                                      // an opening quote only
                      "nonce=\"abc\\",                                 // an escape at the end
                      "nonce=abc,qop=\"auth\"",                        // nonce not quoted
                      "nonce=\"abc\",realm=\"elwo",                    // unterminated realm
                      "realm=\"nonce=\\\"x\\\"\"",                  // a nonce only inside a value
                      "nonce=\"abc\",qop=\"auth-int\"",             // no qop "auth"
                      "nonce=\"abc\",qop=\"auth-int, auth-conf\"",  // none of several
                      "nonce=\"abc\",qop=\"authentication\"",       // a longer word
                      "nonce=\"abc\",qop=\"auth\",nonce=\"def\""),  // two nonces
    [](const auto& row) { return std::string(zqtest::IndexedName(row, row.param)); });

// ---- OAuth 2.0 bearer tokens ---------------------------------------------------

// A token of the length real ones have (Microsoft's run to about 2,000 characters).
std::string LongToken(size_t length, char fill = 't') {
    // The length counts the five characters of the prefix, so 2048 adds 2043 fill characters. It
    // must be at least 5: a smaller value would wrap around in the unsigned subtraction.
    std::string token = "ya29.";
    token.append(length - token.size(), fill);
    return token;
}

struct BearerCase {
    const char* offered;
    const char* head;  // the AUTH line up to the initial response
    const char* login;
    // The initial response decoded, with "TOKEN" for the token and "PORT"
    // for the server's port.
    const char* message;
};

class BearerToken : public ::testing::TestWithParam<BearerCase> {};

// Replaces only the first occurrence and returns the text unchanged when the name is absent, as
// with "PORT" in the XOAUTH2 row.
std::string Filled(std::string text, const std::string& name, const std::string& value) {
    const size_t at = text.find(name);
    return at == std::string::npos ? text : text.replace(at, name.size(), value);
}

TEST_P(BearerToken, TravelsAsTheInitialResponseAndNeverInTheDebugOutput) {
    const std::string token = LongToken(2048);
    const std::string head = GetParam().head;
    DebugCapture debug;
    FakeSmtpServer server;
    GreetOffering(server, GetParam().offered).ReadLine().Send("235 2.7.0 accepted\r\n");
    QuitAndClose(server);
    server.Start();
    {
        zqtest::SessionClient smtp;
        // The token has to be set before Connect, which chooses the mechanism and authenticates in
        // the same call.
        smtp.SetOAuth2Token(token);
        // No password: a token needs none.
        ASSERT_NO_THROW(
            smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, GetParam().login, ""));
        EXPECT_STREQ(smtp.SendBufText(), "");  // cleared after the token line
    }
    ASSERT_TRUE(server.WaitDone());
    ASSERT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::vector<std::string> lines = server.Lines();
    ASSERT_GE(lines.size(), 2u);
    // Only the first 40 characters are shown on failure, since the full line runs to more than
    // 2,700.
    ASSERT_EQ(lines[1].compare(0, head.size(), head), 0) << lines[1].substr(0, 40);
    const std::string wanted =
        Filled(Filled(GetParam().message, "TOKEN", token), "PORT", std::to_string(server.Port()));
    EXPECT_EQ(base64_decode(lines[1].substr(head.size())), wanted);
    const std::string output = debug.All();
    // Searching for the first 40 characters also finds a token that was printed cut short. The
    // next check does the same for the encoded form.
    EXPECT_EQ(output.find(token.substr(0, 40)), std::string::npos);
    EXPECT_EQ(output.find(lines[1].substr(head.size(), 40)), std::string::npos);
    // The server's replies ("<-- ", the EHLO list among them) may name AUTH;
    // the AUTH line the client sent is a credential line.
    std::istringstream shown(output);
    for (std::string line; std::getline(shown, line);) {
        // With position 0, rfind matches only at the very start of the line, which makes it a test
        // for the prefix.
        if (line.rfind("<-- ", 0) != 0) {
            EXPECT_EQ(line.find("AUTH"), std::string::npos) << "the AUTH line is a credential line";
        }
    }
}

// In the rows, the literal is broken before "auth" for a reason: a hexadecimal escape takes in
// every hexadecimal digit that follows, so \x01 directly before the "a" would become a different
// character. Before "host" and "port" no break is needed, as neither h nor p is such a digit.
INSTANTIATE_TEST_SUITE_P(
    AuthTest, BearerToken,
    ::testing::Values(
        // OAUTHBEARER wins wherever it stands; "," and "=" of the login are escaped.
        BearerCase{"LOGIN PLAIN XOAUTH2 OAUTHBEARER", "AUTH OAUTHBEARER ", "user,one=1@example.org",
                   "n,a=user=2Cone=3D1@example.org,\x01host=127.0.0.1\x01port=PORT\x01"
                   "auth=Bearer TOKEN\x01\x01"},
        BearerCase{"LOGIN CRAM-MD5 XOAUTH2", "AUTH XOAUTH2 ", "user@example.org",
                   "user=user@example.org\x01"
                   "auth=Bearer TOKEN\x01\x01"}));

struct ErrorChallengeCase {
    const char* mechanism;
    const char* answer;  // the client's line after the error challenge
};

class BearerErrorChallenge : public ::testing::TestWithParam<ErrorChallengeCase> {};

// The server first reports the failure as a 334 with JSON and gives its final 535 only after the
// client has answered. The client must therefore keep the decoded JSON across that exchange, so
// that the error it raises holds both the final reply and the server's own reason.
TEST_P(BearerErrorChallenge, IsAnsweredAndTheFinalReplyFailsWithTheDecodedError) {
    const std::string json =
        R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})";
    FakeSmtpServer server;
    GreetOffering(server, GetParam().mechanism)
        .ExpectPrefix(std::string("AUTH ") + GetParam().mechanism + " ")
        .Send("334 " + base64_encode(json) + "\r\n")
        .ExpectLine(GetParam().answer)
        .Send("535 5.7.8 Username and Password not accepted\r\n");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    smtp.SetOAuth2Token("expired-token");
    const ECSmtp error = RaisedBy(
        [&] { smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", ""); });
    EXPECT_EQ(error.ErrorId(), ERR_BAD_CREDENTIALS);
    EXPECT_NE(error.AdditionalInfo().find("reply_code = 535"), std::string::npos);
    EXPECT_NE(error.AdditionalInfo().find("Username and Password not accepted"), std::string::npos);
    EXPECT_NE(error.AdditionalInfo().find(json), std::string::npos) << error.AdditionalInfo();
    // The token was on the AUTH line of this session, so the longest form of the error is searched
    // for it.
    EXPECT_EQ(error.Describe().find("expired-token"), std::string::npos);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// The expected answer depends on the mechanism: "AQ==" for OAUTHBEARER, an empty line for XOAUTH2.
INSTANTIATE_TEST_SUITE_P(AuthTest, BearerErrorChallenge,
                         ::testing::Values(ErrorChallengeCase{"OAUTHBEARER", "AQ=="},
                                           ErrorChallengeCase{"XOAUTH2", ""}));

TEST(AuthTest, BearerRefusedAtOnceFailsWithBadCredentials) {
    FakeSmtpServer server;
    // Here the 535 answers the AUTH line directly, with no 334 before it, and must lead to the
    // same error as the longer path.
    GreetOffering(server, "XOAUTH2").ReadLine().Send("535 5.7.3 Authentication unsuccessful\r\n");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    smtp.SetOAuth2Token("wrong-token");
    const ECSmtp error = RaisedBy(
        [&] { smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", ""); });
    EXPECT_EQ(error.ErrorId(), ERR_BAD_CREDENTIALS);
    EXPECT_NE(error.AdditionalInfo().find("SendBuf = NULL"), std::string::npos);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

TEST(AuthTest, BearerWithoutEitherMechanismIsRefusedAndNeverSentThroughLoginOrPlain) {
    FakeSmtpServer server;
    GreetOffering(server, "LOGIN PLAIN CRAM-MD5");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    smtp.SetOAuth2Token("the-token");
    // A password is given and LOGIN, PLAIN and CRAM-MD5 are all on offer, so the client could fall
    // back. With a token set it must not: the script has no AUTH step, and the error says what was
    // lacking.
    const ECSmtp error = RaisedBy(
        [&] { smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "user", "secret"); });
    EXPECT_EQ(error.ErrorId(), ERR_AUTH_LOGIN_UNSUPPORTED);
    EXPECT_EQ(error.AdditionalInfo(), "the server offers neither OAUTHBEARER nor XOAUTH2");
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript().find("AUTH"), std::string::npos);
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// An empty login without a token only means that no AUTH is sent. With a token it is an error,
// although the server offers both bearer mechanisms.
TEST(AuthTest, BearerWithoutALoginIsRefusedBeforeAnyAuthCommand) {
    FakeSmtpServer server;
    GreetOffering(server, "XOAUTH2 OAUTHBEARER");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    smtp.SetOAuth2Token("the-token");
    const ECSmtp error =
        RaisedBy([&] { smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "", ""); });
    EXPECT_EQ(error.ErrorId(), ERR_NO_LOGIN);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript().find("AUTH"), std::string::npos);
}

// An AUTH line longer than SendBuf leaves in pieces and arrives whole; one
// over the 12,288 octets of RFC 4954 is refused before a byte of it is sent.
struct LongLineCase {
    // Length of the token alone, its prefix included; the line on the wire is about a third longer
    // through Base64.
    size_t tokenLength;
    bool sent;
};

class LongBearerLine : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongBearerLine, GoesInPiecesOrIsRefusedAtTheLimit) {
    const std::string token = LongToken(GetParam().tokenLength);
    // The literal is split after \x01 so that the "a" of "auth" is not read as part of the escape.
    // The message is 21 bytes longer than the token: 7 + 12 before it and 2 after it.
    const std::string message = std::string("user=u\x01") + "auth=Bearer " + token + "\x01\x01";
    // For a token of 9182 the message has 9203 bytes, which Base64 turns into 3068 groups of four,
    // 12272 characters. With the 13 of "AUTH XOAUTH2 " and CR LF that makes 12287. A token of 9185
    // needs one group more and reaches 12291.
    const std::string line = "AUTH XOAUTH2 " + base64_encode(message);
    FakeSmtpServer server;
    GreetOffering(server, "XOAUTH2");
    if (GetParam().sent) {
        // The whole line is compared, so pieces that were lost, repeated or separated by a line
        // break would not match.
        server.ExpectLine(line).Send("235 2.7.0 accepted\r\n");
    }
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    smtp.SetOAuth2Token(token);
    const ECSmtp error =
        RaisedBy([&] { smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, true, "u", ""); });
    // The row that is accepted needs this call for its QUIT; in the refused row the failing
    // Connect has already ended the session.
    smtp.CloseConnection();
    EXPECT_EQ(error.ErrorId(), GetParam().sent ? ERR_NONE : ERR_MESSAGE_TOO_BIG)
        << "line of " << line.size() + 2 << " octets";
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    // No "AUTH" at all in the transcript means that the length was checked before the first piece
    // went out, not after some of the line had been sent.
    if (!GetParam().sent) {
        EXPECT_EQ(server.Transcript().find("AUTH"), std::string::npos);
    }
}

// Line lengths, CR LF included: 10,743 (over SendBuf), 12,287 (the longest
// such line within the limit: Base64 grows in fours) and 12,291.
INSTANTIATE_TEST_SUITE_P(AuthTest, LongBearerLine,
                         ::testing::Values(LongLineCase{8024, true}, LongLineCase{9182, true},
                                           LongLineCase{9185, false}));

}  // namespace
