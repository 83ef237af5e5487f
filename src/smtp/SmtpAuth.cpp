// SPDX-License-Identifier: MIT
// SMTP authentication (RFC 4954): AUTH LOGIN, PLAIN (RFC 4616), CRAM-MD5
// (RFC 2195) and DIGEST-MD5 (RFC 2831, quality of protection "auth"), chosen
// in that order from the EHLO reply, without fallback; on a connection
// without TLS the two challenge mechanisms come first. With an OAuth 2.0
// token, OAUTHBEARER (RFC 7628) or else XOAUTH2, and nothing else.
//
// Every copy of the password, and every value computed from it, lives in a
// SecretText or a wiped array, so that no freed memory keeps it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "codec/Base64.h"
#include "codec/MD5.h"
#include "memory/SecureZero.h"
#include "smtp/CSmtp.h"
#include "smtp/DigestChallenge.h"
#include "smtp/SecretText.h"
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

// RFC 4954 section 4: the longest AUTH command line, CR LF included, that a
// server must accept.
constexpr size_t kMaxAuthLine = 12288;

// The token's field of an OAUTHBEARER or XOAUTH2 message, after the ^A that
// ends the field before it (split: "\x01a" would be one hexadecimal escape).
constexpr char kBearerField[] =
    "\x01"
    "auth=Bearer ";

// The reply that carries a challenge.
constexpr int kContinueReplyCode = 334;

constexpr size_t kDigestSize = 16;
constexpr size_t kHexDigestSize = 2 * kDigestSize;

// One digest computation; the object's state, which has seen the input, is
// wiped when it goes.
class Md5Digest {
public:
    Md5Digest() = default;
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;
    ~Md5Digest() { memory::SecureZero(&Digest, sizeof Digest); }

    Md5Digest& Feed(const void* bytes, size_t length) {
        Digest.update(static_cast<const unsigned char*>(bytes), static_cast<uint32_t>(length));
        return *this;
    }
    Md5Digest& Feed(const std::string& text) { return Feed(text.data(), text.size()); }
    Md5Digest& Feed(const char* text) { return Feed(text, std::strlen(text)); }

    // The 16 raw bytes, into `out`.
    void Raw(unsigned char (&out)[kDigestSize]) {
        Digest.finalize();
        std::unique_ptr<unsigned char[]> raw(Digest.raw_digest());
        std::memcpy(out, raw.get(), kDigestSize);
        memory::SecureZero(raw.get(), kDigestSize);
    }
    // The 32 lowercase hexadecimal characters.
    std::string Hex() {
        Digest.finalize();
        std::unique_ptr<char[]> hex(Digest.hex_digest());
        std::string text(hex.get(), kHexDigestSize);
        memory::SecureZero(hex.get(), kHexDigestSize);
        return text;
    }

private:
    MD5 Digest;
};

// The text of a 334 reply after its code and the blank: the Base64 challenge.
std::string DecodeChallenge(const char* reply) {
    if (!reply || std::strlen(reply) < 4) {
        return std::string();
    }
    return base64_decode(reply + 4);
}

// Appends `value` as a quoted-string of the response: `"` and `\` take a
// backslash. Written straight into the response, so a credential among the
// values leaves no copy in freed memory.
void AppendQuoted(std::string& out, const std::string& value) {
    out.push_back('"');
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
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

}  // namespace

void CSmtp::Authenticate(const char* login, const char* password) {
    if (login) {
        SetUserLogin(login);
    }
    const bool bearer = !OAuth2Token.empty();
    if (UserLogin.empty()) {
        // A relay may offer AUTH and still take mail from a client that does
        // not authenticate (an Exchange receive connector does by default):
        // without a login the server decides.
        if (!bearer) {
            return;
        }
        THROW_SMTP(ERR_NO_LOGIN, kNoAdditionalInfo);
    }
    if (password) {
        // The setter takes a string: build it here, where it is wiped after.
        SecretText copy(password);
        SetUserPassword(*copy);
    }
    if (bearer) {
        AuthBearerToken();
        return;
    }
    if (UserPassword.empty()) {
        THROW_SMTP(ERR_NO_PASSWORD, kNoAdditionalInfo);
    }

    // Without TLS, LOGIN and PLAIN would put the password on the network in
    // the clear; a challenge mechanism sends only a digest of it.
    const bool encrypted = HasTlsConnection();
    if (!encrypted && EhloOffers("CRAM-MD5")) {
        AuthCramMd5();
    } else if (!encrypted && EhloOffers("DIGEST-MD5")) {
        AuthDigestMd5();
    } else if (EhloOffers("LOGIN")) {
        AuthLogin();
    } else if (EhloOffers("PLAIN")) {
        AuthPlain();
    } else if (EhloOffers("CRAM-MD5")) {
        AuthCramMd5();
    } else if (EhloOffers("DIGEST-MD5")) {
        AuthDigestMd5();
    }
    // None of the four offered: the transfer goes on unauthenticated.
}

