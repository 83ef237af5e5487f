// SPDX-License-Identifier: MIT
// The OpenSSL objects behind TlsClientContext and TlsTransport, for
// TlsTransport.cpp and for the tests that put a BIO of their own under a
// connection. TlsTransport.h names them only, so the client above it never
// sees an OpenSSL type.
#pragma once

#include <openssl/ssl.h>

#include "smtp/TlsTransport.h"

// Owns an OpenSSL client context.
struct TlsNativeContext {
    TlsNativeContext() = default;
    ~TlsNativeContext() { SSL_CTX_free(Ssl); }
    TlsNativeContext(const TlsNativeContext&) = delete;
    TlsNativeContext& operator=(const TlsNativeContext&) = delete;

    SSL_CTX* Ssl = nullptr;
};

// Owns a connection object; SSL_free sends nothing, so no close alert is ever
// written (the descriptor may already be someone else's).
struct TlsNativeConnection {
    TlsNativeConnection() = default;
    ~TlsNativeConnection() { SSL_free(Ssl); }
    TlsNativeConnection(const TlsNativeConnection&) = delete;
    TlsNativeConnection& operator=(const TlsNativeConnection&) = delete;

    SSL* Ssl = nullptr;
};
