// SPDX-License-Identifier: MIT
// Each row of the known remedies, by what it is matched on, and the word its
// user searches for; and failures the table knows nothing of.
#include <gtest/gtest.h>

#include <string>

#include "ZQEmail.h"
#include "mail/KnownRemedies.h"

namespace {

// Hands made-up failure facts to KnownRemedy and checks the advice that comes back. A row either
// names a word the remedy must contain or holds a null word, meaning that no remedy may be given.
// Small builders fill in the facts, one for server replies and TLS errors and one for refused
// connections, so that the table shows just what differs between rows. Many rows without a remedy
// differ from a matching row in a single fact, which guards against a rule that matches too much.
struct RemedyCase {
    const char* what;
    FailureFacts facts;
    const char* word;  // nullptr: no remedy
};

// Failures without a server reply pass 0 for the code and an empty status. The port defaults to
// 587 because it matters just to the connection rows; those pass their own.
FailureFacts Reply(uint32_t cause, uint32_t step, int32_t code, const char* status,
                   const char* words, uint16_t port = 587) {
    FailureFacts facts;
    facts.Cause = cause;
    facts.Step = step;
    facts.ReplyCode = code;
    facts.EnhancedStatus = status;
    // Words carries the whole text, which may span several lines: the TLS rows start with two line
    // breaks and the InvalidToken row has its JSON on a second line. A rule has to find its phrase
    // anywhere in it.
    facts.Words = words;
    facts.Port = port;
    return facts;
}

// The refusal is a flag of its own beside the cause, and Reply does not set it. Without the flag
// the facts would only say that connecting failed, not that the port was closed.
FailureFacts Refused(uint16_t port) {
    FailureFacts facts = Reply(ZQ_CAUSE_CONNECT, ZQ_STEP_CONNECT, 0, "", "", port);
    facts.ConnectionRefused = true;
    return facts;
}

class KnownRemedies : public ::testing::TestWithParam<RemedyCase> {};

TEST_P(KnownRemedies, GiveTheirRemedyWithItsSearchWord) {
    const RemedyCase& c = GetParam();
    // The result is a plain pointer that is null when no rule matches, so both outcomes must be
    // told apart before the text is used.
    const char* remedy = KnownRemedy(c.facts);
    if (c.word == nullptr) {
        // The streamed remedy is evaluated only when the check fails, and then it is not null, so
        // printing it is valid.
        EXPECT_EQ(remedy, nullptr) << remedy;
        return;
    }
    // This has to be an ASSERT: going on with null would build a std::string from a null pointer,
    // which is undefined.
    ASSERT_NE(remedy, nullptr);
    // The search is case-sensitive, so the words in the table must be spelled as they appear in
    // the remedy.
    EXPECT_NE(std::string(remedy).find(c.word), std::string::npos) << remedy;
}

// Several remedies are reached both by status and by words: 5.7.139, 5.7.30 and the "Basic
// Authentication is disabled" text all lead to OAuth. A status alone may not be enough: 5.5.2 asks
// for a host name at EHLO but gives nothing at RCPT TO, and 5.7.1 needs the word "relay". A
// refused port 465 points to 587 and the reverse, while 25 has no counterpart. A time-out on 465
// gives nothing, and 535 5.7.8 gives a remedy just when the text mentions invalid_token.
INSTANTIATE_TEST_SUITE_P(
    Rows, KnownRemedies,
    ::testing::Values(
        RemedyCase{"BasicAuthStatus139",
                   Reply(ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 535, "5.7.139", "535 5.7.139 no"),
                   "OAuth"},
        RemedyCase{"BasicAuthStatus30",
                   Reply(ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 535, "5.7.30", "535 5.7.30 no"),
                   "OAuth"},
        RemedyCase{"BasicAuthWords",
                   Reply(ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 535, "",
                         "535 Basic Authentication is disabled for this tenant"),
                   "OAuth"},
        RemedyCase{"AppPasswordStatus",
                   Reply(ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 534, "5.7.9", "534 5.7.9 see"),
                   "app password"},
        RemedyCase{"AppPasswordWords",
                   Reply(ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 534, "",
                         "534 Application-specific password required"),
                   "app password"},
        RemedyCase{"StartTlsFirst",
                   Reply(ZQ_CAUSE_AUTH_REQUIRED, ZQ_STEP_MAIL_FROM, 530, "5.7.0",
                         "530 5.7.0 Must issue a STARTTLS command first"),
                   "SSL"},
        RemedyCase{"AuthRequiredWithoutStartTls",
                   Reply(ZQ_CAUSE_AUTH_REQUIRED, ZQ_STEP_MAIL_FROM, 530, "5.7.0",
                         "530 5.7.0 Authentication required"),
                   nullptr},
        RemedyCase{"TlsTooOld421",
                   Reply(ZQ_CAUSE_TRY_LATER, ZQ_STEP_GREETING, 421, "4.7.66",
                         "421 4.7.66 TLS 1.0 and 1.1 are not supported"),
                   "TLS"},
        RemedyCase{
            "TlsVersionAlert",
            Reply(ZQ_CAUSE_TLS, ZQ_STEP_TLS_HANDSHAKE, 0, "", "\n\ntlsv1 alert protocol version"),
            "TLS"},
        RemedyCase{"TlsUnsupportedProtocol",
                   Reply(ZQ_CAUSE_TLS, ZQ_STEP_TLS_HANDSHAKE, 0, "", "\n\nunsupported protocol"),
                   "TLS"},
        RemedyCase{"EhloNotQualified",
                   Reply(ZQ_CAUSE_PROTOCOL, ZQ_STEP_EHLO, 504, "5.5.2", "504 5.5.2 <x>: need it"),
                   "host name"},
        RemedyCase{"Status5_5_2OfARecipientIsAboutTheAddress",
                   Reply(ZQ_CAUSE_RECIPIENT_REFUSED, ZQ_STEP_RCPT_TO, 504, "5.5.2",
                         "504 5.5.2 <a@b>: Recipient address rejected"),
                   nullptr},
        RemedyCase{"HeloRejectedAtRcpt",
                   Reply(ZQ_CAUSE_TRY_LATER, ZQ_STEP_RCPT_TO, 450, "4.7.1",
                         "450 4.7.1 <x>: Helo command rejected: Host not found"),
                   "host name"},
        RemedyCase{"RelayDenied",
                   Reply(ZQ_CAUSE_RECIPIENT_REFUSED, ZQ_STEP_RCPT_TO, 550, "5.7.1",
                         "550 5.7.1 Unable to relay"),
                   "relay"},
        RemedyCase{"Refused571WithoutRelay",
                   Reply(ZQ_CAUSE_RECIPIENT_REFUSED, ZQ_STEP_RCPT_TO, 550, "5.7.1",
                         "550 5.7.1 policy says no"),
                   nullptr},
        RemedyCase{"TooBigCode",
                   Reply(ZQ_CAUSE_MESSAGE_REFUSED, ZQ_STEP_MESSAGE, 552, "", "552 too big"),
                   "size"},
        RemedyCase{"TooBigStatus",
                   Reply(ZQ_CAUSE_MESSAGE_REFUSED, ZQ_STEP_MESSAGE, 554, "5.3.4", "554 5.3.4 big"),
                   "size"},
        RemedyCase{"SelfSigned",
                   Reply(ZQ_CAUSE_TLS, ZQ_STEP_TLS_HANDSHAKE, 0, "",
                         "\n\nself-signed certificate in certificate chain"),
                   "certificate"},
        RemedyCase{"UnknownIssuer",
                   Reply(ZQ_CAUSE_TLS, ZQ_STEP_TLS_HANDSHAKE, 0, "",
                         "\n\nunable to get local issuer certificate"),
                   "certificate"},
        RemedyCase{"HostnameMismatchIsNotTrust",
                   Reply(ZQ_CAUSE_TLS, ZQ_STEP_TLS_HANDSHAKE, 0, "", "\n\nhostname mismatch"),
                   nullptr},
        RemedyCase{"Refused465", Refused(465), "587"},
        RemedyCase{"Refused587", Refused(587), "465"},
        RemedyCase{"Refused25", Refused(25), nullptr},
        RemedyCase{"TimedOut465", Reply(ZQ_CAUSE_TIMEOUT, ZQ_STEP_CONNECT, 0, "", "", 465),
                   nullptr},
        RemedyCase{
            "InvalidToken",
            Reply(ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 535, "5.7.8",
                  "535 5.7.8 not accepted\n{\"status\":\"401\",\"error\":\"invalid_token\"}"),
            "token"},
        RemedyCase{"WrongPassword",
                   Reply(ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 535, "5.7.8",
                         "535 5.7.8 credentials invalid"),
                   nullptr}),
    [](const ::testing::TestParamInfo<RemedyCase>& row) { return std::string(row.param.what); });

}  // namespace