void CSmtp::AuthLogin() {
    Exchange(CMD_AUTH_LOGIN, "AUTH LOGIN\r\n");
    {
        SecretText line;
        ComposeEncodedLine(line, "", UserLogin);
        Exchange(CMD_LOGIN_USER, *line);
    }
    SecretText line;
    ComposeEncodedLine(line, "", UserPassword);
    Exchange(CMD_LOGIN_PASSWORD, *line);
}

void CSmtp::AuthPlain() {
    // RFC 4616 with an empty authorization identity: NUL login NUL password.
    SecretText message;
    message->reserve(UserLogin.size() + UserPassword.size() + 2);
    message->push_back('\0');
    message->append(UserLogin);
    message->push_back('\0');
    message->append(UserPassword);
    SecretText line;
    ComposeEncodedLine(line, "AUTH PLAIN ", *message);
    Exchange(CMD_AUTH_PLAIN, *line);
}

void CSmtp::AuthCramMd5() {
    Exchange(CMD_AUTH_CRAM_MD5, "AUTH CRAM-MD5\r\n");
    const std::string challenge = DecodeChallenge(RecvBufText());

    // HMAC-MD5 of RFC 2104 under the password; a key longer than the block
    // is replaced by its digest.
    constexpr size_t kBlockSize = 64;
    unsigned char key[kBlockSize] = {};
    unsigned char pad[kBlockSize];
    unsigned char inner[kDigestSize];
    if (UserPassword.size() > kBlockSize) {
        unsigned char hashed[kDigestSize];
        Md5Digest().Feed(UserPassword).Raw(hashed);
        std::memcpy(key, hashed, kDigestSize);
        memory::SecureZero(hashed, sizeof hashed);
    } else {
        std::memcpy(key, UserPassword.data(), UserPassword.size());
    }

    for (size_t i = 0; i < kBlockSize; ++i) {
        pad[i] = static_cast<unsigned char>(key[i] ^ 0x36);
    }
    Md5Digest().Feed(pad, kBlockSize).Feed(challenge).Raw(inner);
    for (size_t i = 0; i < kBlockSize; ++i) {
        pad[i] = static_cast<unsigned char>(key[i] ^ 0x5C);
    }
    SecretText digest(Md5Digest().Feed(pad, kBlockSize).Feed(inner, kDigestSize).Hex());
    memory::SecureZero(key, sizeof key);
    memory::SecureZero(pad, sizeof pad);
    memory::SecureZero(inner, sizeof inner);

    SecretText response;
    response->reserve(UserLogin.size() + 1 + digest->size());
    response->append(UserLogin).append(" ").append(*digest);
    SecretText line;
    ComposeEncodedLine(line, "", *response);
    Exchange(CMD_LOGIN_PASSWORD, *line);
}

void CSmtp::AuthDigestMd5() {
    Exchange(CMD_AUTH_DIGEST_MD5, "AUTH DIGEST-MD5\r\n");
    const DigestChallenge challenge = ParseDigestChallenge(DecodeChallenge(RecvBufText()));

    const std::string cnonce = DigestClientNonce();
    const std::string nc = "00000001";
    const std::string qop = "auth";
    const std::string uri = DigestUri();

    unsigned char secret[kDigestSize];
    Md5Digest()
        .Feed(UserLogin)
        .Feed(":")
        .Feed(challenge.Realm)
        .Feed(":")
        .Feed(UserPassword)
        .Raw(secret);
    SecretText ha1(Md5Digest()
                       .Feed(secret, kDigestSize)
                       .Feed(":")
                       .Feed(challenge.Nonce)
                       .Feed(":")
                       .Feed(cnonce)
                       .Hex());
    memory::SecureZero(secret, sizeof secret);
    SecretText response(
        DigestResponseValue(*ha1, challenge.Nonce, nc, cnonce, qop, "AUTHENTICATE:" + uri));

    SecretText text;
    text->reserve(256 + 2 * (UserLogin.size() + challenge.Realm.size() + challenge.Nonce.size() +
                             cnonce.size() + uri.size()));
    text->append("charset=utf-8,username=");
    AppendQuoted(*text, UserLogin);
    if (!challenge.Realm.empty()) {
        text->append(",realm=");
        AppendQuoted(*text, challenge.Realm);
    }
    text->append(",nonce=");
    AppendQuoted(*text, challenge.Nonce);
    text->append(",nc=").append(nc);
    text->append(",cnonce=");
    AppendQuoted(*text, cnonce);
    text->append(",digest-uri=");
    AppendQuoted(*text, uri);
    text->append(",response=").append(*response);
    text->append(",qop=").append(qop);

    {
        SecretText line;
        ComposeEncodedLine(line, "", *text);
        Exchange(CMD_DIGEST_RESPONSE, *line);
    }
    // The server proves with rspauth that it knows the password too (RFC 2831
    // section 2.1.3: the response value with A2 = ":" digest-uri; its hex
    // digits are taken in either case). A server that cannot is not given the
    // empty line that closes the exchange.
    const std::string rspauth = ParseDigestRspauth(DecodeChallenge(RecvBufText()));
    SecretText expected(DigestResponseValue(*ha1, challenge.Nonce, nc, cnonce, qop, ":" + uri));
    if (rspauth.empty() || !EqualsIgnoringAsciiCase(rspauth, expected->c_str())) {
        THROW_SMTP(ERR_DIGEST_BAD_RESPONSE, kNoAdditionalInfo);
    }
    Exchange(CMD_LOGIN_PASSWORD, "\r\n");
}

