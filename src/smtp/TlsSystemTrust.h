// SPDX-License-Identifier: MIT
// The verification of a server's certificate chain: OpenSSL's, and where it
// fails for want of a root that a fuller root store could hold (no issuer
// found, a self-signed certificate, an untrusted root), the operating
// system's (platform::VerifyServerChain) with the library's own checks on the
// chain the system built. For TlsTransport.cpp only.
#pragma once

#include <openssl/ssl.h>

#include <string>

class WaitDeadline;

// What the verification of one handshake needs beyond OpenSSL's own: the
// time the system may take, and what the system said when it refused.
struct ServerVerification {
    const WaitDeadline* Deadline = nullptr;
    std::string SystemRefusal;  // empty unless the system refused the chain
};

// Makes every connection of `context` verify its server as above.
void VerifyServersWithSystemTrust(SSL_CTX* context);

// Gives `ssl` the verification state of its handshake while the object
// lives; the handshake of a connection without one is OpenSSL's alone.
class ServerVerificationScope {
public:
    ServerVerificationScope(SSL* ssl, ServerVerification* verification);
    ~ServerVerificationScope();
    ServerVerificationScope(const ServerVerificationScope&) = delete;
    ServerVerificationScope& operator=(const ServerVerificationScope&) = delete;

private:
    SSL* ssl_;
};
