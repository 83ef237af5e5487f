// SPDX-License-Identifier: MIT
// The causes and remedies of failures that no quick scripted server gives
// (a time-out, the resolver, a failed handshake, the system), from the
// client's failure as it is raised.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "mail/FailureRecord.h"
#include "platform/Platform.h"
#include "smtp/ECSmtp.h"
#include "unicode/Unicode.h"

namespace {

using ::testing::HasSubstr;

// Raises ECSmtp errors by hand, turns them into ZQFailure records and checks what a caller would
// read there. Each table row supplies the error's identifier, text, step and system error; the
// parameterized test loads them into one error, converts it with a fixed host and the row's port,
// then compares cause, step, reason and remedy. The two plain tests below the table cover a cause
// set explicitly on the error and a reason too long for its field. No socket is opened, so a row
// can stand for a failure that would be slow or hard to provoke.
struct ClientFailureCase {
    const char* what;
    int32_t id;
    const char* info;
    uint32_t step;
    int32_t systemError;
    uint16_t port;
    uint32_t cause;
    const char* reasonWords;
    const char* remedyWord;  // "": none
};

// GoogleTest appends this text to the test's name, so each row's name must be unique and hold only
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<ClientFailureCase>& info) {
    return info.param.what;
}

class ClientFailureTable : public ::testing::TestWithParam<ClientFailureCase> {};

TEST_P(ClientFailureTable, GivesItsCauseReasonAndRemedy) {
    const ClientFailureCase& c = GetParam();
    ECSmtp error(c.id, 1, c.info);
    // Step and SystemError are not constructor arguments, so they are written into the error's
    // failure data. This has to happen before the conversion, which reads them to choose causes
    // and wording.
    error.Failure().Step = c.step;
    error.Failure().SystemError = c.systemError;
    // The session supplies the host and port quoted in the reason: port 587 in the HostNotFound
    // row ends up as "smtp.example.test port 587".
    const ZQFailure record = FailureOfClient(error, FailureSession{"smtp.example.test", c.port});
    EXPECT_EQ(record.size, sizeof(ZQFailure));
    EXPECT_EQ(record.cause, c.cause);
    EXPECT_EQ(record.step, c.step);
    // The record holds UTF-16, so the text is converted before the narrow matcher sees it. Only a
    // part is matched, which leaves the surrounding wording free to change.
    EXPECT_THAT(unicode::Utf16ToUtf8(record.reason), HasSubstr(c.reasonWords));
    const std::string remedy = unicode::Utf16ToUtf8(record.remedy);
    // HasSubstr("") would match any text, so a row without a remedy needs its own branch to demand
    // that the field is really empty.
    if (*c.remedyWord == '\0') {
        EXPECT_EQ(remedy, "");
    } else {
        EXPECT_THAT(remedy, HasSubstr(c.remedyWord));
    }
}

