// SPDX-License-Identifier: MIT
// AUTH LOGIN, PLAIN (RFC 4616), CRAM-MD5 (RFC 2195), DIGEST-MD5 (RFC 2831,
// quality of protection "auth"), OAUTHBEARER (RFC 7628) and XOAUTH2.
//
// Every copy of the password, and every value computed from it, lives in a
// SecretText or a wiped array, so that no freed memory keeps it.
#include "smtp/SaslMechanisms.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "codec/Base64.h"
#include "codec/HmacMd5.h"
#include "codec/Md5Digest.h"
#include "memory/SecureZero.h"
#include "platform/Platform.h"
#include "smtp/DigestChallenge.h"
#include "smtp/ECSmtp.h"
#include "smtp/SmtpCommands.h"
#include "unicode/AsciiText.h"

namespace {

// A command line `head` + `body` + CR LF, built in one allocation so that no
// reallocation leaves a stray copy of the secret behind.
void ComposeSecretLine(SecretText& line, const char* head, const std::string& body) {
    const size_t headLength = std::strlen(head);
    line->reserve(headLength + body.size() + 2);
    line->append(head, headLength).append(body).append("\r\n");
}

// The Base64 text of `bytes`, as one command line.
void ComposeEncodedLine(SecretText& line, const char* head, const std::string& bytes) {
    SecretText encoded(base64_encode(bytes));
    ComposeSecretLine(line, head, *encoded);
}

void Step(SaslStep& step, int32_t command, const char* line, bool last) {
    step.Command = command;
    *step.Line = line;
    step.Last = last;
}

void EncodedStep(SaslStep& step, int32_t command, const char* head, const std::string& bytes,
                 bool last) {
    step.Command = command;
    ComposeEncodedLine(step.Line, head, bytes);
    step.Last = last;
}

// The token's field of an OAUTHBEARER or XOAUTH2 message, after the ^A that
// ends the field before it (split: "\x01a" would be one hexadecimal escape).
constexpr char kBearerField[] =
    "\x01"
    "auth=Bearer ";

std::string HexOf(const unsigned char* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// The response value of RFC 2831 section 2.1.2.1 for quality of protection
// "auth": MD5 over HA1, the nonce, nc, cnonce, qop and the hash of `a2`, in
// lowercase hexadecimal.
std::string DigestResponseValue(const std::string& ha1, const std::string& nonce,
                                const std::string& nc, const std::string& cnonce,
                                const std::string& qop, const std::string& a2) {
    const std::string ha2 = Md5Digest().Feed(a2).Hex();
    return Md5Digest()
        .Feed(ha1)
        .Feed(":")
        .Feed(nonce)
        .Feed(":")
        .Feed(nc)
        .Feed(":")
        .Feed(cnonce)
        .Feed(":")
        .Feed(qop)
        .Feed(":")
        .Feed(ha2)
        .Hex();
}

constexpr char kDigestNc[] = "00000001";
constexpr char kDigestQop[] = "auth";

// HA1 of RFC 2831 for the challenge's realm and nonce; no authorization
// identity takes part.
void DigestHa1(const DigestChallenge& challenge, const SaslCredentials& credentials,
               SecretText& ha1) {
    unsigned char secret[kMd5DigestSize];
    Md5Digest()
        .Feed(credentials.Login)
        .Feed(":")
        .Feed(challenge.Realm)
        .Feed(":")
        .Feed(credentials.Password)
        .Raw(secret);
    *ha1 = Md5Digest()
               .Feed(secret, kMd5DigestSize)
               .Feed(":")
               .Feed(challenge.Nonce)
               .Feed(":")
               .Feed(credentials.ClientNonce)
               .Hex();
    memory::SecureZero(secret, sizeof secret);
}

void LoginAnswer(const std::vector<std::string>& challenges, const SaslCredentials& credentials,
                 SaslStep& step) {
    switch (challenges.size()) {
        case 0:
            Step(step, CMD_AUTH_LOGIN, "AUTH LOGIN\r\n", false);
            return;
        case 1:
            EncodedStep(step, CMD_LOGIN_USER, "", credentials.Login, false);
            return;
        default:
            EncodedStep(step, CMD_LOGIN_PASSWORD, "", credentials.Password, true);
            return;
    }
}

void PlainAnswer(const std::vector<std::string>&, const SaslCredentials& credentials,
                 SaslStep& step) {
    // RFC 4616 with an empty authorization identity: NUL login NUL password.
    SecretText message;
    message->reserve(credentials.Login.size() + credentials.Password.size() + 2);
    message->push_back('\0');
    message->append(credentials.Login);
    message->push_back('\0');
    message->append(credentials.Password);
    EncodedStep(step, CMD_AUTH_PLAIN, "AUTH PLAIN ", *message, true);
}

void CramMd5Answer(const std::vector<std::string>& challenges, const SaslCredentials& credentials,
                   SaslStep& step) {
    if (challenges.empty()) {
        Step(step, CMD_AUTH_CRAM_MD5, "AUTH CRAM-MD5\r\n", false);
        return;
    }
    unsigned char mac[kMd5DigestSize];
    HmacMd5(credentials.Password, challenges.front(), mac);
    SecretText digest(HexOf(mac, sizeof mac));
    memory::SecureZero(mac, sizeof mac);
    SecretText response;
    response->reserve(credentials.Login.size() + 1 + digest->size());
    response->append(credentials.Login).append(" ").append(*digest);
    // The answer is judged as the closing step of the other mechanisms is.
    EncodedStep(step, CMD_LOGIN_PASSWORD, "", *response, true);
}

void DigestMd5Answer(const std::vector<std::string>& challenges, const SaslCredentials& credentials,
                     SaslStep& step) {
    if (challenges.empty()) {
        Step(step, CMD_AUTH_DIGEST_MD5, "AUTH DIGEST-MD5\r\n", false);
        return;
    }
    const DigestChallenge challenge = ParseDigestChallenge(challenges.front());
    if (credentials.DigestUri.empty()) {
        THROW_SMTP(ERR_DIGEST_NO_SERVER_NAME, kNoAdditionalInfo);
    }
    const std::string& cnonce = credentials.ClientNonce;
    const std::string& uri = credentials.DigestUri;
    SecretText ha1;
    DigestHa1(challenge, credentials, ha1);
    if (challenges.size() >= 2) {
        // The server proves with rspauth that it knows the password too (RFC
        // 2831 section 2.1.3: the response value with A2 = ":" digest-uri;
        // its hex digits are taken in either case). A server that cannot is
        // not given the empty line that closes the exchange.
        const std::string rspauth = ParseDigestRspauth(challenges[1]);
        SecretText expected(
            DigestResponseValue(*ha1, challenge.Nonce, kDigestNc, cnonce, kDigestQop, ":" + uri));
        if (rspauth.empty() || !EqualsIgnoringAsciiCase(rspauth, expected->c_str())) {
            THROW_SMTP(ERR_DIGEST_BAD_RESPONSE, kNoAdditionalInfo);
        }
        Step(step, CMD_LOGIN_PASSWORD, "\r\n", true);
        return;
    }
    SecretText response(DigestResponseValue(*ha1, challenge.Nonce, kDigestNc, cnonce, kDigestQop,
                                            "AUTHENTICATE:" + uri));
    SecretText text;
    text->reserve(256 + 2 * (credentials.Login.size() + challenge.Realm.size() +
                             challenge.Nonce.size() + cnonce.size() + uri.size()));
    text->append("charset=utf-8,username=");
    AppendQuotedString(*text, credentials.Login);
    if (!challenge.Realm.empty()) {
        text->append(",realm=");
        AppendQuotedString(*text, challenge.Realm);
    }
    text->append(",nonce=");
    AppendQuotedString(*text, challenge.Nonce);
    text->append(",nc=").append(kDigestNc);
    text->append(",cnonce=");
    AppendQuotedString(*text, cnonce);
    text->append(",digest-uri=");
    AppendQuotedString(*text, uri);
    text->append(",response=").append(*response);
    text->append(",qop=").append(kDigestQop);
    EncodedStep(step, CMD_DIGEST_RESPONSE, "", *text, false);
}

// RFC 4954 section 4: the longest AUTH command line, CR LF included, that a
// server must accept.
constexpr size_t kMaxAuthLine = 12288;

// A bearer line that a server need not take is refused before it is sent.
void RefuseOverlongAuthLine(const SaslStep& step) {
    const size_t size = step.Line->size();
    if (size > kMaxAuthLine) {
        THROW_SMTP(ERR_MESSAGE_TOO_BIG,
                   "the AUTH line of " + std::to_string(size) + " octets is longer than the " +
                       std::to_string(kMaxAuthLine) + " a server must take (RFC 4954)");
    }
}

void OAuthBearerAnswer(const std::vector<std::string>&, const SaslCredentials& credentials,
                       SaslStep& step) {
    SecretText message;
    // Room for every escape, so the text never moves once the token is in it.
    message->reserve(64 + 3 * credentials.Login.size() + credentials.Host.size() +
                     credentials.Token.size());
    // RFC 7628: a GS2 header naming the login (',' and '=' escaped as RFC
    // 5801 asks), then host, port and the token, each ended by ^A.
    message->append("n,a=");
    for (const char c : credentials.Login) {
        if (c == ',') {
            message->append("=2C");
        } else if (c == '=') {
            message->append("=3D");
        } else {
            message->push_back(c);
        }
    }
    message->append(",\x01host=").append(credentials.Host);
    message->append("\x01port=").append(std::to_string(credentials.Port));
    message->append(kBearerField).append(credentials.Token).append("\x01\x01");
    EncodedStep(step, CMD_AUTH_OAUTHBEARER, "AUTH OAUTHBEARER ", *message, true);
    RefuseOverlongAuthLine(step);
}

void XOAuth2Answer(const std::vector<std::string>&, const SaslCredentials& credentials,
                   SaslStep& step) {
    // The form Google and Microsoft document.
    SecretText message;
    message->reserve(64 + credentials.Login.size() + credentials.Token.size());
    message->append("user=").append(credentials.Login);
    message->append(kBearerField).append(credentials.Token).append("\x01\x01");
    EncodedStep(step, CMD_AUTH_XOAUTH2, "AUTH XOAUTH2 ", *message, true);
    RefuseOverlongAuthLine(step);
}

}  // namespace

SaslCredentials::~SaslCredentials() {
    WipeText(Password);
    WipeText(Token);
}

// The one table: the order of choice without TLS (the challenge mechanisms,
// which keep the password off the network, first), inside TLS (PLAIN with
// its initial response first: one round trip), and for a bearer token.
const SaslMechanism kSaslMechanisms[] = {
    // name          no TLS  TLS  bearer  answer             error challenge answer
    {"CRAM-MD5", 1, 3, 0, CramMd5Answer, nullptr},
    {"DIGEST-MD5", 2, 4, 0, DigestMd5Answer, nullptr},
    {"LOGIN", 3, 2, 0, LoginAnswer, nullptr},
    {"PLAIN", 4, 1, 0, PlainAnswer, nullptr},
    // An error challenge is answered with one ^A (RFC 7628 section 3.2.3).
    {"OAUTHBEARER", 0, 0, 1, OAuthBearerAnswer, "AQ==\r\n"},
    // An error challenge is answered with an empty line.
    {"XOAUTH2", 0, 0, 2, XOAuth2Answer, "\r\n"},
};

const SaslMechanism* ChooseSaslMechanism(const std::function<bool(const char*)>& offers,
                                         bool encrypted, bool bearer) {
    const SaslMechanism* chosen = nullptr;
    int chosenRank = 0;
    for (const SaslMechanism& mechanism : kSaslMechanisms) {
        const int rank = bearer      ? mechanism.BearerRank
                         : encrypted ? mechanism.TlsRank
                                     : mechanism.PlainTextRank;
        if (rank > 0 && (chosen == nullptr || rank < chosenRank) && offers(mechanism.Name)) {
            chosen = &mechanism;
            chosenRank = rank;
        }
    }
    return chosen;
}

const SaslMechanism* FindSaslMechanism(const char* name) {
    for (const SaslMechanism& mechanism : kSaslMechanisms) {
        if (std::strcmp(mechanism.Name, name) == 0) {
            return &mechanism;
        }
    }
    return nullptr;
}

std::string DecodeSaslChallenge(const char* reply) {
    if (!reply || std::strlen(reply) < 4) {
        return std::string();
    }
    return base64_decode(reply + 4);
}

std::string NewDigestClientNonce() {
    char text[17];
    try {
        std::random_device source;
        const uint32_t high = source();
        const uint32_t low = source();
        std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(high),
                      static_cast<unsigned>(low));
    } catch (...) {
        // No entropy source: the clock, as a last resort.
        std::snprintf(text, sizeof text, "%x",
                      static_cast<unsigned>(static_cast<uint32_t>(platform::CurrentTime())));
    }
    return text;
}
