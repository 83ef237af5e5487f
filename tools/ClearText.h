// SPDX-License-Identifier: MIT
// Whether a send let the password cross the network readable, told from the
// library's debug output (the client's texts, the server's lines marked
// "<-- "): the warning about a login without TLS is due only then.
#pragma once

#include <string>

namespace zqmail {

// True when AUTH LOGIN or AUTH PLAIN ran outside TLS: LOGIN shows as its
// command line; PLAIN's line carries the credentials and never shows, so a
// server line that follows the end of the EHLO reply with no client text
// between tells that it went. CRAM-MD5 and DIGEST-MD5 send a digest only.
bool PasswordCrossedInTheClear(const std::string& transcript);

}  // namespace zqmail
