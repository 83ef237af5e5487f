// SPDX-License-Identifier: MIT
// The DIGEST-MD5 challenge (RFC 2831 section 2.1.1): the two directives the
// client's response needs, read from the server's decoded challenge; and the
// server's rspauth, which proves that it knows the password too.
#pragma once

#include <string>

struct DigestChallenge {
    std::string Nonce;
    std::string Realm;  // empty when the challenge names none
};

// Reads the directives of a challenge: name "=" (token | quoted-string),
// separated by commas, blanks allowed around each part. Every read is bounded
// by the text's end; a directive without "=", an unterminated quoted string,
// or a nonce that is missing or not quoted raises ERR_DIGEST_BAD_RESPONSE
// with "NULL"; a second nonce, or qop-options without "auth" (the only
// quality of protection the client speaks; none given means "auth"), raise it
// with a text that says so. Of other repeated directives the first counts.
DigestChallenge ParseDigestChallenge(const std::string& text);

// The rspauth value of the server's second challenge (RFC 2831 section
// 2.1.3), read the same way; empty when it names none. Of repeated
// directives the first counts.
std::string ParseDigestRspauth(const std::string& text);