// The identifier alone does not settle the outcome. ERR_RESOLVE_SERVER gives "host not found" or
// "try later" depending on the system error, ERR_SERVER_NOT_RESPONDING keeps one cause but changes
// its wording with the step, and the ERR_TLS rows share a cause while their text decides between
// the TLS and the certificate remedy.
INSTANTIATE_TEST_SUITE_P(
    EachCause, ClientFailureTable,
    ::testing::Values(
        ClientFailureCase{"HostNotFound", ERR_RESOLVE_SERVER, "11001", ZQ_STEP_RESOLVE,
                          platform::WSAHOST_NOT_FOUND, 587, ZQ_CAUSE_HOST_NOT_FOUND,
                          "host name not found: smtp.example.test port 587", ""},
        ClientFailureCase{"ResolverUnreachable", ERR_RESOLVE_SERVER, "11002", ZQ_STEP_RESOLVE,
                          platform::WSATRY_AGAIN, 587, ZQ_CAUSE_TRY_LATER,
                          "temporary failure in name resolution: smtp.example.test port 587", ""},
        ClientFailureCase{"ConnectTimedOut", ERR_CONNECT_TIMEOUT, "NULL", ZQ_STEP_CONNECT, 0, 25,
                          ZQ_CAUSE_TIMEOUT, "smtp.example.test port 25 was not made in time", ""},
        ClientFailureCase{"NoReplyToMailFrom", ERR_SERVER_NOT_RESPONDING, "NULL", ZQ_STEP_MAIL_FROM,
                          0, 25, ZQ_CAUSE_TIMEOUT, "the server sent no reply to MAIL FROM in time",
                          ""},
        ClientFailureCase{"NoGreeting", ERR_SERVER_NOT_RESPONDING, "NULL", ZQ_STEP_GREETING, 0, 25,
                          ZQ_CAUSE_TIMEOUT, "no greeting", ""},
        ClientFailureCase{"Unreachable", ERR_SELECT_FAILED,
                          "WSAGetLastError = 0, res = 1, optVal = 10065", ZQ_STEP_CONNECT, 10065,
                          465, ZQ_CAUSE_CONNECT, "no route to smtp.example.test port 465", ""},
        ClientFailureCase{"TlsVersionAlert", ERR_TLS, "tlsv1 alert protocol version",
                          ZQ_STEP_TLS_HANDSHAKE, 0, 465, ZQ_CAUSE_TLS,
                          "SSL problem: tlsv1 alert protocol version", "TLS"},
        ClientFailureCase{"TlsUnsupportedProtocol", ERR_TLS, "unsupported protocol",
                          ZQ_STEP_TLS_HANDSHAKE, 0, 465, ZQ_CAUSE_TLS, "unsupported protocol",
                          "TLS"},
        ClientFailureCase{"TlsUnknownIssuer", ERR_TLS, "unable to get local issuer certificate",
                          ZQ_STEP_TLS_HANDSHAKE, 0, 465, ZQ_CAUSE_TLS, "local issuer",
                          "certificate"},
        ClientFailureCase{"NoStartTls", ERR_STARTTLS_UNSUPPORTED, "NULL", ZQ_STEP_STARTTLS, 0, 587,
                          ZQ_CAUSE_TLS, "STARTTLS", ""},
        ClientFailureCase{"OutOfMemory", ERR_OUT_OF_MEMORY, "NULL", ZQ_STEP_NONE, 0, 25,
                          ZQ_CAUSE_LOCAL, "Lack of memory", ""},
        ClientFailureCase{"NoSender", ERR_NO_SENDER, "NULL", ZQ_STEP_NONE, 0, 25, ZQ_CAUSE_INPUT,
                          "invalid input: Undefined mail sender", ""},
        ClientFailureCase{"ClosedConnection", ERR_CONNECTION_CLOSED, "NULL", ZQ_STEP_RCPT_TO, 0, 25,
                          ZQ_CAUSE_PROTOCOL, "Server has closed the connection (at RCPT TO)", ""},
        ClientFailureCase{"ConnectionReset", ERR_RECV_FAILED, "WSAGetLastError = 10054",
                          ZQ_STEP_DATA, 0, 25, ZQ_CAUSE_PROTOCOL, "(at DATA)", ""}),
    CaseName);

// The cause a raise site names wins over the one its identifier would give.
TEST(ClientFailure, TheRaiseSitesCauseWins) {
    // The table shows ERR_TLS giving ZQ_CAUSE_TLS when no cause is set, so ZQ_CAUSE_LOCAL can only
    // come from the assignment below.
    ECSmtp error(ERR_TLS, 1, "the random generator for the Message-ID failed");
    error.Failure().Cause = ZQ_CAUSE_LOCAL;
    EXPECT_EQ(CauseOf(error), ZQ_CAUSE_LOCAL);
}

// The texts of the record are cut at a whole character and keep their NUL.
TEST(ClientFailure, AReasonBeyondItsFieldIsCutAtAWholeCharacter) {
    // U+1F600 is two UTF-16 units; 300 of them cannot fit 255 units.
    std::string info;
    // Each round adds four UTF-8 bytes that become two UTF-16 units, 600 units in all.
    for (int i = 0; i < 300; ++i) info += "\xF0\x9F\x98\x80";
    ECSmtp error(ERR_TLS, 1, info);
    const ZQFailure record = FailureOfClient(error, FailureSession{"h", 465});
    // The search stops at 256 units, so a length below 256 shows that a NUL was found inside the
    // field.
    const size_t length = unicode::WideLength(record.reason, 256);
    EXPECT_LT(length, 256u);
    // A cut through a pair would leave its high surrogate as the last unit; a low surrogate there
    // means the pair is whole.
    EXPECT_FALSE(unicode::IsHighSurrogate(record.reason[length - 1]));
}

}  // namespace
