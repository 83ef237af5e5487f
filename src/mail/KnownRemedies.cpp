// SPDX-License-Identifier: MIT
#include "mail/KnownRemedies.h"

#include <string_view>

#include "ZQEmail.h"
#include "unicode/AsciiText.h"

namespace {

// Each remedy names the word its user searches for: OAuth, app password,
// SSL, TLS, host name, relay, size, certificate, 587 / 465, token.
constexpr const char* kUseOAuth =
    "the account no longer takes a password over SMTP: sign in with an OAuth 2.0 token, or have "
    "the administrator enable SMTP AUTH for the account";
constexpr const char* kUseAppPassword =
    "the account wants an app password: create one in the account's security settings and use "
    "it instead of the account's password";
constexpr const char* kTurnOnSsl = "the server wants an encrypted connection first: turn on SSL";
constexpr const char* kNewerTls =
    "the server needs a newer TLS: it offers no version this library takes (TLS 1.2 or later)";
constexpr const char* kQualifiedHostName =
    "the server wants a fully qualified host name: give this computer a host name with its "
    "domain (as backup.example.com)";
constexpr const char* kNoRelay =
    "the server does not relay for this sender: log in, or use the provider's submission port "
    "(587 with SSL)";
constexpr const char* kTooBig = "the message exceeds the server's size limit: send a smaller one";
constexpr const char* kUntrustedCertificate =
    "the server's certificate is not trusted: add the CA that issued it to the trusted "
    "certificates (SSL_CERT_FILE or SSL_CERT_DIR), or check that the server name is the one the "
    "certificate was issued for";
constexpr const char* kTry587 =
    "nothing takes connections on port 465 there: try port 587 with SSL (STARTTLS)";
constexpr const char* kTry465 =
    "nothing takes connections on port 587 there: try port 465 with SSL (TLS from the first byte)";
constexpr const char* kNewToken = "the OAuth 2.0 token expired or was revoked: obtain a new token";

// One known failure; every field that is set must match, the rest match anything.
struct RemedyRow {
    int32_t ReplyCode;           // 0: any
    const char* EnhancedStatus;  // null: any
    const char* Words;           // null: any; found in the facts' words, ignoring case
    uint32_t Step;               // ZQ_STEP_NONE: any
    uint32_t Cause;              // ZQ_CAUSE_NONE: any
    uint16_t Port;               // 0: any
    bool ConnectionRefused;      // false: any
    const char* Remedy;
};

// The first row that matches gives the remedy: the narrow rows come first.
constexpr RemedyRow kRemedies[] = {
    {421, "4.7.66", nullptr, ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false, kNewerTls},
    {0, nullptr, "protocol version", ZQ_STEP_NONE, ZQ_CAUSE_TLS, 0, false, kNewerTls},
    {0, nullptr, "unsupported protocol", ZQ_STEP_NONE, ZQ_CAUSE_TLS, 0, false, kNewerTls},
    {0, "5.7.139", nullptr, ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false, kUseOAuth},
    {0, "5.7.30", nullptr, ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false, kUseOAuth},
    {0, nullptr, "basic authentication", ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false, kUseOAuth},
    {0, "5.7.9", nullptr, ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false, kUseAppPassword},
    {0, nullptr, "application-specific password", ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false,
     kUseAppPassword},
    {0, nullptr, "invalid_token", ZQ_STEP_AUTH, ZQ_CAUSE_NONE, 0, false, kNewToken},
    {530, nullptr, "STARTTLS", ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false, kTurnOnSsl},
    {504, "5.5.2", nullptr, ZQ_STEP_EHLO, ZQ_CAUSE_NONE, 0, false, kQualifiedHostName},
    {0, nullptr, "Helo command rejected", ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false,
     kQualifiedHostName},
    {550, "5.7.1", "relay", ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false, kNoRelay},
    {552, nullptr, nullptr, ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false, kTooBig},
    {0, "5.3.4", nullptr, ZQ_STEP_NONE, ZQ_CAUSE_NONE, 0, false, kTooBig},
    // OpenSSL's words for a chain that ends in no trusted root.
    {0, nullptr, "self-signed", ZQ_STEP_NONE, ZQ_CAUSE_TLS, 0, false, kUntrustedCertificate},
    {0, nullptr, "self signed", ZQ_STEP_NONE, ZQ_CAUSE_TLS, 0, false, kUntrustedCertificate},
    {0, nullptr, "issuer certificate", ZQ_STEP_NONE, ZQ_CAUSE_TLS, 0, false, kUntrustedCertificate},
    {0, nullptr, "unable to verify the first certificate", ZQ_STEP_NONE, ZQ_CAUSE_TLS, 0, false,
     kUntrustedCertificate},
    {0, nullptr, nullptr, ZQ_STEP_NONE, ZQ_CAUSE_CONNECT, 465, true, kTry587},
    {0, nullptr, nullptr, ZQ_STEP_NONE, ZQ_CAUSE_CONNECT, 587, true, kTry465},
};

bool ContainsIgnoringCase(std::string_view text, std::string_view words) {
    for (size_t at = 0; at + words.size() <= text.size(); ++at) {
        if (EqualsIgnoringAsciiCase(text.substr(at, words.size()), words)) return true;
    }
    return false;
}

bool Matches(const RemedyRow& row, const FailureFacts& facts) {
    return (row.ReplyCode == 0 || row.ReplyCode == facts.ReplyCode) &&
           (row.EnhancedStatus == nullptr || facts.EnhancedStatus == row.EnhancedStatus) &&
           (row.Words == nullptr || ContainsIgnoringCase(facts.Words, row.Words)) &&
           (row.Step == ZQ_STEP_NONE || row.Step == facts.Step) &&
           (row.Cause == ZQ_CAUSE_NONE || row.Cause == facts.Cause) &&
           (row.Port == 0 || row.Port == facts.Port) &&
           (!row.ConnectionRefused || facts.ConnectionRefused);
}

}  // namespace

const char* KnownRemedy(const FailureFacts& facts) {
    for (const RemedyRow& row : kRemedies) {
        if (Matches(row, facts)) return row.Remedy;
    }
    return nullptr;
}
