// SPDX-License-Identifier: MIT
// The server's side of DIGEST-MD5 (RFC 2831, quality of protection "auth")
// for scripted servers, computed here with OpenSSL rather than with the
// library's own codecs: it checks a client's response and gives the rspauth
// that a server that knows the password sends back.
//
// Typical use in a FakeSmtpServer script, after the client's response line:
//   .SendComputed([&server] {
//       return zqtest::DigestRspauthReply(server.Lines().back(), "secret");
//   })
#pragma once

#include <map>
#include <string>

namespace zqtest {

// The directives of a decoded response: name "=" (token | quoted-string),
// separated by commas; quoted values without their escapes.
std::map<std::string, std::string> ParseDigestDirectives(const std::string& text);

// The response value of RFC 2831 section 2.1.2.1 for the response's
// directives and `password`, with A2 = `a2Prefix` ":" digest-uri:
// "AUTHENTICATE" for the client's response, "" for the server's rspauth.
std::string DigestResponseValue(const std::map<std::string, std::string>& directives,
                                const std::string& password, const std::string& a2Prefix);

// The reply to a client's response line (Base64, as the client sent it):
// "334 " and the Base64 of "rspauth=" with the right value, CR LF. When the
// client's own response value is wrong, a reply that refuses it (535).
std::string DigestRspauthReply(const std::string& responseLine, const std::string& password);

}  // namespace zqtest