void CSmtp::AuthBearerToken() {
    SecretText message;
    // Room for every escape, so the text never moves once the token is in it.
    message->reserve(64 + 3 * UserLogin.size() + SessionHost.size() + OAuth2Token.size());
    if (EhloOffers("OAUTHBEARER")) {
        // RFC 7628: a GS2 header naming the login (',' and '=' escaped as
        // RFC 5801 asks), then host, port and the token, each ended by ^A.
        message->append("n,a=");
        for (const char c : UserLogin) {
            if (c == ',') {
                message->append("=2C");
            } else if (c == '=') {
                message->append("=3D");
            } else {
                message->push_back(c);
            }
        }
        message->append(",\x01host=").append(SessionHost);
        message->append("\x01port=").append(std::to_string(SessionPort));
        message->append(kBearerField).append(OAuth2Token).append("\x01\x01");
        // An error challenge is answered with one ^A (RFC 7628 section 3.2.3).
        SendBearerToken(CMD_AUTH_OAUTHBEARER, "AUTH OAUTHBEARER ", *message, "AQ==\r\n");
    } else if (EhloOffers("XOAUTH2")) {
        // The form Google and Microsoft document; an error challenge is
        // answered with an empty line.
        message->append("user=").append(UserLogin);
        message->append(kBearerField).append(OAuth2Token).append("\x01\x01");
        SendBearerToken(CMD_AUTH_XOAUTH2, "AUTH XOAUTH2 ", *message, "\r\n");
    } else {
        // A token is never sent through LOGIN or PLAIN.
        THROW_SMTP(ERR_AUTH_LOGIN_UNSUPPORTED, "the server offers neither OAUTHBEARER nor XOAUTH2");
    }
}

void CSmtp::SendBearerToken(int32_t command, const char* head, const std::string& message,
                            const char* errorAnswer) {
    const SmtpCommandEntry* row = LookupCommand(command);
    SecretText line;
    ComposeEncodedLine(line, head, message);
    if (line->size() > kMaxAuthLine) {
        THROW_SMTP(ERR_MESSAGE_TOO_BIG, "the AUTH line of " + std::to_string(line->size()) +
                                            " octets is longer than the " +
                                            std::to_string(kMaxAuthLine) +
                                            " a server must take (RFC 4954)");
    }
    // A long token makes a line longer than SendBuf: it leaves in pieces.
    try {
        TransmitLongLine(*line, row);
    } catch (...) {
        WipeSendBuf();
        throw;
    }
    WipeSendBuf();

    int replyCode = ReceiveReply(row);
    if (replyCode == kContinueReplyCode) {
        // An error challenge: Base64 JSON saying why the token was refused.
        // The client's answer ends the exchange; the server's final reply
        // says how it ended.
        const std::string errorJson = StripLineBreaks(DecodeChallenge(RecvBufText()).c_str());
        ComposeLine(errorAnswer);
        FlushSendBuf(row);
        replyCode = ReceiveReply(row);
        if (replyCode != row->valid_reply_code) {
            try {
                RaiseReplyError(row, replyCode, ", error JSON = " + errorJson);
            } catch (ECSmtp& error) {
                error.Failure().Detail = errorJson;
                throw;
            }
        }
        return;
    }
    if (replyCode != row->valid_reply_code) {
        RaiseReplyError(row, replyCode, std::string());
    }
}

std::string CSmtp::DigestClientNonce() {
    // RFC 2831 asks for a value that differs on every authentication and has
    // at least 64 bits of entropy.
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

std::string CSmtp::DigestUri() {
    // The peer's address as text: dotted for IPv4, RFC 5952's form for IPv6.
    platform::SOCKADDR_INET peer{};
    int length = static_cast<int>(sizeof peer);
    if (platform::getpeername(Socket, &peer, &length) != 0) {
        THROW_SMTP(ERR_DIGEST_NO_SERVER_NAME, kNoAdditionalInfo);
    }
    const std::string address = platform::AddressText(peer);
    if (address.empty()) {
        THROW_SMTP(ERR_DIGEST_NO_SERVER_NAME, kNoAdditionalInfo);
    }
    return "smtp/" + address;
}
