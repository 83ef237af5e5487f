// SPDX-License-Identifier: MIT
// The SASL mechanisms of SMTP authentication (RFC 4954) as pure functions:
// from the server's challenges so far and the credentials to the next line
// the client sends, or a refusal (raised as ECSmtp). No I/O, no buffers of
// the channel; the session runs the exchange. One table names every
// mechanism, the row each line goes under, and the order of choice.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "smtp/SecretText.h"

// What a mechanism may use. Login, password and token are UTF-8; the
// password and token are wiped when the credentials go.
struct SaslCredentials {
    SaslCredentials() = default;
    SaslCredentials(const SaslCredentials&) = delete;
    SaslCredentials& operator=(const SaslCredentials&) = delete;
    ~SaslCredentials();

    std::string Login;
    std::string Password;
    std::string Token;  // OAuth 2.0 bearer token
    // OAUTHBEARER names the server the session connected to.
    std::string Host;
    uint16_t Port = 0;
    // DIGEST-MD5: the client nonce, and the digest-uri ("smtp/" and the
    // server's address; empty when the address could not be read).
    std::string ClientNonce;
    std::string DigestUri;
};

// The next line of an exchange.
struct SaslStep {
    int32_t Command = -1;  // the row the line is sent and judged under
    SecretText Line;       // ends with CR LF
    bool Last = false;     // the reply to this line ends the exchange
};

// `challenges` holds the decoded text of every 334 reply so far (none for
// the AUTH line itself).
using SaslAnswer = void (*)(const std::vector<std::string>& challenges,
                            const SaslCredentials& credentials, SaslStep& step);

struct SaslMechanism {
    const char* Name;  // the EHLO keyword
    // Places in the order of choice: on a connection without TLS, where a
    // challenge mechanism sends only a digest of the password, and inside
    // TLS, where PLAIN with its initial response saves the round trips of
    // the others. 0 for a mechanism that takes a bearer token instead.
    int PlainTextRank;
    int TlsRank;
    int BearerRank;  // 0 for a mechanism that takes a password
    SaslAnswer Answer;
    // A bearer mechanism's answer to a 334 error challenge, which ends the
    // exchange (the server's final reply says how); null for the others.
    const char* ErrorChallengeAnswer;
};

// The mechanism to use among those the server offers (`offers` tells), in
// the table's order for `encrypted` and, with a token, among the bearer
// mechanisms only; null when none fits.
const SaslMechanism* ChooseSaslMechanism(const std::function<bool(const char*)>& offers,
                                         bool encrypted, bool bearer);

// The mechanism named `name` (an EHLO keyword), or null.
const SaslMechanism* FindSaslMechanism(const char* name);

// The text of a 334 reply after its code and the blank, Base64-decoded.
std::string DecodeSaslChallenge(const char* reply);

// The client nonce of DIGEST-MD5 (RFC 2831: differs on every
// authentication, at least 64 bits of entropy).
std::string NewDigestClientNonce();
